// The memory a run needs, against the memory the process can obtain.
#include "driver/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "scoring/anchors.h"
#include "scoring/carrier.h"
#include "search/population.h"

namespace kx {

namespace {

// A number read from the first line of a small system file, or false (also
// for "max", the cgroup word for no limit).
bool read_number(const char* path, uint64_t& value) {
  kx_file f = kx_open(path, "r");
  if (f == nullptr) return false;
  unsigned long long v = 0;
  if (std::fscanf(f.get(), "%llu", &v) != 1) return false;
  value = v;
  return true;
}

// What is left under a limit with `used` of it taken (0 when none is left).
uint64_t left_under(uint64_t limit, uint64_t used) { return limit > used ? limit - used : 0; }

uint64_t page_bytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<uint64_t>(page) : 4096;
}

// The memory left under the limit of a cgroup directory (v2 memory.max
// less memory.current, or v1 memory.limit_in_bytes less
// memory.usage_in_bytes); UINT64_MAX when it sets none.
uint64_t left_in_group(const std::string& dir) {
  uint64_t limit = 0;
  uint64_t used = 0;
  if (read_number((dir + "/memory.max").c_str(), limit)) {
    read_number((dir + "/memory.current").c_str(), used);
    return left_under(limit, used);
  }
  if (read_number((dir + "/memory.limit_in_bytes").c_str(), limit)) {
    read_number((dir + "/memory.usage_in_bytes").c_str(), used);
    return left_under(limit, used);
  }
  return UINT64_MAX;
}

// The least memory left under the limits of the process's control group
// and of every group above it (a group's limit binds all groups below).
// Inside a container the group's own directory is the mount point itself.
uint64_t left_in_control_group() {
  uint64_t left = std::min(left_in_group("/sys/fs/cgroup"), left_in_group("/sys/fs/cgroup/memory"));
  std::string line;
  kx_file self = kx_open("/proc/self/cgroup", "r");
  if (self == nullptr) return left;
  while (kx_read_line(self.get(), line, input_place{"Control group", "/proc/self/cgroup", 0})) {
    // v2: "0::/path"; v1: "N:memory:/path" (possibly with other
    // controllers named beside memory).
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    std::string root;
    if (controllers.empty()) {
      root = "/sys/fs/cgroup";
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
    } else {
      continue;
    }
    for (; path.size() > 1; path.resize(path.rfind('/'))) {
      left = std::min(left, left_in_group(root + path));
      if (path.rfind('/') == 0) break;
    }
  }
  return left;
}

}  // namespace

uint64_t kx_available_memory() {
  // MemAvailable already counts what the page cache would give back; free
  // swap can be had on top of it, at a price in speed.
  uint64_t available_kb = 0;
  uint64_t swap_kb = 0;
  bool found = false;
  if (kx_file meminfo = kx_open("/proc/meminfo", "r")) {
    char key[64];
    unsigned long long value = 0;
    while (std::fscanf(meminfo.get(), "%63s %llu kB ", key, &value) == 2) {
      if (std::strcmp(key, "MemAvailable:") == 0) {
        available_kb = value;
        found = true;
      } else if (std::strcmp(key, "SwapFree:") == 0) {
        swap_kb = value;
      }
    }
  }
  uint64_t available = UINT64_MAX;  // unknown: refuse nothing
  if (found) {
    available = (available_kb + swap_kb) * 1024;
  } else {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
      available = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
    }
  }
  // The limits of the process come on top of what the machine has free: an
  // address-space limit (ulimit -v) less what the process has mapped, and
  // the memory limit of its control group (a container, a batch job) less
  // what the group uses.
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    uint64_t mapped_pages = 0;
    read_number("/proc/self/statm", mapped_pages);
    available = std::min(
        available, left_under(static_cast<uint64_t>(limit.rlim_cur), mapped_pages * page_bytes()));
  }
  return std::min(available, left_in_control_group());
}

double kx_run_memory(const graph& first, const graph& second, int32_t population_size,
                     int32_t elite_count, int32_t generations, int32_t threads, bool node_data,
                     uint64_t node_file_bytes, node_form form, const quality_settings* quality,
                     int32_t anchors) {
  const bool swapped = first.vertex_count > second.vertex_count;
  const graph& domain = swapped ? second : first;
  const graph& range = swapped ? first : second;
  // What each record of the run says it allocates: the population with its
  // members, scratch and workers, the carrier's node scores and the
  // extensions' records.
  double bytes = population_bytes(domain, range, population_size, elite_count, threads);
  bytes += node_data && form == node_form::sparse
               ? carrier_sparse_bytes(domain.vertex_count, node_file_bytes)
               : carrier_bytes(first, second, node_data, node_file_bytes);
  if (quality != nullptr) {
    bytes += quality_bytes(*quality, domain, range, threads, population_size, anchors);
  } else if (anchors > 0) {
    bytes += anchor_set_bytes(anchors);
  }
  // The best score of every generation. The history is zero pages until a
  // generation writes its entry, so only the generations a run reaches cost
  // memory: 4 bytes each, a page per 1024 generations. A bound on the number
  // (-n 2147483647 for "until the stopping rule") says nothing about that,
  // so the estimate counts at most the first 2^20 generations (4 MiB).
  constexpr double kHistoryCounted = 1 << 20;
  bytes += std::min(static_cast<double>(generations) + 1, kHistoryCounted) * sizeof(float);
  return bytes;
}

bool kx_resident_memory(uint64_t& now, uint64_t& peak) {
  kx_file status = kx_open("/proc/self/status", "r");
  if (status == nullptr) return false;
  char key[64];
  unsigned long long value = 0;
  bool have_now = false;
  bool have_peak = false;
  std::string line;
  while (kx_read_line(status.get(), line, input_place{"Process status", "/proc/self/status", 0})) {
    if (std::sscanf(line.c_str(), "%63s %llu", key, &value) != 2) continue;
    if (std::strcmp(key, "VmRSS:") == 0) {
      now = value * 1024;
      have_now = true;
    } else if (std::strcmp(key, "VmHWM:") == 0) {
      peak = value * 1024;
      have_peak = true;
    }
  }
  return have_now && have_peak;
}

double kx_run_peak(double future) {
  uint64_t now = 0;
  uint64_t peak = 0;
  if (!kx_resident_memory(now, peak)) return future;
  return std::max(static_cast<double>(peak), static_cast<double>(now) + future);
}

void kx_check_memory(double bytes) {
  const double available = static_cast<double>(kx_available_memory());
  if (!(bytes > available)) return;
  // GiB with one decimal, or MiB below 1 GiB, where GiB would read "0.0".
  const auto amount = [](double b, char* out, std::size_t size) {
    constexpr double kMiB = 1024.0 * 1024.0;
    constexpr double kGiB = 1024.0 * kMiB;
    if (b < kGiB) {
      std::snprintf(out, size, "%.1f MiB", b / kMiB);
    } else {
      std::snprintf(out, size, "%.1f GiB", b / kGiB);
    }
    return out;
  };
  char needed_text[64];
  char available_text[64];
  kx_error("Not enough memory: this run needs about %s, but only %s are available.",
           amount(bytes, needed_text, sizeof needed_text),
           amount(available, available_text, sizeof available_text));
  kx_quit(1);
}

}  // namespace kx
