// The files a run writes under its output prefix: the claim of the prefix
// before anything is read, the periodic alignment and statistics files, and
// the three final files, replaced together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "driver/params.h"
#include "search/population.h"

namespace kx {

/// Refuses, before anything is read, a run that would write over a file it
/// reads (-G, -H, -d, -i and the alignment files it lists, --truth,
/// --anchors) or write
/// two of its outputs into one file (--write-similarity onto a file of the
/// prefix): one line naming both, and exit status 1. Files that exist are
/// compared by device and inode, so that a link or another spelling of a
/// path is caught; only regular files count, since a device or a pipe
/// (/dev/null, /dev/stdout) is written in place and replaces nothing.
void refuse_output_clashes(const korvexparams& params, const run_extensions& ext);

/// Checks, before any input is read, that the output file `path` (when not
/// null) can be created, so that a long search is not lost to a bad path at
/// its end. Failure ends the run with a one-line message.
void claim_output_file(const char* path);

/// Checks, before any input is read, that output files can be created under
/// the prefix, and takes the prefix's lock for the whole run, so that a long
/// search is never lost to a missing directory at the end and two runs never
/// write into one prefix. Under the lock, it finishes the replacement of the
/// final files that a run killed part-way through it left in the prefix's
/// journal ("<prefix>.journal"), and removes the temporary and probe files
/// that killed runs left under the prefix. Failure ends the run with a
/// one-line message.
void claim_output_prefix(const char* prefix, const char* measure, int32_t population_size,
                         int32_t generations);

/// The output files under the prefix; paths are composed into strings sized
/// once and reused.
class run_outputs {
 public:
  run_outputs(const char* prefix, const char* measure, int32_t population_size,
              int32_t generations);

  /// The periodic alignment file of generation i.
  const char* periodic(int32_t i);
  const char* stats() const { return stats_.c_str(); }
  /// prefix + suffix, for the final files and the run record.
  std::string final_path(const char* suffix) const;

  /// Writes a final message as it stands (it holds user text, so it is
  /// never used as a format) and appends it to the run summary.
  void final_message(const char* format, const std::string& path);

 private:
  const char* prefix_;
  const char* measure_;
  int32_t population_size_;
  int32_t generations_;
  std::string path_;
  std::string stats_;
  std::string message_;
};

/// The periodic output of generation i: the best alignment, a statistics
/// entry (a new statistics file at generation 0) and whatever `also` writes
/// (the run record), flushed to the disk together.
void periodic_output(population& p, run_outputs& out, int32_t i, double elapsed,
                     const std::function<void()>& also);

/// The final statistics, the final alignment, the conserved subgraph and
/// whatever `also` writes (the run record, the result tables), replaced
/// together: all are written under temporary names, then renamed into place
/// through the prefix's journal, then the three are announced, so that a
/// failure in any of them leaves the files of an earlier run as they were,
/// and a kill between two renames is finished by the next run into the
/// prefix.
void final_outputs(population& p, run_outputs& out, int32_t generations_run, double elapsed,
                   const std::function<void()>& also = {});

/// Writes the CSV files of --write-conserved and --write-pairs for the
/// final alignment `best` (inside final_outputs' batch). `origin` is what
/// the reader subtracted from the times.
void result_tables(const alignment& best, const carrier& c, compute_aux_space& space, double origin,
                   const run_extensions& ext);
/// Announces them, after the final files: "Conserved contacts saved to F"
/// and "Aligned pairs saved to F".
void result_tables_announce(const run_extensions& ext, run_outputs& out);

}  // namespace kx
