// The files a run writes under its output prefix.
#include "driver/outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/measure.h"
#include "base/output.h"
#include "base/text.h"
#include "scoring/alignment_file.h"
#include "scoring/conserved.h"
#include "scoring/subgraph.h"
#include "search/stats.h"

namespace kx {

namespace {

constexpr const char* kPathAllocMessage = "Error allocating output file name. Not enough memory?";

/// The length of the longest file name suffix a run writes after its
/// prefix, for the check of the output location.
size_t longest_suffix(const char* measure, int32_t population_size, int32_t generations) {
  const int periodic = std::snprintf(nullptr, 0, "_%s_%d_%d_%d.txt", measure, population_size,
                                     generations, generations);
  const size_t fixed = std::strlen("_final_visualize.sif");
  return periodic > 0 && static_cast<size_t>(periodic) > fixed ? static_cast<size_t>(periodic)
                                                               : fixed;
}

/// One file a run reads or writes, and what it is to the run.
struct run_file {
  std::string path;
  std::string role;     ///< e.g. "-G network file", "final statistics file"
  std::string note;     ///< said after the path, e.g. " (listed in pop.txt)"
  std::string key;      ///< the path with its directory resolved, for files not yet there
  bool exists = false;  ///< a regular file (after links) is there
  dev_t device = 0;
  ino_t inode = 0;
};

/// A file path cut at its last '/': the directory ("." when there is none)
/// and the name. Output paths are a prefix and a suffix, so the name may be
/// the suffix alone ("out/" + "_run.json").
std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

/// The directory part of `path` resolved to an absolute path, joined with
/// the last part as given: two spellings of one location get one key. The
/// path itself when its directory cannot be resolved.
std::string location_key(const std::string& path) {
  const auto [dir, base] = split_path(path);
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) return path;
  const std::string root(resolved);
  return root == "/" ? root + base : root + "/" + base;
}

run_file describe(std::string path, std::string role) {
  run_file f;
  f.path = std::move(path);
  f.role = std::move(role);
  f.key = location_key(f.path);
  struct stat status {};
  if (stat(f.path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    f.exists = true;
    f.device = status.st_dev;
    f.inode = status.st_ino;
  }
  return f;
}

/// The alignment files a population file lists, as its reader opens them:
/// the first `members` lines, trimmed, relative to the file's directory.
void listed_alignment_files(const char* population_file, int32_t members,
                            std::vector<run_file>& inputs) {
  kx_file f = kx_open_input(population_file);
  if (f == nullptr) return;  // the reader reports it
  std::string copy = population_file;
  const std::string directory = dirname(copy.data());
  std::string line;
  for (int32_t i = 0; i < members; ++i) {
    if (!kx_read_line(f.get(), line, input_place{"Population", population_file, i + 1})) break;
    run_file listed = describe(directory + "/" + trimwhitespace(line.data()), "alignment file");
    listed.note = " (listed in " + std::string(population_file) + ")";
    inputs.push_back(std::move(listed));
  }
}

/// The run's inputs, as the readers will open them.
std::vector<run_file> run_inputs(const korvexparams& p, const run_extensions& ext) {
  std::vector<run_file> in;
  in.push_back(describe(p.source_graph_file, "-G network file"));
  in.push_back(describe(p.target_graph_file, "-H network file"));
  if (p.node_matrix_comparison_file != nullptr) {
    in.push_back(describe(p.node_matrix_comparison_file, "-d node data file"));
  }
  if (p.initial_population_file != nullptr) {
    in.push_back(describe(p.initial_population_file, "-i population file"));
    listed_alignment_files(p.initial_population_file, p.population_size, in);
  }
  if (ext.truth_file != nullptr) in.push_back(describe(ext.truth_file, "--truth file"));
  if (ext.anchors_file != nullptr) in.push_back(describe(ext.anchors_file, "--anchors file"));
  return in;
}

/// Whether `name` is "<stem><g>.txt" for a generation g that has a periodic
/// alignment file (0 and every N/f generations up to N).
bool periodic_name(const std::string& name, const std::string& stem, const korvexparams& p) {
  if (p.output_frequency <= 0) return false;
  if (name.size() <= stem.size() + 4 || name.compare(0, stem.size(), stem) != 0 ||
      name.compare(name.size() - 4, 4, ".txt") != 0) {
    return false;
  }
  const std::string number = name.substr(stem.size(), name.size() - stem.size() - 4);
  const int32_t interval = p.number_of_generations / p.output_frequency;
  char* end = nullptr;
  const long long g = std::strtoll(number.c_str(), &end, 10);
  return *end == '\0' && std::to_string(g) == number && g >= 0 && g <= p.number_of_generations &&
         (g == 0 || (interval > 0 && g % interval == 0));
}

/// "<prefix>_<measure>_<size>_<generations>_", the start of every periodic
/// alignment file's name.
std::string periodic_stem(const std::string& prefix, const char* measure, const korvexparams& p) {
  return prefix + "_" + measure + "_" + std::to_string(p.population_size) + "_" +
         std::to_string(p.number_of_generations) + "_";
}

/// The periodic alignment files of the prefix that exist now, found by
/// their names in the prefix's directory: -f may ask for very many, but
/// only those present can be another file.
void present_periodic_files(const std::string& prefix, const char* measure, const korvexparams& p,
                            std::vector<run_file>& out) {
  if (p.output_frequency <= 0) return;
  const auto [dir, stem] = split_path(periodic_stem(prefix, measure, p));
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    if (periodic_name(e->d_name, stem, p)) {
      out.push_back(describe(dir + "/" + e->d_name, "periodic alignment file"));
    }
  }
  closedir(d);
}

[[noreturn]] void refuse_clash(const run_file& output, const run_file& other, bool input) {
  if (input) {
    kx_error("Cannot write the %s %s: it is the %s %s%s, which this run reads.",
             output.role.c_str(), output.path.c_str(), other.role.c_str(), other.path.c_str(),
             other.note.c_str());
  } else {
    kx_error("Cannot write the %s %s: it is also the %s %s of this run.", output.role.c_str(),
             output.path.c_str(), other.role.c_str(), other.path.c_str());
  }
  kx_quit(1);
}

/// Finishes the renames of a run killed while it replaced its final files.
void finish_journal(const char* prefix) {
  std::string reason;
  const std::string journal = std::string(prefix) + ".journal";
  if (output_journal_finish(journal.c_str(), reason) < 0) {
    kx_error("Cannot finish the replacement of the final files that %s lists: %s", journal.c_str(),
             reason.c_str());
    kx_quit(1);
  }
}

/// Whether `name` (in the prefix's directory, `stem` the prefix's last
/// part) is the name of a file a run into the prefix writes: a final file,
/// the record, the statistics, the journal, or a periodic alignment file of
/// any measure, size and number of generations.
bool prefix_output_name(const std::string& name, const std::string& stem) {
  if (name.compare(0, stem.size(), stem) != 0) return false;
  const std::string rest = name.substr(stem.size());
  for (const char* suffix : {"_final_stats.txt", "_final_alignment.txt", "_final_visualize.sif",
                             "_run.json", "_stats.txt", ".journal"}) {
    if (rest == suffix) return true;
  }
  // "_<measure>_<size>_<generations>_<generation>.txt"
  for (const char* m : {"EC", "ICS", "S3", "DS3"}) {
    const std::string head = std::string("_") + m + "_";
    if (rest.compare(0, head.size(), head) != 0) continue;
    std::size_t at = head.size();
    for (int field = 0; field < 3; ++field) {
      const std::size_t from = at;
      while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9') ++at;
      if (at == from) return false;
      if (field < 2) {
        if (at >= rest.size() || rest[at] != '_') return false;
        ++at;
      }
    }
    return rest.compare(at, std::string::npos, ".txt") == 0;
  }
  return false;
}

/// Removes what killed runs left under the prefix: temporary files of its
/// outputs ("<output>.tmp-XXXXXX") and probe files ("<prefix>.probe-...").
/// The lock is held, so no other run is writing them.
void remove_stale_files(const char* prefix) {
  const auto [dir, stem] = split_path(prefix);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string probe = stem + ".probe-";
  const std::size_t tail = std::strlen(".tmp-XXXXXX");
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const bool stale_probe =
        name.size() > probe.size() + 6 && name.compare(0, probe.size(), probe) == 0;
    const bool stale_temp = name.size() > tail &&
                            output_is_temporary_of(name, name.substr(0, name.size() - tail)) &&
                            prefix_output_name(name.substr(0, name.size() - tail), stem);
    if (stale_probe || stale_temp) unlinkat(dirfd(d), name.c_str(), 0);
  }
  closedir(d);
  output_sync_directory_of(prefix);
}

}  // namespace

void refuse_output_clashes(const korvexparams& params, const run_extensions& ext) {
  kx_try_alloc(kPathAllocMessage, [&] {
    const std::vector<run_file> inputs = run_inputs(params, ext);
    const char* measure = measure_name(params.edge_optimizing_measure);
    if (measure == nullptr) measure = "DS3";
    const std::string prefix = params.output_file_prefix;
    std::vector<run_file> outputs;
    const auto output = [&](const char* suffix, const char* role) {
      outputs.push_back(describe(prefix + suffix, role));
    };
    output("_final_stats.txt", "final statistics file");
    output("_final_alignment.txt", "final alignment file");
    output("_final_visualize.sif", "conserved subgraph file");
    if (ext.run_record) output("_run.json", "run record");
    if (params.output_frequency > 0) output("_stats.txt", "statistics file");
    output(".lock", "lock file");
    output(".journal", "journal of the final files");
    present_periodic_files(prefix, measure, params, outputs);
    const std::size_t prefix_files = outputs.size();
    const auto named_output = [&](const char* path, const char* role) {
      if (path != nullptr) outputs.push_back(describe(path, role));
    };
    named_output(ext.quality.write_similarity, "similarity file");
    named_output(ext.write_conserved, "conserved contacts file");
    named_output(ext.write_pairs, "aligned pairs file");
    // Files that exist, by device and inode: an output that is an input, or
    // two outputs that are one file (links among the prefix's files too).
    // The periodic files present may be many, so they are looked up.
    std::map<std::pair<dev_t, ino_t>, const run_file*> existing;
    for (const run_file& in : inputs) {
      if (in.exists) existing.emplace(std::make_pair(in.device, in.inode), &in);
    }
    for (const run_file& out : outputs) {
      if (!out.exists) continue;
      const auto found = existing.find(std::make_pair(out.device, out.inode));
      if (found != existing.end()) refuse_clash(out, *found->second, true);
    }
    std::map<std::pair<dev_t, ino_t>, const run_file*> written;
    for (const run_file& out : outputs) {
      if (!out.exists) continue;
      const auto [at, fresh] = written.emplace(std::make_pair(out.device, out.inode), &out);
      if (!fresh) refuse_clash(out, *at->second, false);
    }
    // The files of the prefix have distinct names; a file named by an
    // option may name one of them, a periodic file not yet written, or the
    // file of another option.
    const std::string stem = periodic_stem(location_key(prefix), measure, params);
    for (std::size_t k = prefix_files; k < outputs.size(); ++k) {
      const run_file& named = outputs[k];
      for (std::size_t j = 0; j < k; ++j) {
        if (named.key == outputs[j].key) refuse_clash(named, outputs[j], false);
      }
      if (periodic_name(named.key, stem, params)) {
        run_file periodic = named;
        periodic.role = "periodic alignment file";
        refuse_clash(named, periodic, false);
      }
    }
  });
}

void claim_output_prefix(const char* prefix, const char* measure, int32_t population_size,
                         int32_t generations) {
  const size_t suffix = longest_suffix(measure, population_size, generations);
  if (!output_location_ok(prefix, suffix)) {
    kx_error("Cannot create output files with the prefix %s: %s", prefix, std::strerror(errno));
    kx_quit(1);
  }
  const int locked = output_lock_take(prefix);
  if (locked == 0) {
    kx_error("Another korvex run is writing files with the prefix %s (lock file %s.lock).", prefix,
             prefix);
    kx_quit(1);
  }
  if (locked < 0) {
    kx_error("Cannot create the lock file %s.lock: %s", prefix, std::strerror(errno));
    kx_quit(1);
  }
  finish_journal(prefix);
  remove_stale_files(prefix);
}

run_outputs::run_outputs(const char* prefix, const char* measure, int32_t population_size,
                         int32_t generations)
    : prefix_(prefix),
      measure_(measure),
      population_size_(population_size),
      generations_(generations) {
  kx_try_alloc(kPathAllocMessage, [&] {
    format_into(stats_, "%s_stats.txt", prefix_);
    periodic(generations_);
    path_.reserve(path_.size() + 16);
  });
}

const char* run_outputs::periodic(int32_t i) {
  format_into(path_, "%s_%s_%d_%d_%d.txt", prefix_, measure_, population_size_, generations_, i);
  return path_.c_str();
}

std::string run_outputs::final_path(const char* suffix) const {
  return kx_try_alloc(kPathAllocMessage, [&] {
    std::string path;
    format_into(path, "%s%s", prefix_, suffix);
    return path;
  });
}

void claim_output_file(const char* path) {
  if (path == nullptr) return;
  if (!output_location_ok(path, 0)) {
    kx_error("Cannot create the output file %s: %s", path, std::strerror(errno));
    kx_quit(1);
  }
}

void run_outputs::final_message(const char* format, const std::string& path) {
  kx_try_alloc(kPathAllocMessage, [&] {
    format_into(message_, format, path.c_str());
    kx_finalstr += message_;
  });
  std::fputs(message_.c_str(), stdout);
}

void periodic_output(population& p, run_outputs& out, int32_t i, double elapsed,
                     const std::function<void()>& also) {
  p.elapsed_time = elapsed;
  // No journal: the files of one periodic output need not change together,
  // but they reach the disk in one wait.
  output_batch batch("");
  alignment_write(*p.members[0], out.periodic(i));
  population_save_best_stats(i, p, out.stats(), i == 0 ? "w" : "a");
  also();
  if (!batch.commit()) {
    kx_error("Couldn't replace file: %s", batch.failed_path().c_str());
    kx_quit(1);
  }
}

void final_outputs(population& p, run_outputs& out, int32_t generations_run, double elapsed,
                   const std::function<void()>& also) {
  kx_try_alloc(kPathAllocMessage, [] { kx_finalstr = "KORVEX has finished running.\n"; });
  p.elapsed_time = elapsed;
  const std::string stats = out.final_path("_final_stats.txt");
  const std::string aligned = out.final_path("_final_alignment.txt");
  const std::string sif = out.final_path("_final_visualize.sif");
  output_batch batch(out.final_path(".journal"));
  population_save_best_stats(generations_run, p, stats.c_str(), "w");
  alignment_write(*p.members[0], aligned.c_str());
  if (alignment_common_subgraph_write(*p.members[0], sif.c_str(), *p.compute_spaces[0]) != 0) {
    // The writer reports a failed write only through its result.
    kx_error("alignment_common_subgraph_write: Couldn't write file: %s", sif.c_str());
    kx_quit(1);
  }
  if (also) also();
  if (!batch.commit()) {
    kx_error("Couldn't replace file: %s", batch.failed_path().c_str());
    kx_quit(1);
  }
  out.final_message("Final alignment statistics saved to %s\n", stats);
  out.final_message("Final alignment saved to %s\n", aligned);
  out.final_message("Common conserved subgraph saved to %s\n", sif);
}

void result_tables(const alignment& best, const carrier& c, compute_aux_space& space, double origin,
                   const run_extensions& ext) {
  if (ext.write_conserved != nullptr) {
    alignment_conserved_write(best, space, origin, ext.write_conserved);
  }
  if (ext.write_pairs != nullptr) alignment_pairs_write(best, c, space, ext.write_pairs);
}

void result_tables_announce(const run_extensions& ext, run_outputs& out) {
  if (ext.write_conserved != nullptr) {
    out.final_message("Conserved contacts saved to %s\n", ext.write_conserved);
  }
  if (ext.write_pairs != nullptr) out.final_message("Aligned pairs saved to %s\n", ext.write_pairs);
}

}  // namespace kx
