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
/// the target ("<path>.tmp-XXXXXX"), which `finish` flushes to the disk and
/// renames into place (then flushes the directory), so that a reader, a
/// crash, a second signal or a machine going down never meets a half-written
/// or empty file under the target's name. Mode "w" starts empty. Mode "a"
/// appends to an existing regular file in place: the bytes are gathered in
/// memory and written at the end of the file by one write when the file is
/// finished, so that an append costs what it writes; a failed write cuts
/// the file back to its old length. A target that exists and is not a
/// regular file (a device such as /dev/full, a pipe, a symbolic link) is
/// written in place, since renaming over it would replace the link or node
/// itself. Writers go through here so that no file with a failed write is
/// reported as saved.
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
  void drop_append();

  kx_file file_;
  std::string path_;
  std::string temp_;  ///< empty when writing in place
  // Mode "a" on an existing regular file: the file, its length before the
  // append, and the bytes gathered for it (an open_memstream buffer).
  int append_fd_ = -1;
  long long append_length_ = 0;
  char* gathered_ = nullptr;
  std::size_t gathered_size_ = 0;
};

/// Files that are replaced together. While a batch is alive, every
/// output_file that finishes is closed under its temporary name (an append
/// is written, not yet flushed) and only `commit` flushes them all to the
/// disk at once and renames them into place, so that a failure in any of
/// them leaves every target as it was, and the disk is waited for once,
/// not once per file. With a journal path, `commit` writes the list of
/// renames to that journal file (whole, flushed) before the first rename
/// and removes it after the last: a process killed between two renames
/// leaves the journal, and the next run into the same place finishes it
/// (output_journal_finish), so that the files change together under every
/// kill. One batch at a time, on one thread.
class output_batch {
 public:
  /// `journal_path` empty: no journal (files flushed together, renamed one
  /// by one).
  explicit output_batch(std::string journal_path);
  ~output_batch();  ///< takes back the files and appends of an uncommitted batch
  output_batch(const output_batch&) = delete;
  output_batch& operator=(const output_batch&) = delete;
  /// Flushes every file, writes the journal, renames every finished file
  /// into place in the order they finished, removes the journal. False at
  /// the first step that fails; `failed_path` then names its file.
  bool commit();
  const std::string& failed_path() const { return failed_; }

 private:
  friend class output_file;
  struct pending_file {
    std::string temp;
    std::string target;
    int fd;  ///< kept open for the flush at commit
  };
  struct pending_append {
    int fd;
    long long length;  ///< the file's length before the append
    std::string path;
  };
  bool flush_all();
  bool write_journal();

  std::string journal_;
  std::vector<pending_file> pending_;
  std::vector<pending_append> appends_;
  std::string failed_;
};

/// Finishes the renames that the journal `journal_path` lists, if it is
/// there (a batch whose process was killed part-way through its commit),
/// then removes it. 0 when there was no journal, 1 when one was finished,
/// -1 when it cannot be read or is no journal of a batch (`reason` then
/// says why).
int output_journal_finish(const char* journal_path, std::string& reason);

/// Whether the file name `name` is a temporary name of the output file
/// name `target` ("<target>.tmp-XXXXXX").
bool output_is_temporary_of(const std::string& name, const std::string& target);

/// Flushes the directory that holds `path` to the disk, so that a file
/// created, renamed or removed there stays so after a machine crash.
void output_sync_directory_of(const std::string& path);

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
/// pipe shows as a failed write instead of ending the run. It also ignores
/// SIGXFSZ, so that a write beyond the file size limit (ulimit -f) fails as
/// any other write does, with its message, instead of ending the process
/// and leaving its temporary and lock files.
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
