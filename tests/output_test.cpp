// The JSON writer and the output files: values escaped and formatted as
// JSON needs, and files that appear whole or not at all.
#include "base/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>

#include "base/json.h"
#include "test_support.h"

using namespace kx;

namespace {

namespace fs = std::filesystem;

std::string json_of(std::string_view text) {
  std::string out;
  json_string(out, text);
  return out;
}

std::string number_of(double value) {
  std::string out;
  json_number(out, value);
  return out;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

bool write_whole(const std::string& path, const char* mode, const std::string& text) {
  output_file out;
  if (!out.open(path.c_str(), mode)) return false;
  std::fputs(text.c_str(), out.get());
  return out.finish();
}

}  // namespace

TEST(Json, StringsAreEscapedAndAlwaysValid) {
  struct row {
    const char* name;
    std::string text;
    std::string json;
  };
  const row rows[] = {
      {"plain", "korvex", "\"korvex\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
      {"other control bytes", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"NUL byte", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"valid UTF-8 kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82\""},
      {"lone continuation byte", "a\x80z", "\"a\\u0080z\""},
      {"truncated sequence at the end", "a\xe2\x82", "\"a\\u00e2\\u0082\""},
      {"overlong form", "\xc0\xaf", "\"\\u00c0\\u00af\""},
      {"surrogate half", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
      {"byte 0xff", "\xff", "\"\\u00ff\""},
  };
  for (const row& r : rows) EXPECT_EQ(json_of(r.text), r.json) << r.name;
}

TEST(Json, NumbersRoundTripSinglePrecisionAndNonFiniteIsNull) {
  for (const float f : {0.1f, 1.0f / 3.0f, 0.00121713383f, 3.4028235e38f, 1.4e-45f, -2.5f}) {
    const std::string text = number_of(static_cast<double>(f));
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
  }
  EXPECT_EQ(number_of(0.0), "0");
  EXPECT_EQ(number_of(std::nan("")), "null");
  EXPECT_EQ(number_of(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(number_of(-std::numeric_limits<double>::infinity()), "null");
  std::string out;
  json_unsigned(out, 18446744073709551615ull);
  out += ' ';
  json_integer(out, -2147483648LL);
  out += ' ';
  json_integer(out, 2147483647);
  out += ' ';
  json_bool(out, false);
  json_key(out, "k");
  EXPECT_EQ(out, "18446744073709551615 -2147483648 2147483647 false, \"k\": ");
}

TEST(OutputFile, WholeOrNotAtAll) {
  temp_dir dir;
  const std::string path = dir.file("f.txt");
  // Nothing under the target's name until the file is finished.
  {
    output_file out;
    ASSERT_TRUE(out.open(path.c_str(), "w"));
    std::fputs("first\n", out.get());
    std::fflush(out.get());
    EXPECT_FALSE(file_present(path));
    ASSERT_TRUE(out.finish());
  }
  EXPECT_EQ(read_file(path), "first\n");
  // Append: the old bytes, then the new, appearing at once.
  ASSERT_TRUE(write_whole(path, "a", "second\n"));
  EXPECT_EQ(read_file(path), "first\nsecond\n");
  // An output dropped before it is finished leaves the old file and no
  // temporary file.
  {
    output_file out;
    ASSERT_TRUE(out.open(path.c_str(), "w"));
    std::fputs("lost\n", out.get());
  }
  EXPECT_EQ(read_file(path), "first\nsecond\n");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f.txt"});
  // A new file gets the usual mode; a replaced one keeps its own.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(write_whole(path, "w", "third\n"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A directory in the way, or a missing directory, cannot be opened.
  fs::create_directory(dir.file("d"));
  output_file in_the_way;
  EXPECT_FALSE(in_the_way.open(dir.file("d").c_str(), "w"));
  output_file nowhere;
  EXPECT_FALSE(nowhere.open(dir.file("none/x.txt").c_str(), "w"));
}

TEST(OutputFile, DevicesAreWrittenInPlaceAndTheirFailureReported) {
  if (!file_present("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Renaming over /dev/full would replace the device: it is written through.
  EXPECT_FALSE(write_whole("/dev/full", "w", std::string(100000, 'x')));
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(write_whole("/dev/null", "w", "gone\n"));
  EXPECT_TRUE(S_ISCHR((stat("/dev/null", &st), st.st_mode)));
}

TEST(OutputBatch, FilesAppearTogetherOnCommit) {
  temp_dir dir;
  const std::string a = dir.file("a.txt");
  const std::string b = dir.file("b.txt");
  ASSERT_TRUE(write_whole(a, "w", "old a\n"));
  {
    output_batch batch(dir.file("x.journal"));
    ASSERT_TRUE(write_whole(a, "w", "new a\n"));
    ASSERT_TRUE(write_whole(b, "w", "new b\n"));
    EXPECT_EQ(read_file(a), "old a\n");
    EXPECT_FALSE(file_present(b));
    ASSERT_TRUE(batch.commit());
  }
  EXPECT_EQ(read_file(a), "new a\n");
  EXPECT_EQ(read_file(b), "new b\n");
  // A batch that is never committed changes nothing and leaves nothing:
  // an append made in it is taken back too.
  {
    output_batch batch(dir.file("x.journal"));
    ASSERT_TRUE(write_whole(a, "w", "never\n"));
    ASSERT_TRUE(write_whole(b, "a", "appended\n"));
    EXPECT_EQ(read_file(b), "new b\nappended\n");
  }
  EXPECT_EQ(read_file(a), "new a\n");
  EXPECT_EQ(read_file(b), "new b\n");
  // A committed one keeps its append; no journal stays behind.
  {
    output_batch batch(dir.file("x.journal"));
    ASSERT_TRUE(write_whole(b, "a", "kept\n"));
    ASSERT_TRUE(batch.commit());
  }
  EXPECT_EQ(read_file(b), "new b\nkept\n");
  ASSERT_TRUE(write_whole(b, "w", "new b\n"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.txt", "b.txt"}));
  // Outside a batch, files are renamed into place one by one again.
  ASSERT_TRUE(write_whole(b, "w", "later\n"));
  EXPECT_EQ(read_file(b), "later\n");
}

TEST(OutputLocation, ProbeAndLock) {
  temp_dir dir;
  EXPECT_TRUE(output_location_ok(dir.file("out").c_str(), 40));
  EXPECT_FALSE(output_location_ok(dir.file("none/out").c_str(), 40));
  // A prefix that fits alone but not with the longest suffix.
  EXPECT_TRUE(output_location_ok(dir.file(std::string(200, 'p')).c_str(), 10));
  EXPECT_FALSE(output_location_ok(dir.file(std::string(200, 'p')).c_str(), 60));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});

  const std::string prefix = dir.file("run");
  ASSERT_EQ(output_lock_take(prefix.c_str()), 1);
  EXPECT_TRUE(file_present(prefix + ".lock"));
  output_lock_release();
  EXPECT_FALSE(file_present(prefix + ".lock"));
  EXPECT_EQ(output_lock_take(dir.file("none/run").c_str()), -1);
}
