// Helpers shared by the tests: running the built program, temporary
// directories and files, and the location of the real data sets.
#pragma once

#include <functional>
#include <string>
#include <vector>

/// What one run of the program produced.
struct cli_result {
  std::string out;  ///< everything written to standard output
  std::string err;  ///< everything written to standard error
  int status = -1;  ///< exit status, or 128 + signal number when killed
  /// Seconds from the first signal sent (run_options) to the end of the
  /// process, or -1 when none was sent.
  double seconds_after_signal = -1.0;
  /// The process's own peak resident size in KiB (ru_maxrss from wait4),
  /// or -1 when it was killed at the timeout. Linux counts in it what the
  /// forked copy of the test process held before exec, so a test that
  /// compares it keeps its own process small.
  long max_rss_kib = -1;
};

/// How to run the program.
struct run_options {
  std::string cwd;            ///< working directory (the current one when empty)
  int timeout_seconds = 120;  ///< then the program is killed and the status is -2
  /// Standard error on a pseudo-terminal instead of a file; `err` then holds
  /// what the terminal received.
  bool stderr_on_terminal = false;
  /// Sends `signal_number` once after `signal_after_ms` milliseconds (and a
  /// second time after `second_signal_after_ms` more, when that is >= 0).
  int signal_number = 0;
  int signal_after_ms = 0;
  int second_signal_after_ms = -1;
  /// When not empty: the signal goes `signal_after_ms` after standard
  /// output (or, with `signal_when_stderr_has`, standard error) first
  /// contains this text, instead of after the start.
  std::string signal_when_stdout_has;
  bool signal_when_stderr_has = false;
};

/// Runs the built korvex with `args` (argv[0] is added), with standard input
/// empty. The one fork/exec helper of the tests.
cli_result run_korvex(const std::vector<std::string>& args, const run_options& options);
/// The same with the working directory `cwd` and a timeout.
cli_result run_korvex(const std::vector<std::string>& args, const std::string& cwd = "",
                      int timeout_seconds = 120);

/// Runs `f` and returns what it wrote to standard output (the C stream and
/// file descriptor 1).
std::string capture_stdout(const std::function<void()>& f);

/// A fresh empty directory under the system's temporary directory, removed
/// with everything in it when the object goes.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  /// Writes `contents` to the file `name` inside the directory; returns its path.
  std::string write(const std::string& name, const std::string& contents) const;
  /// The path of `name` inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// The whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string& path);
/// The lines of `text`, without their line breaks.
std::vector<std::string> lines_of(const std::string& text);
/// Whether a file exists.
bool file_present(const std::string& path);

/// The directory of the real temporal data sets beside the repository, or ""
/// when it is absent (tests that need it skip).
std::string temporal_data_dir();
/// A deterministic network file text: every vertex v<k> appears (on a line
/// with v<k+1>, or alone in a self-contact when `edgeless`), then `pairs`
/// random pairs with one to three intervals each, drawn from `seed`.
std::string random_network_text(int vertices, int pairs, unsigned seed, bool edgeless);
/// Path of the small awkward fixtures under tests/data.
std::string test_data(const std::string& name);
