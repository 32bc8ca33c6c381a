// The progress line that a run keeps on standard error when it is a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "test_support.h"

TEST(Progress, TerminalGetsOneUpdatingLineClearedBeforeTheEnd) {
  temp_dir dir;
  std::string net;
  for (int k = 0; k < 12; ++k) {
    net += std::to_string(k) + " " + std::to_string(k + 5) + " v" + std::to_string(k) + " v" +
           std::to_string((k * 5 + 1) % 12) + "\n";
  }
  const std::string g = dir.write("g.txt", net);
  const std::string h = dir.write("h.txt", net);
  run_options on_terminal;
  on_terminal.stderr_on_terminal = true;
  const cli_result r = run_korvex(
      {"-G", g, "-H", h, "-o", dir.file("run"), "-m", "EC", "-p", "10", "-n", "40", "-f", "4"},
      on_terminal);
  const std::string& tty = r.err;
  ASSERT_EQ(r.status, 0) << tty;
  // The final generation is always shown, and the line is cleared at the end
  // so that nothing of it stays on the terminal.
  EXPECT_NE(tty.find("generation 40/40  best "), std::string::npos) << tty;
  EXPECT_NE(tty.find(" s left"), std::string::npos) << tty;
  ASSERT_GE(tty.size(), 4u);
  EXPECT_EQ(tty.substr(tty.size() - 4), "\r\033[K") << tty;
  EXPECT_EQ(tty.find('\n'), std::string::npos) << "the progress line never ends a line";

  // Standard output is what a run without a terminal writes.
  const std::string& stdout_text = r.out;
  EXPECT_NE(stdout_text.find("generation 40\nscore "), std::string::npos);
  EXPECT_EQ(stdout_text.find("\033"), std::string::npos);
}

TEST(Progress, NothingExtraWhenStandardErrorIsNotATerminal) {
  temp_dir dir;
  const std::string g = dir.write("g.txt", "0 1 a b\n1 2 b c\n2 3 c a\n");
  const std::string h = dir.write("h.txt", "0 1 a b\n1 2 b c\n2 3 c a\n");
  const cli_result r = run_korvex(
      {"-G", g, "-H", h, "-o", dir.file("run"), "-m", "S3", "-p", "4", "-n", "30", "-f", "3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}
