// Output files: the one way a file is written (whole or not at all), files
// replaced together, the check of an output location, the lock of an output
// prefix, and the guard of standard output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"

namespace kx {

/// One output file being written. The bytes go to a temporary file beside
/// the target ("<path>.tmp-XXXXXX"), which `finish` renames into place, so
/// that a reader, a crash or a second signal never meets a half-written
/// file. Mode "w" starts empty; mode "a" starts with a copy of the existing
/// file's bytes, so that an append is atomic too. A target that exists and
/// is not a regular file (a device such as /dev/full, a pipe, a symbolic
/// link) is written in place, as before, since renaming over it would
/// replace the link or node itself. Writers go through here so that no
/// file with a failed write is reported as saved.
class output_file {
 public:
  output_file() = default;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  /// Removes the temporary file of an output that was never finished.
  ~output_file();
  /// False when the file cannot be created (errno tells why).
  bool open(const char* path, const char* mode);
  std::FILE* get() const { return file_.get(); }
  /// Closes the file and renames it into place (or hands the rename to the
  /// active output_batch); false when a write, the close or the rename
  /// failed, and then the target is left as it was.
  bool finish();

 private:
  kx_file file_;
  std::string path_;
  std::string temp_;  ///< empty when writing in place
};

/// Files that are replaced together. While a batch is alive, every
/// output_file that finishes is closed under its temporary name and only
/// `commit` renames them all into place, so that a failure in any of them
/// leaves every target as it was. One batch at a time, on one thread.
class output_batch {
 public:
  output_batch();
  ~output_batch();  ///< removes the temporary files of an uncommitted batch
  output_batch(const output_batch&) = delete;
  output_batch& operator=(const output_batch&) = delete;
  /// Renames every finished file into place, in the order they finished.
  /// False at the first rename that fails; `failed_path` then names it.
  bool commit();
  const std::string& failed_path() const { return failed_; }

 private:
  friend class output_file;
  std::vector<std::pair<std::string, std::string>> pending_;  ///< temporary, target
  std::string failed_;
};

/// Opens a writer's file, or ends the run with "<writer>: Couldn't open
/// file: <path>" on standard error.
void output_open_or_quit(output_file& out, const char* writer, const char* path, const char* mode);
/// Finishes a writer's file, or ends the run with "<writer>: Couldn't write
/// file: <path>" on standard error.
void output_finish_or_quit(output_file& out, const char* writer, const char* path);

/// Checks that files named `prefix` + a suffix of up to `longest_suffix`
/// bytes (plus the temporary-name tail) can be created: creates and
/// removes a probe file of that name length beside them. False with errno
/// set when they cannot.
bool output_location_ok(const char* prefix, size_t longest_suffix);

/// Takes an exclusive lock on "<prefix>.lock" for the rest of the process,
/// so that a second run into the same prefix is refused instead of mixing
/// its files with this one's. The lock file is removed when the process
/// ends through exit (or output_lock_abandon). 1 when taken, 0 when another
/// process holds it, -1 when the lock file cannot be created (errno set).
int output_lock_take(const char* prefix);
/// Removes the lock file and releases the lock, at the end of a run.
void output_lock_release();
/// Removes the lock file at once; safe inside a signal handler.
void output_lock_abandon();

/// Standard output, checked: the program's answer to a reader that goes
/// away (`| head -1`), a full disk (`> /dev/full`) or a closed descriptor.
/// Called once at the start: occupies closed descriptors 0, 1 and 2 with
/// /dev/null so that no file the program opens takes their place (a closed
/// standard output counts as failed), and ignores SIGPIPE so that a closed
/// pipe shows as a failed write instead of ending the run.
void stdout_guard_start();
/// True while nothing written to standard output has failed. After the first
/// failure, standard output is pointed at /dev/null so that the run goes on
/// quietly and finishes its files.
bool stdout_guard_check();
/// Flushes standard output; false when any write to it failed. Writes the
/// one-line message "Error writing standard output: <reason>" on standard
/// error then.
bool stdout_guard_finish();

}  // namespace kx
