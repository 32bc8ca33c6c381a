/*
 * Turns the library's fatal exits into fuzz_quit exceptions and keeps one scratch directory per
 * process, whose path fuzz_setup must record before fuzz_write builds file paths on it.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "base/errors.h"

using namespace kx;

namespace {

[[noreturn]] void throw_quit(int status) { throw fuzz_quit{status}; }

std::string& scratch() {
  static std::string dir;
  return dir;
}

void remove_scratch() {
  std::error_code ec;
  if (!scratch().empty()) std::filesystem::remove_all(scratch(), ec);
}

}  // namespace

void fuzz_setup() {
  if (!scratch().empty()) return;
  kx_set_quit_handler(throw_quit);
  // Progress lines of the readers are of no interest here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  std::string pattern = (std::filesystem::temp_directory_path() / "korvex-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch() = pattern;
  // Registered after scratch() has built its static string, so at exit the removal runs before
  // that string is destroyed.
  std::atexit(remove_scratch);
}

const std::string& fuzz_dir() { return scratch(); }

std::string fuzz_write(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = scratch() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  // Empty input skips the write but still leaves an empty file.
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
  return path;
}

std::string fuzz_write(const std::string& name, const std::string& text) {
  return fuzz_write(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
