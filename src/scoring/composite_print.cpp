// Diagnostic printers of composite entries.
#include "scoring/composite_print.h"

#include <cstdio>

namespace kx {

namespace {

// Writes composite entries to standard output, one line per entry. The three public printers walk
// either a flat list or the rows of a sparse matrix, and all event lists end up here. Each format
// passed in must take exactly two doubles, the start and end of one event, and a length of zero
// prints nothing.
void print_events(const float* start, const float* end, int32_t len, const char* format) {
  for (int32_t k = 0; k < len; ++k) {
    std::printf(format, static_cast<double>(start[k]), static_cast<double>(end[k]));
  }
}

// merge_entry leaves lr as it was, so a merged entry shows only the side it held before the merge.
void print_side(const compmatelt& e, const char* format) {
  if (e.lr != 0) {
    print_events(e.right_start, e.right_end, e.right_len, format);
  } else {
    print_events(e.left_start, e.left_end, e.left_len, format);
  }
}

}  // namespace

void compmatelts_print(const int32_t* first, const int32_t* second, const compmatelt* entries,
                       int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    std::printf("(%d,%d) = %c[", first[i], second[i], entries[i].lr != 0 ? 'R' : 'L');
    // The comma follows every event, the last included: L[(0.000,1.000),(2.000,3.000),].
    print_side(entries[i], "(%.3f,%.3f),");
    std::printf("]\n");
  }
}

void print_spmat_both(const int32_t* row_start, const int32_t* row_length, const int32_t* col_index,
                      const compmatelt* entries, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t j = row_start[r]; j < row_start[r] + row_length[r]; ++j) {
      const compmatelt& e = entries[j];
      // Column comes before row, so a domain entry joining vertices 7 and 3 prints as [3,7].
      std::printf("[%d,%d] = L[", col_index[j], r);
      print_events(e.left_start, e.left_end, e.left_len, "(%.3f,%.3f)");
      std::printf("] R[");
      print_events(e.right_start, e.right_end, e.right_len, "(%.3f,%.3f)");
      std::printf("]\n");
    }
  }
}

void print_spmat_sep(const int32_t* row_start, const int32_t* row_length, const int32_t* col_index,
                     const compmatelt* entries, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    // The row's end comes from its length, not from the next row's start, so gaps between rows are
    // skipped.
    for (int32_t j = row_start[r]; j < row_start[r] + row_length[r]; ++j) {
      const compmatelt& e = entries[j];
      std::printf("[%d,%d] = %c[", col_index[j], r, e.lr != 0 ? 'R' : 'L');
      print_side(e, "(%.3f,%.3f)");
      std::printf("]\n");
    }
  }
}

}  // namespace kx
