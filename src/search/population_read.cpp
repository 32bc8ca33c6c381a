// The initial population from files.
#include "search/population_read.h"

#include <libgen.h>

#include <cstdio>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "scoring/alignment_file.h"
#include "search/ordering.h"

namespace kx {

namespace {
constexpr const char* kPathAllocMessage = "Error allocating output file name. Not enough memory?";
}  // namespace

namespace {

/// Both forms of population_read; `seed` null for the unseeded one.
std::unique_ptr<population> read_population(const carrier& c, int32_t size, int32_t elite_count,
                                            int32_t generations, const graph& domain,
                                            const graph& range, const char* path, int32_t threads,
                                            int32_t swapped, const uint64_t* seed,
                                            const anchor_set* anchors) {
  // Opens the list that names the alignment files, one per line.
  kx_file guard = kx_open_input(path);  // closes the stream on a fatal error too
  std::FILE* const file = guard.get();
  if (file == nullptr) {
    kx_error("Error reading population file: %s", path);
    kx_quit(1);
  }
  // On POSIX systems a directory can open for reading and fail only at the first read, so a
  // non-null stream does not yet prove there is a list to read.
  kx_refuse_unreadable_input(file, "Population", path,
                             "Error reading population file: %s is a directory.");
  std::printf("Reading alignments from: %s\n", path);
  auto p = population_malloc(c, size, elite_count, generations, domain, range, threads, swapped);
  // Seeding has to come before the loop: both the random completion of a file and the shuffle of
  // leftover slots choose their source of draws by p->seeded.
  if (seed != nullptr) population_seed(*p, *seed);
  // The anchors must also be in place before the loop, since population_shuffle and the check
  // after each read take them from the population.
  population_hold_anchors(*p, anchors);
  int32_t changed = 0;  // members read that did not hold the anchors

  std::string line;
  std::string entry;
  // dirname may write into its argument and return a pointer into it, so it gets a private copy
  // and its result is copied at once. "runs/list.txt" gives "runs" and "list.txt" gives ".", which
  // makes the names in the list relative to the list and not to the working directory.
  const std::string directory = kx_try_alloc(kPathAllocMessage, [&] {
    std::string copy(path);
    return std::string(dirname(copy.data()));
  });
  // Line i + 1 fills slot i, and lines beyond the first `size` are not read.
  for (int32_t i = 0; i < size; ++i) {
    if (!kx_read_line(file, line, input_place{"Population", path, i + 1})) {
      // A stream that fails (an I/O error) is no short list.
      if (std::ferror(file)) kx_quit_read_error(file, "Error reading population file: %s", path);
      // The list ended early: slots i .. size-1 still hold the identity alignments of
      // population_malloc, so they are randomized. With size 100 and three names, slots 3 to 99
      // are shuffled; an empty list gives a wholly random population.
      population_shuffle(*p, c, i);
      break;
    }
    // A line cut short by a damaged compressed file names no file.
    if (!kx_input_failure(file).empty()) {
      kx_quit_read_error(file, "Error reading population file: %s", path);
    }
    const char* name = trimwhitespace(line.data());
    kx_try_alloc(kPathAllocMessage, [&] { format_into(entry, "%s/%s", directory.c_str(), name); });
    alignment& a = *p->members[static_cast<size_t>(i)];
    if (p->seeded) {
      // The stream is named by the slot, so the draws for one file do not depend on how many the
      // files before it used.
      stream s = stream_for(p->seed, kx_stream_read, static_cast<uint64_t>(i));
      alignment_read(a, entry.c_str(), swapped, draw_source{&s});
    } else {
      alignment_read(a, entry.c_str(), swapped);
    }
    // Anchors are imposed on the mapping just read, and a member counts once however many of its
    // images had to move. Shuffled slots are not counted.
    if (p->anchors != nullptr && anchors_hold(*a.perm, *p->anchors) > 0) ++changed;
  }
  if (changed > 0) {
    std::fprintf(stderr, "Changed %d of the alignments read to hold the anchors.\n", changed);
  }
  // Until here the members stand in file order; this establishes the best-first order the
  // population promises.
  population_sort(*p, c);
  guard.reset();
  return p;
}

}  // namespace

std::unique_ptr<population> population_read(const carrier& c, int32_t size, int32_t elite_count,
                                            int32_t generations, const graph& domain,
                                            const graph& range, const char* path, int32_t threads,
                                            int32_t swapped, const anchor_set* anchors) {
  return read_population(c, size, elite_count, generations, domain, range, path, threads, swapped,
                         nullptr, anchors);
}

// A seed of 0 is as good as any other, because the shared reader tests the pointer and not the
// value. The pointer to this parameter is needed only during the call, as population_seed stores
// the number.
std::unique_ptr<population> population_read(const carrier& c, int32_t size, int32_t elite_count,
                                            int32_t generations, const graph& domain,
                                            const graph& range, const char* path, int32_t threads,
                                            int32_t swapped, uint64_t seed,
                                            const anchor_set* anchors) {
  return read_population(c, size, elite_count, generations, domain, range, path, threads, swapped,
                         &seed, anchors);
}

}  // namespace kx
