// The conserved contacts and the pairs of an alignment as CSV files.
#include "scoring/conserved.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/output.h"

namespace kx {

namespace {

constexpr const char* kTableMessage = "Error allocating result table. Not enough memory?";

/// The shortest decimal text that reads back as exactly `v`; whole
/// numbers (times in seconds) without an exponent.
void put_number(std::FILE* f, double v) {
  char text[40];
  if (v == std::floor(v) && std::fabs(v) < 1e17) {
    std::fprintf(f, "%.0f", v);
    return;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  std::fputs(text, f);
}

/// A stored time as the -G file gives it: exact when the stored time and
/// the origin are whole numbers, as they are for times in seconds.
double file_time(float stored, double origin) { return origin + static_cast<double>(stored); }

/// The -G and the -H name of the pair of domain vertex d.
void pair_names(const alignment& a, int32_t d, const char*& g_name, const char*& h_name) {
  const char* dn = graph_find_vertex_name(*a.domain, d);
  const char* rn = graph_find_vertex_name(*a.range, a.perm->values[static_cast<size_t>(d)]);
  g_name = a.swapped ? rn : dn;
  h_name = a.swapped ? dn : rn;
}

/// Names are written as they are: they hold no white space, and a name
/// with a comma or a quote is quoted as CSV quotes it.
void put_name(std::FILE* f, const char* name) {
  bool plain = true;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == ',' || *p == '"') plain = false;
  }
  if (plain) {
    std::fputs(name, f);
    return;
  }
  std::fputc('"', f);
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '"') std::fputc('"', f);
    std::fputc(*p, f);
  }
  std::fputc('"', f);
}

}  // namespace

std::vector<int32_t> alignment_domain_of(const alignment& a) {
  std::vector<int32_t> back = kx_try_alloc(kTableMessage, [&] {
    return std::vector<int32_t>(static_cast<size_t>(a.range->vertex_count), -1);
  });
  for (int32_t d = 0; d < a.domain->vertex_count; ++d) {
    back[static_cast<size_t>(a.perm->values[static_cast<size_t>(d)])] = d;
  }
  return back;
}

void alignment_conserved_write(const alignment& a, compute_aux_space& space, double origin,
                               const char* path) {
  const std::vector<int32_t> domain_of = alignment_domain_of(a);
  output_file out;
  output_open_or_quit(out, "conserved_write", path, "w");
  std::FILE* const f = out.get();
  std::fputs("u,v,u_image,v_image,overlap_start,overlap_end,duration\n", f);
  for_each_conserved_contact(a, space, domain_of, [&](const conserved_contact& c) {
    const char* ug;
    const char* uh;
    const char* vg;
    const char* vh;
    pair_names(a, c.domain_u, ug, uh);
    pair_names(a, c.domain_v, vg, vh);
    put_name(f, ug);
    std::fputc(',', f);
    put_name(f, vg);
    std::fputc(',', f);
    put_name(f, uh);
    std::fputc(',', f);
    put_name(f, vh);
    std::fputc(',', f);
    put_number(f, file_time(c.start, origin));
    std::fputc(',', f);
    put_number(f, file_time(c.end, origin));
    std::fputc(',', f);
    put_number(f, static_cast<double>(c.end) - static_cast<double>(c.start));
    std::fputc('\n', f);
  });
  output_finish_or_quit(out, "conserved_write", path);
}

void alignment_pairs_write(const alignment& a, const carrier& c, compute_aux_space& space,
                           const char* path) {
  const std::vector<int32_t> domain_of = alignment_domain_of(a);
  const auto nd = static_cast<size_t>(a.domain->vertex_count);
  const auto nr = static_cast<size_t>(a.range->vertex_count);
  std::vector<double> time;
  std::vector<int32_t> edges;
  kx_try_alloc(kTableMessage, [&] {
    time.assign(nd, 0.0);
    edges.assign(nd, 0);
  });
  double total = 0.0;
  int32_t last_u = -1;
  int32_t last_v = -1;
  for_each_conserved_contact(a, space, domain_of, [&](const conserved_contact& k) {
    const double d = static_cast<double>(k.end) - static_cast<double>(k.start);
    time[static_cast<size_t>(k.domain_u)] += d;
    time[static_cast<size_t>(k.domain_v)] += d;
    total += d;
    // The contacts of one edge come one after the other.
    if (k.domain_u != last_u || k.domain_v != last_v) {
      ++edges[static_cast<size_t>(k.domain_u)];
      ++edges[static_cast<size_t>(k.domain_v)];
      last_u = k.domain_u;
      last_v = k.domain_v;
    }
  });
  const bool similarity = c.node_data != 0 && carrier_has_node_scores(c, static_cast<int32_t>(nd),
                                                                      static_cast<int32_t>(nr));
  output_file out;
  output_open_or_quit(out, "pairs_write", path, "w");
  std::FILE* const f = out.get();
  std::fputs("u,u_image,node_similarity,conserved_edges,conserved_time,conserved_share\n", f);
  for (size_t d = 0; d < nd; ++d) {
    const char* g_name;
    const char* h_name;
    pair_names(a, static_cast<int32_t>(d), g_name, h_name);
    put_name(f, g_name);
    std::fputc(',', f);
    put_name(f, h_name);
    std::fputc(',', f);
    if (similarity) {
      put_number(f, static_cast<double>(
                        carrier_node_score(c, static_cast<int32_t>(d), a.perm->values[d], nr)));
    }
    std::fprintf(f, ",%d,", edges[d]);
    put_number(f, time[d]);
    std::fputc(',', f);
    put_number(f, total > 0.0 ? time[d] / (2.0 * total) : 0.0);
    std::fputc('\n', f);
  }
  output_finish_or_quit(out, "pairs_write", path);
}

}  // namespace kx
