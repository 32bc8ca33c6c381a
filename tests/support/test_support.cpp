/*
 * Runs the program under test in a child process and gathers its status, output, timing and peak
 * memory, next to helpers for temporary files and generated input. A run starts the child with its
 * streams sent to files in a temporary directory, or standard error to a pseudo-terminal, then
 * polls it until it exits or times out. The captured files are read before the directory object
 * goes out of scope, because its destructor deletes them.
 */
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

/// A pseudo-terminal for the child's standard error: its master side (read
/// here, without blocking) and the name of its slave side.
struct pseudo_terminal {
  int master = -1;
  std::string slave;
};

pseudo_terminal open_terminal() {
  pseudo_terminal t;
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. The slave
  // side can be opened only after grantpt and unlockpt.
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  t.slave = ptsname(t.master);
  fcntl(t.master, F_SETFL, fcntl(t.master, F_GETFL) | O_NONBLOCK);
  return t;
}

/// Starts the program with `args` in a child: standard input empty, standard
/// output to `out_path`, standard error to `err_path` or the terminal.
pid_t start_child(const std::vector<std::string>& args, const run_options& options,
                  const std::string& out_path, const std::string& err_path,
                  const pseudo_terminal& terminal) {
  std::vector<std::string> argv_store;
  argv_store.push_back(KORVEX_BIN);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_store, which must not change before execv. Building both before
  // the fork leaves only system calls to the child.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  // The files are opened before chdir, so relative capture paths still refer to the parent's
  // directory.
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = options.stderr_on_terminal
                      ? open(terminal.slave.c_str(), O_RDWR | O_NOCTTY)
                      : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // _exit skips the exit handlers and stdio buffers copied from the parent, whose pending output
  // would otherwise appear twice. The parent sees 126 for a failed setup and 127 for a failed
  // execv as ordinary exit statuses.
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (terminal.master >= 0) close(terminal.master);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  execv(argv[0], argv.data());
  _exit(127);
}

/// Waits for the child, reading the terminal as it goes, sending the
/// signals asked for, and killing it at the timeout. True when it ended by
/// itself (its wait status in `wstatus`), false when it was killed.
bool watch_child(pid_t pid, const run_options& options, const std::string& out_path,
                 const std::string& err_path, const pseudo_terminal& terminal, std::string& seen,
                 int& wstatus, double& seconds_after_signal, long& max_rss_kib) {
  // Called on every poll, because a terminal buffers little and a child writing to a full one
  // would block. Reading stops at an error too, which includes having nothing to read yet.
  const auto drain_terminal = [&] {
    if (terminal.master < 0) return;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(terminal.master, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
    }
  };
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(options.timeout_seconds);
  auto signal_at = start + std::chrono::milliseconds(options.signal_after_ms);
  // No signal number means no signals; a second one is sent only when its delay is not negative.
  int signals_left = options.signal_number == 0 ? 0 : (options.second_signal_after_ms >= 0 ? 2 : 1);
  bool waiting_for_text = !options.signal_when_stdout_has.empty();
  std::chrono::steady_clock::time_point first_signal{};
  bool signalled = false;
  for (;;) {
    drain_terminal();
    struct rusage usage {};
    // The exit is checked before any signal is sent, so kill never goes to a process that has
    // already been reaped.
    if (wait4(pid, &wstatus, WNOHANG, &usage) == pid) {
      max_rss_kib = usage.ru_maxrss;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) {
      // SIGKILL cannot be caught, so the blocking wait ends and leaves no zombie. The time and
      // memory results keep the values the caller set.
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      return false;
    }
    if (signals_left > 0) {
      // The capture file is read afresh on each poll until the text appears, and the delay then
      // counts from that moment instead of from the start.
      if (waiting_for_text && read_file(options.signal_when_stderr_has ? err_path : out_path)
                                      .find(options.signal_when_stdout_has) != std::string::npos) {
        waiting_for_text = false;
        signal_at = now + std::chrono::milliseconds(options.signal_after_ms);
      }
      if (!waiting_for_text && now >= signal_at) {
        if (!signalled) first_signal = now;
        signalled = true;
        kill(pid, options.signal_number);
        --signals_left;
        // The second delay runs from the first signal: with delays of 100 and 50 ms they go out at
        // about 100 and 150 ms, give or take the polling interval.
        signal_at = now + std::chrono::milliseconds(std::max(options.second_signal_after_ms, 0));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (signalled) {
    seconds_after_signal =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - first_signal).count();
  }
  // Picks up what the child wrote between the last poll and its exit.
  drain_terminal();
  return true;
}

}  // namespace

cli_result run_korvex(const std::vector<std::string>& args, const run_options& options) {
  temp_dir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  const pseudo_terminal terminal = options.stderr_on_terminal ? open_terminal() : pseudo_terminal{};
  const pid_t pid = start_child(args, options, out_path, err_path, terminal);
  std::string seen;
  int wstatus = 0;
  double seconds_after_signal = -1.0;
  long max_rss_kib = -1;
  const bool ended = watch_child(pid, options, out_path, err_path, terminal, seen, wstatus,
                                 seconds_after_signal, max_rss_kib);
  if (terminal.master >= 0) close(terminal.master);
  cli_result result;
  // A timeout gives -2 and death by a signal 128 plus its number, so SIGINT (2) gives 130.
  if (!ended) {
    result.status = -2;
  } else if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);
  }
  result.seconds_after_signal = seconds_after_signal;
  result.max_rss_kib = max_rss_kib;
  result.out = read_file(out_path);
  result.err = options.stderr_on_terminal ? seen : read_file(err_path);
  return result;
}

cli_result run_korvex(const std::vector<std::string>& args, const std::string& cwd,
                      int timeout_seconds) {
  run_options options;
  options.cwd = cwd;
  options.timeout_seconds = timeout_seconds;
  return run_korvex(args, options);
}

std::string capture_stdout(const std::function<void()>& f) {
  temp_dir dir;
  const std::string path = dir.file("captured");
  // Text already buffered must go to the real output first, or it would land in the captured file.
  // Descriptor 1 is shared by the whole process, so other threads' output is captured as well.
  std::fflush(stdout);
  const int saved = dup(1);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (saved < 0 || file < 0) throw std::runtime_error("cannot capture standard output");
  dup2(file, 1);
  close(file);
  try {
    f();
  } catch (...) {
    // Output is restored before the exception leaves, so that later tests do not write into the
    // deleted file.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    throw;
  }
  // Flushed while descriptor 1 still leads to the file; after the switch back, the buffered text
  // would miss it.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return read_file(path);
}

temp_dir::temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "korvex-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  // Errors go into ec because a destructor must not throw.
  std::error_code ec;
  // Restore permissions that a test may have taken away, so removal works.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Rights are added before the iterator advances, so it can enter a directory that was closed
    // to the owner.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string temp_dir::write(const std::string& name, const std::string& contents) const {
  const std::string p = file(name);
  std::ofstream f(p, std::ios::binary);
  f << contents;
  return p;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file reads as empty, so a caller can poll one that the child has not created yet.
  if (!f) return "";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final newline adds no empty line, but blank lines within the text are kept: "a\n\nb\n" gives
  // "a", "", "b".
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool file_present(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string temporal_data_dir() {
  const std::string dir = std::string(KORVEX_SOURCE_DIR) + "/../shared/data/temporal";
  // An empty result tells the caller that the data is not there.
  return file_present(dir + "/README.md") ? dir : "";
}

std::string test_data(const std::string& name) {
  return std::string(KORVEX_TEST_DATA) + "/" + name;
}

std::string random_network_text(int vertices, int pairs, unsigned seed, bool edgeless) {
  std::mt19937 gen(seed);
  std::string text;
  for (int v = 0; v < vertices; ++v) {
    // The opening lines name every vertex in number order, joined in a ring or, when edgeless,
    // each paired with itself.
    text += "0 1 v" + std::to_string(v) + " v" + std::to_string(edgeless ? v : (v + 1) % vertices) +
            "\n";
  }
  if (edgeless) return text;
  for (int e = 0; e < pairs; ++e) {
    // Needs at least one vertex, as the remainder by 0 is undefined. Both draws may give the same
    // vertex.
    const auto a = gen() % static_cast<unsigned>(vertices);
    const auto b = gen() % static_cast<unsigned>(vertices);
    // The limit is drawn anew on each pass: the first always runs, the second has odds of about 2
    // in 3, a third then 1 in 3, and a fourth cannot happen. The same seed repeats the same text.
    for (unsigned k = 0; k <= gen() % 3; ++k) {
      const unsigned t = gen() % 100;
      text += std::to_string(t) + " " + std::to_string(t + 1 + gen() % 10) + " v" +
              std::to_string(a) + " v" + std::to_string(b) + "\n";
    }
  }
  return text;
}
