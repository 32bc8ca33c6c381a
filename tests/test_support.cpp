/*
 * Runs the built program as a child process and gives tests throwaway directories and small file
 * readers. A run sends the child's output to two files in its own temp_dir, polls until the child
 * ends or the deadline passes, then reads both files back before that directory is removed. Calls
 * share no state, since each one has its own capture directory.
 */
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

cli_result run_korvex(const std::vector<std::string>& args, const std::string& cwd,
                      int timeout_seconds) {
  temp_dir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  std::vector<std::string> argv_store;
  argv_store.push_back(KORVEX_BIN);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_store, which must not change or grow before execv
  // reads them; the closing null ends the list.
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The capture files are opened before chdir, so their paths resolve against the caller's
    // directory. Failures leave through _exit, which skips the exit handlers and buffered output
    // copied from the test process.
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  cli_result result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int wstatus = 0;
  for (;;) {
    // The child is polled before the clock is checked, so one that has already ended is reported
    // normally even past the deadline.
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Waiting after the kill reaps the child and ensures it writes nothing more before the files
      // are read.
      waitpid(pid, &wstatus, 0);
      result.status = -2;
      result.out = read_file(out_path);
      result.err = read_file(err_path);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

temp_dir::temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "korvex-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's inside pattern, so it now holds the real path.
  path_ = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // Restore permissions that a test may have taken away, so removal works.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // A directory gets its permissions back before increment tries to enter it. Errors go to ec
    // because a destructor must not throw.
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
  if (!f) return "";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final line break adds no empty line: "a\n\nb\n" gives "a", "" and "b". A '\r' before the
  // break stays.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool file_present(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string temporal_data_dir() {
  const std::string dir = std::string(KORVEX_SOURCE_DIR) + "/../shared/data/temporal";
  return file_present(dir + "/README.md") ? dir : "";
}

std::string test_data(const std::string& name) {
  return std::string(KORVEX_TEST_DATA) + "/" + name;
}
