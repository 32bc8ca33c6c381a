// The known correct alignment.
#include "scoring/truth.h"

#include <cstdio>
#include <limits>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"

namespace kx {

namespace {

constexpr const char* kTokenMessage = "Error allocating truth file token. Not enough memory?";

int32_t vertex_of(const graph& g, const std::string& token) {
  if (token.find('\0') != std::string::npos) return -1;
  return graph_find_vertex_number(g, token.c_str());
}

}  // namespace

truth_mapping truth_read(const graph& domain, const graph& range, int32_t swapped,
                         const char* path) {
  kx_file guard = kx_open(path, "r");
  std::FILE* const f = guard.get();
  if (f == nullptr) {
    kx_error("Couldn't open truth file: %s", path);
    kx_quit(1);
  }
  truth_mapping t;
  kx_try_alloc("Error allocating truth mapping. Not enough memory?",
               [&] { t.image.assign(static_cast<size_t>(domain.vertex_count), -1); });
  std::vector<char> named = kx_try_alloc("Error allocating truth mapping. Not enough memory?", [&] {
    return std::vector<char>(static_cast<size_t>(range.vertex_count), 0);
  });
  std::string first;
  std::string second;
  input_place where{"Truth", path, 1};
  for (;;) {
    if (!read_token(f, first, where, kTokenMessage)) break;
    if (!read_token(f, second, where, kTokenMessage)) {
      if (std::ferror(f)) break;
      kx_error("Error in truth file: %s. The last name %s has no partner.", path, first.c_str());
      kx_quit(1);
    }
    const std::string& domain_token = swapped ? second : first;
    const std::string& range_token = swapped ? first : second;
    const int32_t d = vertex_of(domain, domain_token);
    const int32_t r = vertex_of(range, range_token);
    if (d == -1 || r == -1) {
      kx_error("Error in truth file: %s. Unknown vertex names: %s or %s.", path,
               domain_token.c_str(), range_token.c_str());
      kx_quit(1);
    }
    if (t.image[static_cast<size_t>(d)] != -1 || named[static_cast<size_t>(r)] != 0) {
      kx_error("Error in truth file: %s. Vertex %s or %s is named more than once.", path,
               first.c_str(), second.c_str());
      kx_quit(1);
    }
    t.image[static_cast<size_t>(d)] = r;
    named[static_cast<size_t>(r)] = 1;
  }
  if (std::ferror(f)) {
    kx_error("Error reading truth file: %s", path);
    kx_quit(1);
  }
  return t;
}

double truth_share::fraction() const {
  if (total == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(matched) / static_cast<double>(total);
}

truth_share truth_correctness(const alignment& a, const truth_mapping& truth) {
  truth_share s;
  s.total = a.domain->vertex_count;
  for (int32_t d = 0; d < s.total; ++d) {
    const int32_t want = truth.image[static_cast<size_t>(d)];
    if (want != -1 && a.perm->values[static_cast<size_t>(d)] == want) ++s.matched;
  }
  return s;
}

}  // namespace kx
