// Helpers shared by the tests: running the built program, temporary
// directories and files, and the location of the real data sets.
#pragma once

#include <string>
#include <vector>

/// What one run of the program produced.
struct cli_result {
  std::string out;  ///< everything written to standard output
  std::string err;  ///< everything written to standard error
  int status = -1;  ///< exit status, or 128 + signal number when killed
};

/// Runs the built korvex with `args` (argv[0] is added), with standard input
/// empty, inside directory `cwd` (the current one when empty). Gives up and
/// kills the program after `timeout_seconds`, reporting status -2.
cli_result run_korvex(const std::vector<std::string>& args, const std::string& cwd = "",
                      int timeout_seconds = 120);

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
/// Path of the small awkward fixtures under tests/data.
std::string test_data(const std::string& name);
