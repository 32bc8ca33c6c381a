// The progress line that a run keeps on standard error when it is a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

// Runs korvex with standard error on a pseudo-terminal and standard output in
// a file; returns what the terminal received.
std::string run_on_terminal(const std::vector<std::string>& args, const std::string& out_path,
                            int* status) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
  const std::string slave_name = ptsname(master);
  std::vector<std::string> store = {KORVEX_BIN};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (slave < 0 || out < 0) _exit(126);
    dup2(out, 1);
    dup2(slave, 2);
    close(master);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      seen.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed the terminal
    }
  }
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return seen;
}

}  // namespace

TEST(Progress, TerminalGetsOneUpdatingLineClearedBeforeTheEnd) {
  temp_dir dir;
  std::string net;
  for (int k = 0; k < 12; ++k) {
    net += std::to_string(k) + " " + std::to_string(k + 5) + " v" + std::to_string(k) + " v" +
           std::to_string((k * 5 + 1) % 12) + "\n";
  }
  const std::string g = dir.write("g.txt", net);
  const std::string out = dir.file("stdout");
  int status = -1;
  const std::string tty = run_on_terminal(
      {"-G", g, "-H", g, "-o", dir.file("run"), "-m", "EC", "-p", "10", "-n", "40", "-f", "4"}, out,
      &status);
  ASSERT_EQ(status, 0) << tty;
  // The final generation is always shown, and the line is cleared at the end
  // so that nothing of it stays on the terminal.
  EXPECT_NE(tty.find("generation 40/40  best "), std::string::npos) << tty;
  EXPECT_NE(tty.find(" s left"), std::string::npos) << tty;
  ASSERT_GE(tty.size(), 4u);
  EXPECT_EQ(tty.substr(tty.size() - 4), "\r\033[K") << tty;
  EXPECT_EQ(tty.find('\n'), std::string::npos) << "the progress line never ends a line";

  // Standard output is what a run without a terminal writes.
  const std::string stdout_text = read_file(out);
  EXPECT_NE(stdout_text.find("generation 40\nscore "), std::string::npos);
  EXPECT_EQ(stdout_text.find("\033"), std::string::npos);
}

TEST(Progress, NothingExtraWhenStandardErrorIsNotATerminal) {
  temp_dir dir;
  const std::string g = dir.write("g.txt", "0 1 a b\n1 2 b c\n2 3 c a\n");
  const cli_result r = run_korvex(
      {"-G", g, "-H", g, "-o", dir.file("run"), "-m", "S3", "-p", "4", "-n", "30", "-f", "3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}
