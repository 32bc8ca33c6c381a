// Output files: temporary names renamed into place, batches, the location
// probe, the prefix lock and the standard output guard.
#include "base/output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Copies every byte of `from` to `to`; false on a read error.
bool copy_stream(std::FILE* from, std::FILE* to) {
  char buffer[65536];
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, from);
    if (n > 0 && std::fwrite(buffer, 1, n, to) != n) return false;
    if (n < sizeof buffer) return std::ferror(from) == 0;
  }
}

output_batch* active_batch = nullptr;

}  // namespace

output_file::~output_file() {
  if (!temp_.empty()) {
    file_.reset();
    discard_temp(temp_);
  }
}

bool output_file::open(const char* path, const char* mode) {
  file_.reset();
  if (!temp_.empty()) discard_temp(temp_);
  temp_.clear();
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
  if (append && exists) {
    kx_file old = kx_open(path, "r");
    if (old == nullptr || !copy_stream(old.get(), file_.get())) {
      file_.reset();
      discard_temp(temp_);
      temp_.clear();
      return false;
    }
  }
  return true;
}

bool output_file::finish() {
  if (file_ == nullptr) return false;
  const bool write_failed = std::fflush(file_.get()) != 0 || std::ferror(file_.get()) != 0;
  const bool close_failed = std::fclose(file_.release()) != 0;
  if (temp_.empty()) return !write_failed && !close_failed;
  std::string temp = std::move(temp_);
  temp_.clear();
  if (write_failed || close_failed) {
    discard_temp(temp);
    return false;
  }
  if (active_batch != nullptr) {
    kx_try_alloc("Error allocating output file name. Not enough memory?",
                 [&] { active_batch->pending_.emplace_back(std::move(temp), path_); });
    return true;
  }
  if (std::rename(temp.c_str(), path_.c_str()) != 0) {
    discard_temp(temp);
    return false;
  }
  forget_temp(temp);
  return true;
}

output_batch::output_batch() {
  KX_CHECK(active_batch == nullptr);
  active_batch = this;
}

output_batch::~output_batch() {
  if (active_batch == this) active_batch = nullptr;
  for (const auto& [temp, target] : pending_) discard_temp(temp);
}

bool output_batch::commit() {
  active_batch = nullptr;
  size_t done = 0;
  bool ok = true;
  for (; done < pending_.size(); ++done) {
    const std::string& temp = pending_[done].first;
    const std::string& target = pending_[done].second;
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
      kx_try_alloc("Error allocating output file name. Not enough memory?",
                   [&] { failed_ = target; });
      ok = false;
      break;
    }
    forget_temp(temp);
  }
  // What is left (after a failed rename) is removed by the destructor.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
  return ok;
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
