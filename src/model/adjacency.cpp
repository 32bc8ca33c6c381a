// The sparse adjacency with merged contact intervals.
#include "model/adjacency.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/errors.h"

namespace kx {

namespace {

constexpr const char* kVertexMessage = "Error allocating vertex. Not enough memory?";
constexpr const char* kMatrixMessage = "Error allocating adjacency matrix. Not enough memory?";
constexpr const char* kMarkerMessage =
    "Error allocating adjacency column markers. Not enough memory?";

// One contact of a pair while its list is built: the interval and the
// position of its line among the pair's lines.
struct contact {
  float start;
  float end;
  int32_t order;
};

// Orders by start; on equal starts the later line first. Inserting each
// line's interval before the first listed one whose start is not smaller
// gives exactly this order.
bool contact_before(const contact& a, const contact& b) {
  if (a.start < b.start) return true;
  if (b.start < a.start) return false;
  return a.order > b.order;
}

// The pair's intervals, in the order that inserting them one by one (each
// before the first listed interval whose start is not strictly smaller)
// produces. A NaN start compares false with everything, so it always goes to
// the front and later numeric starts stay in front of it: the list is the
// runs between NaN starts, latest run first, each run sorted by
// contact_before, each NaN start between the run after it and the run before
// it.
void order_contacts(contact* c, int32_t n, std::vector<contact>& out) {
  out.clear();
  int32_t run_end = n;
  for (int32_t i = n - 1; i >= -1; --i) {
    if (i >= 0 && !std::isnan(c[i].start)) continue;
    // c[i + 1 .. run_end) is one run of numeric starts.
    std::sort(c + i + 1, c + run_end, contact_before);
    out.insert(out.end(), c + i + 1, c + run_end);
    if (i >= 0) out.push_back(c[i]);
    run_end = i;
  }
}

// Stores a start-ordered list in `d` with its overlapping and touching
// intervals merged; the arrays get exactly the merged length.
void store_merged(const std::vector<contact>& list, dymatelt& d) {
  const std::size_t n = list.size();
  d.start.resize(n);
  d.end.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    d.start[i] = list[i].start;
    d.end[i] = list[i].end;
  }
  d.len = merge_overlapping(static_cast<int32_t>(n), d.start.data(), d.end.data());
  d.start.resize(static_cast<std::size_t>(d.len));
  d.end.resize(static_cast<std::size_t>(d.len));
  d.capacity = d.len;
  d.filled = 1;
}

void store_single(float start, float end, dymatelt& d) {
  d.start.assign(1, start);
  d.end.assign(1, end);
  d.len = 1;
  d.capacity = 1;
  d.filled = 1;
}

// One line of row u while the adjacency is built.
struct row_item {
  int32_t col;
  float start;
  float end;
};

// Count, prefix sums and scatter: row u's lines, in file order, at positions
// row_start[u] .. row_start[u + 1] - 1 of `items`; row_length[u] is the
// number of lines of row u.
void scatter_rows(const edge* edges, std::size_t rows, std::size_t count, spmat& A,
                  std::vector<row_item>& items) {
  kx_try_alloc(kMatrixMessage, [&] { items.resize(count); });
  for (std::size_t k = 0; k < count; ++k) ++A.row_length[static_cast<std::size_t>(edges[k].u)];
  for (std::size_t u = 0; u < rows; ++u) A.row_start[u + 1] = A.row_start[u] + A.row_length[u];
  std::fill(A.row_length.begin(), A.row_length.end(), 0);
  for (std::size_t k = 0; k < count; ++k) {
    const edge& x = edges[k];
    const auto u = static_cast<std::size_t>(x.u);
    items[static_cast<std::size_t>(A.row_start[u] + A.row_length[u]++)] =
        row_item{x.v, x.t_start, x.t_end};
  }
}

// The number of distinct pairs, so that the entries are created once, at
// their final number: a marker holds the last row that had its column. The
// markers are left at -1.
int32_t count_distinct(const spmat& A, std::size_t rows, const std::vector<row_item>& items,
                       std::vector<int32_t>& marker) {
  int32_t distinct = 0;
  for (std::size_t u = 0; u < rows; ++u) {
    const int32_t first = A.row_start[u];
    for (int32_t k = first; k < first + A.row_length[u]; ++k) {
      const auto c = static_cast<std::size_t>(items[static_cast<std::size_t>(k)].col);
      if (marker[c] != static_cast<int32_t>(u)) {
        marker[c] = static_cast<int32_t>(u);
        ++distinct;
      }
    }
  }
  std::fill(marker.begin(), marker.end(), -1);
  return distinct;
}

// Scratch of the row compaction, reused from row to row: the entry of each
// line, the entries' line counts (then their ends), and the lines grouped by
// entry.
struct row_scratch {
  std::vector<int32_t> entry_of;
  std::vector<int32_t> entry_first;
  std::vector<contact> grouped;
  std::vector<contact> ordered;
};

// Compacts row u into entries starting at position w: the first line of
// each partner opens the row's next entry, later lines of that partner join
// its entry (a marker below w belongs to an earlier row), and every entry
// gets its merged list. Returns the next free position.
int32_t compact_row(std::size_t u, int32_t w, spmat& A, const std::vector<row_item>& items,
                    std::vector<int32_t>& marker, row_scratch& s) {
  const int32_t first = A.row_start[u];
  const int32_t lines = A.row_length[u];
  const auto row_lines = static_cast<std::size_t>(lines);
  kx_try_alloc(kMatrixMessage, [&] {
    if (s.entry_of.size() < row_lines) s.entry_of.resize(row_lines);
    if (s.entry_first.size() < row_lines + 1) s.entry_first.resize(row_lines + 1);
  });
  int32_t j = w;
  for (int32_t k = 0; k < lines; ++k) {
    const int32_t c = items[static_cast<std::size_t>(first + k)].col;
    const int32_t q = marker[static_cast<std::size_t>(c)];
    int32_t e;
    if (q < w) {
      A.col_index[static_cast<std::size_t>(j)] = c;
      marker[static_cast<std::size_t>(c)] = j;
      e = j - w;
      ++j;
      s.entry_first[static_cast<std::size_t>(e) + 1] = 1;
    } else {
      e = q - w;
      ++s.entry_first[static_cast<std::size_t>(e) + 1];
    }
    s.entry_of[static_cast<std::size_t>(k)] = e;
  }
  const int32_t entries = j - w;
  A.row_start[u] = w;
  A.row_length[u] = entries;

  if (entries == lines) {
    // No repeated partner: one event per entry, in line order.
    for (int32_t k = 0; k < lines; ++k) {
      const row_item& x = items[static_cast<std::size_t>(first + k)];
      dymatelt& d = A.values[static_cast<std::size_t>(w + k)];
      kx_try_alloc(kVertexMessage, [&] { store_single(x.start, x.end, d); });
    }
    return j;
  }
  // Group the row's lines by entry, file order kept within an entry.
  s.entry_first[0] = 0;
  for (int32_t e = 0; e < entries; ++e) {
    s.entry_first[static_cast<std::size_t>(e) + 1] += s.entry_first[static_cast<std::size_t>(e)];
  }
  kx_try_alloc(kMatrixMessage, [&] {
    if (s.grouped.size() < row_lines) s.grouped.resize(row_lines);
  });
  for (int32_t k = 0; k < lines; ++k) {
    const row_item& x = items[static_cast<std::size_t>(first + k)];
    const auto e = static_cast<std::size_t>(s.entry_of[static_cast<std::size_t>(k)]);
    // Filling moves entry_first[e] to where entry e + 1 begins.
    s.grouped[static_cast<std::size_t>(s.entry_first[e]++)] = contact{x.start, x.end, k};
  }
  for (int32_t e = 0; e < entries; ++e) {
    const int32_t begin = e == 0 ? 0 : s.entry_first[static_cast<std::size_t>(e) - 1];
    const int32_t size = s.entry_first[static_cast<std::size_t>(e)] - begin;
    dymatelt& d = A.values[static_cast<std::size_t>(w + e)];
    contact* list = s.grouped.data() + begin;
    kx_try_alloc(kVertexMessage, [&] {
      if (size == 1) {
        store_single(list[0].start, list[0].end, d);
      } else {
        order_contacts(list, size, s.ordered);
        store_merged(s.ordered, d);
      }
    });
  }
  return j;
}

}  // namespace

spmat edge_set_to_spmat(const edge* edges, int32_t n, int32_t m) {
  n = std::max(n, 0);
  m = std::max(m, 0);
  const auto rows = static_cast<std::size_t>(n);
  const auto count = static_cast<std::size_t>(m);

  // The index arrays; the entries are created once their number is known.
  // Each entry's event arrays get their final length when the entry is
  // finished, so entries start without event room.
  spmat A;
  kx_try_alloc(kMatrixMessage, [&] {
    A.row_start.assign(rows + 1, 0);
    A.row_length.assign(rows, 0);
  });
  A.rows = n;
  A.cols = n;
  std::vector<int32_t> marker;
  kx_try_alloc(kMarkerMessage, [&] { marker.assign(rows, -1); });

  std::vector<row_item> items;
  scatter_rows(edges, rows, count, A, items);
  const int32_t distinct = count_distinct(A, rows, items, marker);
  kx_try_alloc(kMatrixMessage, [&] {
    A.col_index.assign(static_cast<std::size_t>(distinct), 0);
    A.values.resize(static_cast<std::size_t>(distinct));
  });
  row_scratch scratch;
  int32_t w = 0;
  for (std::size_t u = 0; u < rows; ++u) w = compact_row(u, w, A, items, marker, scratch);
  A.row_start[rows] = w;
  A.nnz = w;
  return A;
}

void transfer_event_values(dymatelt* values, int32_t dst, int32_t offset, int32_t src,
                           float* scratch_start, float* scratch_end) {
  dymatelt& D = values[dst];
  const int32_t src_len = values[src].len;
  if (D.capacity < D.len + src_len) dymatelt_realloc(D, D.capacity + values[src].capacity);
  // Taken after the resize: src may be dst itself.
  const dymatelt& S = values[src];
  if (offset == 0) {
    if (&S != &D) {
      std::copy(S.start.begin(), S.start.begin() + src_len, D.start.begin());
      std::copy(S.end.begin(), S.end.begin() + src_len, D.end.begin());
    }
    D.len = src_len;
    return;
  }
  const auto total = static_cast<std::size_t>(offset) + static_cast<std::size_t>(src_len);
  std::vector<float> own_start;
  std::vector<float> own_end;
  if (scratch_start == nullptr || scratch_end == nullptr) {
    kx_try_alloc(kVertexMessage, [&] {
      own_start.resize(static_cast<std::size_t>(std::max(D.capacity, 0)));
      own_end.resize(static_cast<std::size_t>(std::max(D.capacity, 0)));
    });
    scratch_start = own_start.data();
    scratch_end = own_end.data();
  }
  mergesorted2(D.start.data(), D.end.data(), offset, S.start.data(), S.end.data(), src_len,
               scratch_start, scratch_end);
  std::copy(scratch_start, scratch_start + total, D.start.begin());
  std::copy(scratch_end, scratch_end + total, D.end.begin());
  D.len = static_cast<int32_t>(total);
}

void mergesorted2(const float* a_start, const float* a_end, int32_t a_len, const float* b_start,
                  const float* b_end, int32_t b_len, float* out_start, float* out_end) {
  int32_t i = 0;
  int32_t j = 0;
  int32_t k = 0;
  while (i < a_len && j < b_len) {
    if (a_start[i] < b_start[j]) {
      out_start[k] = a_start[i];
      out_end[k++] = a_end[i++];
    } else {
      out_start[k] = b_start[j];
      out_end[k++] = b_end[j++];
    }
  }
  for (; i < a_len; ++i, ++k) {
    out_start[k] = a_start[i];
    out_end[k] = a_end[i];
  }
  for (; j < b_len; ++j, ++k) {
    out_start[k] = b_start[j];
    out_end[k] = b_end[j];
  }
}

void transfer_event_values_sp(const spmat& A, dymatelt* list, int32_t i, int32_t j) {
  const dymatelt& from = A.values[static_cast<std::size_t>(j)];
  dymatelt& to = list[i];
  if (to.capacity < from.len) dymatelt_realloc(to, from.capacity);
  std::copy(from.start.begin(), from.start.begin() + from.len, to.start.begin());
  std::copy(from.end.begin(), from.end.begin() + from.len, to.end.begin());
  to.len = from.len;
}

void insertion_sort2(float* start, float* end, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    const float s = start[i];
    const float e = end[i];
    int32_t k = i;
    for (; k > 0 && s < start[k - 1]; --k) {
      start[k] = start[k - 1];
      end[k] = end[k - 1];
    }
    start[k] = s;
    end[k] = e;
  }
}

int32_t merge_overlapping(int32_t n, float* start, float* end) {
  if (n < 2) return n;
  int32_t k = 0;
  float cs = start[0];
  float ce = end[0];
  for (int32_t i = 1; i < n; ++i) {
    if (start[i] > ce) {
      start[k] = cs;
      end[k] = ce;
      ++k;
      cs = start[i];
      ce = end[i];
    } else if (end[i] > ce) {
      ce = end[i];
    }
  }
  start[k] = cs;
  end[k] = ce;
  return k + 1;
}

}  // namespace kx
