// Output files: temporary names renamed into place, batches, the location
// probe, the prefix lock and the standard output guard.
#include "base/output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/errors.h"

namespace kx {

namespace {

// Temporary files not yet renamed into place; removed when the process ends
// through exit (a fatal error part-way through a writer), so that no
// "<path>.tmp-XXXXXX" is left behind.
std::mutex temp_mutex;
std::vector<std::string>& temp_files() {
  static std::vector<std::string> files;
  return files;
}

void remove_temp_files_at_exit() {
  const std::lock_guard<std::mutex> lock(temp_mutex);
  for (const std::string& t : temp_files()) unlink(t.c_str());
  temp_files().clear();
}

void register_temp(const std::string& temp) {
  static std::once_flag once;
  std::call_once(once, [] {
    // The list is made before the handler is registered, so that it is
    // destroyed only after the handler has run.
    temp_files();
    std::atexit(remove_temp_files_at_exit);
  });
  bool stored = true;
  {
    const std::lock_guard<std::mutex> lock(temp_mutex);
    try {
      temp_files().push_back(temp);
    } catch (const std::bad_alloc&) {
      stored = false;
    }
  }
  // Reported outside the lock: the exit handler takes it again.
  if (!stored) {
    unlink(temp.c_str());
    kx_error("Error allocating output file name. Not enough memory?");
    kx_quit(1);
  }
}

void forget_temp(const std::string& temp) {
  const std::lock_guard<std::mutex> lock(temp_mutex);
  auto& files = temp_files();
  for (size_t k = 0; k < files.size(); ++k) {
    if (files[k] == temp) {
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(k));
      return;
    }
  }
}

void discard_temp(const std::string& temp) {
  unlink(temp.c_str());
  forget_temp(temp);
}

// The mode a newly created file gets from fopen: 0666 less the umask.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Writes all of `data` to `fd`, going on after a partial write; false at
// the first error.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The directory part of `path` ("." when it has none).
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The part of `path` after its last '/'.
std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

output_batch* active_batch = nullptr;

}  // namespace

output_file::~output_file() {
  if (!temp_.empty()) {
    file_.reset();
    discard_temp(temp_);
  }
  drop_append();
}

void output_file::drop_append() {
  if (append_fd_ < 0) return;
  file_.reset();
  std::free(gathered_);
  gathered_ = nullptr;
  gathered_size_ = 0;
  close(append_fd_);
  append_fd_ = -1;
}

bool output_file::open(const char* path, const char* mode) {
  file_.reset();
  if (!temp_.empty()) discard_temp(temp_);
  temp_.clear();
  drop_append();
  const bool append = mode[0] == 'a';
  struct stat status {};
  const bool exists = lstat(path, &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(status.st_mode)) {
    // A device, pipe or link is written in place.
    file_ = kx_open(path, mode);
    return file_ != nullptr;
  }
  if (append && exists) {
    // In place: the bytes are gathered and written at the end in one go.
    kx_try_alloc("Error allocating output file name. Not enough memory?", [&] { path_ = path; });
    append_fd_ = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    struct stat opened {};
    if (append_fd_ < 0 || fstat(append_fd_, &opened) != 0) {
      drop_append();
      return false;
    }
    append_length_ = static_cast<long long>(opened.st_size);
    file_ = kx_file(open_memstream(&gathered_, &gathered_size_));
    if (file_ == nullptr) {
      drop_append();
      return false;
    }
    return true;
  }
  kx_try_alloc("Error allocating output file name. Not enough memory?", [&] {
    path_ = path;
    temp_ = path_ + ".tmp-XXXXXX";
  });
  const int fd = mkstemp(temp_.data());
  if (fd < 0) {
    temp_.clear();
    return false;
  }
  register_temp(temp_);
  fchmod(fd, exists ? (status.st_mode & 07777) : new_file_mode());
  file_ = kx_file(fdopen(fd, "w"));
  if (file_ == nullptr) {
    close(fd);
    discard_temp(temp_);
    temp_.clear();
    return false;
  }
  return true;
}

bool output_file::finish() {
  if (file_ == nullptr) return false;
  const bool write_failed = std::fflush(file_.get()) != 0 || std::ferror(file_.get()) != 0;
  if (append_fd_ >= 0) {
    // The gathered bytes are complete once their stream is closed.
    const bool gathered = std::fclose(file_.release()) == 0 && !write_failed;
    bool ok = gathered && write_all(append_fd_, gathered_, gathered_size_);
    if (ok && active_batch != nullptr) {
      // The batch flushes it with its other files.
      const int fd = dup(append_fd_);
      ok = fd >= 0;
      if (ok) {
        kx_try_alloc("Error allocating output file name. Not enough memory?", [&] {
          active_batch->appends_.push_back({fd, append_length_, path_});
        });
      }
    } else if (ok) {
      ok = fdatasync(append_fd_) == 0;
    }
    // A part of the append is no part of the file.
    if (!ok && ftruncate(append_fd_, static_cast<off_t>(append_length_)) != 0) ok = false;
    drop_append();
    return ok;
  }
  const int fd = fileno(file_.get());
  // The data reach the disk before the name does, so that a machine crash
  // cannot leave an empty file under the target's name. In a batch, the
  // batch flushes all its files at once.
  int kept = -1;
  bool sync_failed = false;
  if (!temp_.empty() && !write_failed) {
    if (active_batch != nullptr) {
      kept = dup(fd);
      sync_failed = kept < 0;
    } else {
      sync_failed = fdatasync(fd) != 0;
    }
  }
  const bool close_failed = std::fclose(file_.release()) != 0;
  if (temp_.empty()) return !write_failed && !close_failed;
  std::string temp = std::move(temp_);
  temp_.clear();
  if (write_failed || sync_failed || close_failed) {
    if (kept >= 0) close(kept);
    discard_temp(temp);
    return false;
  }
  if (active_batch != nullptr) {
    kx_try_alloc("Error allocating output file name. Not enough memory?", [&] {
      active_batch->pending_.push_back({std::move(temp), path_, kept});
    });
    return true;
  }
  if (std::rename(temp.c_str(), path_.c_str()) != 0) {
    discard_temp(temp);
    return false;
  }
  // The directory is not flushed here: until it is, a machine crash can
  // only bring back the earlier file under this name, whole, since the data
  // reached the disk before the rename. A batch with a journal flushes it
  // after its renames.
  forget_temp(temp);
  return true;
}

void output_sync_directory_of(const std::string& path) {
  const std::string dir = kx_try_alloc("Error allocating output file name. Not enough memory?",
                                       [&] { return directory_of(path); });
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

namespace {

constexpr char kJournalHeader[] = "korvex journal 1\n";
constexpr char kJournalEnd[] = "end\n";

}  // namespace

output_batch::output_batch(std::string journal_path) : journal_(std::move(journal_path)) {
  KX_CHECK(active_batch == nullptr);
  active_batch = this;
}

output_batch::~output_batch() {
  if (active_batch == this) active_batch = nullptr;
  for (const pending_file& f : pending_) {
    if (f.fd >= 0) close(f.fd);
    discard_temp(f.temp);
  }
  // An append of a batch that was not committed is taken back.
  for (const pending_append& a : appends_) {
    if (ftruncate(a.fd, static_cast<off_t>(a.length)) != 0) {
      // Nothing more can be done for it.
    }
    close(a.fd);
  }
}

bool output_batch::write_journal() {
  // The header, then each rename as the temporary name and the target name,
  // each ended by a NUL byte, then the end mark: a journal without it was
  // never renamed into place. A file in the journal's directory is named
  // by its name alone, any other by its absolute path, so that the next
  // run can finish the journal from any working directory.
  std::string text = kJournalHeader;
  const std::string dir = directory_of(journal_);
  const auto entry = [&](const std::string& path) {
    if (directory_of(path) == dir) {
      text += name_of(path);
    } else {
      char resolved[PATH_MAX];
      if (realpath(directory_of(path).c_str(), resolved) == nullptr) return false;
      text += resolved;
      if (text.back() != '/') text += '/';
      text += name_of(path);
    }
    text += '\0';
    return true;
  };
  for (const pending_file& f : pending_) {
    if (!entry(f.temp) || !entry(f.target)) return false;
  }
  text += kJournalEnd;
  std::string temp = journal_ + ".tmp-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  register_temp(temp);
  const bool written = write_all(fd, text.data(), text.size()) && fdatasync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || std::rename(temp.c_str(), journal_.c_str()) != 0) {
    discard_temp(temp);
    return false;
  }
  forget_temp(temp);
  output_sync_directory_of(journal_);
  return true;
}

bool output_batch::flush_all() {
  // Writing starts for every file before the first wait, so that one
  // commit of the file system's journal covers them all.
  for (const pending_file& f : pending_) sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  for (const pending_append& a : appends_) sync_file_range(a.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  for (pending_file& f : pending_) {
    const bool synced = fdatasync(f.fd) == 0;
    close(f.fd);
    f.fd = -1;
    if (!synced) {
      failed_ = f.target;
      return false;
    }
  }
  for (const pending_append& a : appends_) {
    if (fdatasync(a.fd) != 0) {
      failed_ = a.path;
      return false;
    }
  }
  for (const pending_append& a : appends_) close(a.fd);
  appends_.clear();
  return true;
}

bool output_batch::commit() {
  active_batch = nullptr;
  const char* const alloc = "Error allocating output file name. Not enough memory?";
  if (!kx_try_alloc(alloc, [&] { return flush_all(); })) return false;
  if (pending_.empty()) return true;
  const bool journal = !journal_.empty();
  if (journal && !kx_try_alloc(alloc, [&] { return write_journal(); })) {
    kx_try_alloc(alloc, [&] { failed_ = journal_; });
    return false;
  }
  bool ok = true;
  size_t done = 0;
  for (; done < pending_.size(); ++done) {
    const pending_file& f = pending_[done];
    if (std::rename(f.temp.c_str(), f.target.c_str()) != 0) {
      kx_try_alloc(alloc, [&] { failed_ = f.target; });
      ok = false;
      break;
    }
    forget_temp(f.temp);
  }
  if (journal) {
    output_sync_directory_of(journal_);
    if (ok) {
      unlink(journal_.c_str());
    } else {
      // The journal stays, so that the next run into this place finishes
      // the renames; the temporary files it names must stay for that.
      for (size_t k = done; k < pending_.size(); ++k) forget_temp(pending_[k].temp);
      done = pending_.size();
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
  return ok;
}

int output_journal_finish(const char* journal_path, std::string& reason) {
  kx_file f = kx_open(journal_path, "r");
  if (f == nullptr) {
    if (errno == ENOENT) return 0;
    reason = std::strerror(errno);
    return -1;
  }
  // A journal holds a few names; more than this is no journal.
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;) {
    text.append(buffer, n);
    if (text.size() > (std::size_t{1} << 20)) break;
  }
  if (std::ferror(f.get())) {
    reason = std::strerror(errno);
    return -1;
  }
  f.reset();
  const std::size_t header = std::strlen(kJournalHeader);
  const std::size_t end = std::strlen(kJournalEnd);
  if (text.size() < header + end || text.compare(0, header, kJournalHeader) != 0 ||
      text.compare(text.size() - end, end, kJournalEnd) != 0) {
    reason = "it is not a journal of korvex's final files";
    return -1;
  }
  std::vector<std::string> names;
  for (std::size_t at = header; at < text.size() - end;) {
    const std::size_t nul = text.find('\0', at);
    // A name alone, or an absolute path.
    if (nul == std::string::npos || nul == at || (text[at] != '/' && text.find('/', at) < nul)) {
      reason = "it is not a journal of korvex's final files";
      return -1;
    }
    names.push_back(text.substr(at, nul - at));
    at = nul + 1;
  }
  if (names.size() % 2 != 0) {
    reason = "it is not a journal of korvex's final files";
    return -1;
  }
  const std::string dir = directory_of(journal_path);
  const auto path_of = [&](const std::string& name) {
    return name[0] == '/' ? name : dir + "/" + name;
  };
  for (std::size_t k = 0; k < names.size(); k += 2) {
    const std::string temp = path_of(names[k]);
    const std::string target = path_of(names[k + 1]);
    // A temporary file that is gone was renamed before the process ended.
    if (std::rename(temp.c_str(), target.c_str()) != 0 && errno != ENOENT) {
      reason = "renaming " + temp + ": " + std::strerror(errno);
      return -1;
    }
  }
  output_sync_directory_of(journal_path);
  unlink(journal_path);
  output_sync_directory_of(journal_path);
  return 1;
}

bool output_is_temporary_of(const std::string& name, const std::string& target) {
  const std::size_t tail = std::strlen(".tmp-XXXXXX");
  return name.size() == target.size() + tail && name.compare(0, target.size(), target) == 0 &&
         name.compare(target.size(), 5, ".tmp-") == 0;
}

void output_open_or_quit(output_file& out, const char* writer, const char* path, const char* mode) {
  if (!out.open(path, mode)) {
    kx_error("%s: Couldn't open file: %s", writer, path);
    kx_quit(1);
  }
}

void output_finish_or_quit(output_file& out, const char* writer, const char* path) {
  if (!out.finish()) {
    kx_error("%s: Couldn't write file: %s", writer, path);
    kx_quit(1);
  }
}

bool output_location_ok(const char* prefix, size_t longest_suffix) {
  std::string probe;
  kx_try_alloc("Error allocating output file name. Not enough memory?", [&] {
    probe = prefix;
    probe += ".probe-";
    // As long as the longest temporary name the run will create.
    const size_t tail = longest_suffix + std::strlen(".tmp-XXXXXX");
    const size_t have = std::strlen(".probe-") + 6;
    if (tail > have) probe.append(tail - have, 'x');
    probe += "XXXXXX";
  });
  const int fd = mkstemp(probe.data());
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

namespace {

// The lock file's path, kept in a fixed buffer so that a signal handler can
// remove it without touching the heap.
char lock_path[4096];
int lock_fd = -1;

void release_lock_at_exit() { output_lock_abandon(); }

}  // namespace

int output_lock_take(const char* prefix) {
  if (std::snprintf(lock_path, sizeof lock_path, "%s.lock", prefix) >=
      static_cast<int>(sizeof lock_path)) {
    lock_path[0] = '\0';
    errno = ENAMETOOLONG;
    return -1;
  }
  for (;;) {
    const int fd = ::open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      lock_path[0] = '\0';
      return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      close(fd);
      lock_path[0] = '\0';
      if (e == EWOULDBLOCK) return 0;
      errno = e;
      return -1;
    }
    // The holder before us may have removed the file between our open and
    // our lock; then the lock is on a file nobody else will see: retry.
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) == 0 && stat(lock_path, &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      lock_fd = fd;
      static std::once_flag once;
      std::call_once(once, [] { std::atexit(release_lock_at_exit); });
      return 1;
    }
    close(fd);
  }
}

void output_lock_release() {
  output_lock_abandon();
  if (lock_fd >= 0) close(lock_fd);
  lock_fd = -1;
}

void output_lock_abandon() {
  // Removed while still locked, so that no other run can take the old file.
  if (lock_fd >= 0 && lock_path[0] != '\0') unlink(lock_path);
  lock_path[0] = '\0';
}

namespace {

int stdout_error = 0;  ///< errno of the first failed write, or -1 when unknown
bool stdout_failed = false;

void note_stdout_failure(int error) {
  if (stdout_failed) return;
  stdout_failed = true;
  stdout_error = error;
  // Later output goes nowhere, so the run finishes quietly.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  std::clearerr(stdout);
}

}  // namespace

void stdout_guard_start() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
    if (fd == STDOUT_FILENO) note_stdout_failure(EBADF);
  }
}

bool stdout_guard_check() {
  if (!stdout_failed && std::ferror(stdout) != 0) {
    // The stream keeps no error code. errno still holds the failed write's
    // code unless a later call failed too (a missing file's status, say),
    // so only the codes a write to standard output gives are believed.
    const int e = errno;
    const bool write_error = e == EPIPE || e == ENOSPC || e == EIO || e == EFBIG || e == EDQUOT ||
                             e == EBADF || e == EINVAL;
    note_stdout_failure(write_error ? e : -1);
  }
  return !stdout_failed;
}

bool stdout_guard_finish() {
  if (!stdout_failed && std::fflush(stdout) != 0) note_stdout_failure(errno != 0 ? errno : -1);
  stdout_guard_check();
  if (!stdout_failed) return true;
  if (stdout_error > 0) {
    kx_error("Error writing standard output: %s", std::strerror(stdout_error));
  } else {
    kx_error("Error writing standard output.");
  }
  return false;
}

}  // namespace kx
