// Text and file helpers, the shared random generator and zeroed arrays.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/output.h"
#include "base/random.h"
#include "base/text.h"
#include "base/zeroed.h"
#include "test_support.h"

using namespace kx;

namespace {

// A read-only stream over `contents` (which may hold NUL bytes).
struct memory_file {
  // The stream reads straight from the member data, not from the argument, so a temporary string
  // may be passed. The destructor closes the stream before data is destroyed.
  explicit memory_file(const std::string& contents) : data(contents) {
    file = fmemopen(data.data(), data.size(), "r");
  }
  ~memory_file() {
    if (file != nullptr) std::fclose(file);
  }
  // A copy would close the same FILE twice, and its stream would still read the other object's
  // buffer.
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  std::string data;
  std::FILE* file = nullptr;
};

std::vector<std::string> all_lines(const std::string& contents) {
  memory_file mf(contents);
  std::vector<std::string> lines;
  // The starting text shows that the reader clears line at end of file, even when the input is
  // empty and no line was ever read.
  std::string line = "stale";
  while (kx_read_line(mf.file, line, input_place{"Test", "memory", 0})) lines.push_back(line);
  EXPECT_TRUE(line.empty()) << "nothing read at end of file";
  return lines;
}

}  // namespace

TEST(TrimWhitespace, CutsBothEndsInPlaceAndWritesOnlyTheTerminator) {
  struct trim_case {
    std::string text;
    std::string expected;
    size_t offset;  // where the result starts inside the argument
  };
  const trim_case cases[] = {
      {"  abc \n", "abc", 2},
      {"abc", "abc", 0},
      {"\v\f\tx y\r\n", "x y", 3},
      {"", "", 0},
      {"\t\n", "", 2},  // all white space: empty text at the end, nothing written
      // Bytes of 128 and above are never white space (no sign-extension).
      {"\xa0"
       "a\x85",
       "\xa0"
       "a\x85",
       0},
      {" \xff ", "\xff", 1},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.text.begin(), c.text.end());
    buffer.push_back('\0');
    buffer.push_back('#');  // must never be touched
    // Trimming works in place, so the comparison needs a copy taken first. For "  abc \n" the
    // result starts at 2 and keeps 3 bytes: byte 5, a blank, becomes the terminator, while the
    // '\n' at 6 and the '#' at 8 stay as they were.
    const std::vector<char> before = buffer;
    char* result = trimwhitespace(buffer.data());
    EXPECT_EQ(std::string(result), c.expected) << "text: " << c.text;
    EXPECT_EQ(result - buffer.data(), static_cast<std::ptrdiff_t>(c.offset)) << "text: " << c.text;
    // Only the byte right after the kept text may change.
    for (size_t i = 0; i < buffer.size(); ++i) {
      // When nothing is cut from the end, this index is that of the terminator already there, so
      // the check also holds for "abc" and for empty text.
      if (i == c.offset + c.expected.size()) {
        EXPECT_EQ(buffer[i], '\0');
      } else {
        EXPECT_EQ(buffer[i], before[i]) << "byte " << i << " of: " << c.text;
      }
    }
  }
}

TEST(KxReadLine, ReturnsWholePhysicalLinesWithBreaksAndNulBytes) {
  const std::string long_line(100000, 'q');
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would stop at "a".
  const std::string with_nul("a\0b\n", 4);
  const auto lines = all_lines(long_line + "\n" + "\n" + with_nul + "x\r\n" + "last");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], long_line + "\n");
  EXPECT_EQ(lines[1], "\n");
  EXPECT_EQ(lines[2], with_nul);
  EXPECT_EQ(lines[3], "x\r\n");
  EXPECT_EQ(lines[4], "last");  // no final line break
  EXPECT_TRUE(all_lines("").empty());
}

// A null result means either a blank line or the end of the file, so it can't serve as an end
// test: here "tail" is still read after the null for the white-space line. Asking again at the end
// must go on giving null.
TEST(ReadLine, WholeLinesTrimmedAtTheEndAndNullForBlankOrEof) {
  const std::string long_line = "  " + std::string(5000, 'z') + "y";
  memory_file mf(long_line + " \t\r\n" + "   \t\n" + "tail");
  auto first = read_line(mf.file);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first.get()), long_line);  // leading blanks kept
  EXPECT_EQ(read_line(mf.file), nullptr);          // white space only
  auto last = read_line(mf.file);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::string(last.get()), "tail");
  EXPECT_EQ(read_line(mf.file), nullptr);  // end of file
  EXPECT_EQ(read_line(mf.file), nullptr);
}

TEST(ReadLine, LineWithNulEndsThere) {
  // Seven bytes, with the NUL at index 3. The blank before it is trimmed as though the line ended
  // there, and "cd" is consumed but not visible in the result.
  memory_file mf(std::string("ab \0cd\n", 7));
  auto line = read_line(mf.file);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line.get(), "ab");
}

TEST(FileStatus, IsDirAndFileExists) {
  temp_dir dir;
  const std::string file = dir.write("f.txt", "x");
  const std::string missing = dir.file("missing");
  // is_dir has three answers: 1 for a directory, 0 for something else that exists, and -1 for a
  // missing path. Used as a plain condition, it would take a missing path for a directory.
  EXPECT_EQ(is_dir(dir.path().c_str()), 1);
  EXPECT_EQ(is_dir(file.c_str()), 0);
  EXPECT_EQ(is_dir(missing.c_str()), -1);
  EXPECT_EQ(file_exists(file.c_str()), 1);
  EXPECT_EQ(file_exists(missing.c_str()), 0);
}

TEST(KxRand, SameSequenceAsStdRandAndSharedAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 5000;
  std::srand(12345u);
  // All 20000 expected values are drawn before kx_srand is called, so the comparison holds even if
  // both generators share one state.
  std::vector<int> expected(kThreads * kDraws);
  for (int& x : expected) x = std::rand();

  kx_srand(12345u);
  EXPECT_EQ(kx_rand(), expected[0]);
  EXPECT_EQ(kx_rand(), expected[1]);

  // Draws from several threads come from one sequence: together they are
  // exactly its next kThreads * kDraws values.
  kx_srand(12345u);
  // The outer vector has its full size before the threads start, and each thread appends only to
  // its own element, so the draws need no lock here.
  std::vector<std::vector<int>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(kx_rand());
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int> all;
  for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  // Which thread gets which value depends on scheduling, so only the sorted collections can be
  // compared. A draw that was lost or handed out twice would still show up as a difference.
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

// --- the fields of a network line ------------------------------------------------

namespace {

/// The four fields of a network line as the reader takes them: two numbers
/// (scan_double) and two names (scan_token). False when fewer than four
/// convert.
struct line_fields {
  double t_start = 0.0;
  double t_end = 0.0;
  std::string_view name1;
  std::string_view name2;
};
// Each scanner returns the position after its field, or null on failure, and a null skips the
// remaining steps. Fields converted before the failure keep their new values, so out is complete
// only when the result is true. The names are views without storage of their own: the line must
// outlive their use.
bool scan_line(const char* line, line_fields& out) {
  const char* p = scan_double(line, out.t_start);
  if (p != nullptr) p = scan_double(p, out.t_end);
  if (p != nullptr) p = scan_token(p, out.name1);
  if (p != nullptr) p = scan_token(p, out.name2);
  return p != nullptr;
}

// Comparing bytes lets equal NaNs match, which == would refuse, and tells 0.0 from -0.0, which ==
// would accept.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(NetworkLineFields, AgreeWithSscanfOnRandomLines) {
  // Pieces that steer the float conversion into its corners: signs, points,
  // exponents, hexadecimal, nan/inf words, partial words, junk after digits.
  const char* const pieces[] = {"0",        "1",    "7",        "9",
                                ".",        "e",    "E",        "p",
                                "x",        "X",    "+",        "-",
                                "n",        "a",    "N",        "i",
                                "f",        "t",    "y",        "I",
                                "(",        ")",    " ",        "\t",
                                "inf",      "nan",  "infinity", "0x",
                                "1e",       "e+",   "7.5",      "123456789",
                                "16777217", "0.1",  "#",        "%",
                                "\r",       "\n",   "\v",       "b",
                                "1e38",     "1e39", "-1e-45",   "3.4028235e38",
                                "0x1p",     "00"};
  const int count = sizeof pieces / sizeof *pieces;
  // The fixed seed makes the corpus repeatable, so a line printed by a failed assertion comes up
  // again on the next run.
  std::mt19937_64 rng(20261222);
  int agreed_fields = 0;
  for (int iteration = 0; iteration < 200000; ++iteration) {
    std::string line;
    if (iteration % 2 == 0) {
      // Even iterations join 0 to 11 pieces freely, which mostly gives broken lines. Odd ones
      // build two numbers of two pieces each and add two names, so that many lines convert fully.
      const int len = static_cast<int>(rng() % 12);
      for (int i = 0; i < len; ++i) line += pieces[rng() % count];
    } else {
      line = std::string(pieces[rng() % count]) + pieces[rng() % count] + " " +
             pieces[rng() % count] + pieces[rng() % count] + " a b";
    }
    double a = -7.0;
    double b = -7.0;
    // No token can be longer than the line, so with room for the terminator the unbounded %s
    // conversions cannot overflow these buffers.
    std::vector<char> x(line.size() + 1, '\0');
    std::vector<char> y(line.size() + 1, '\0');
    const int n = std::sscanf(line.c_str(), " %lf %lf %s %s ", &a, &b, x.data(), y.data());
    line_fields c;
    const bool ok = scan_line(line.c_str(), c);
    // Only full success is compared, not how many fields converted. sscanf returns EOF for an
    // empty line, which counts as a failure like any number below 4.
    ASSERT_EQ(ok, n == 4) << "[" << line << "]";
    if (!ok) continue;
    ++agreed_fields;
    ASSERT_TRUE(same_bits(a, c.t_start)) << "[" << line << "] " << a << " vs " << c.t_start;
    ASSERT_TRUE(same_bits(b, c.t_end)) << "[" << line << "] " << b << " vs " << c.t_end;
    ASSERT_EQ(std::string(c.name1), x.data()) << "[" << line << "]";
    ASSERT_EQ(std::string(c.name2), y.data()) << "[" << line << "]";
  }
  EXPECT_GT(agreed_fields, 10000);  // the corpus really reaches the success path
}

TEST(NetworkLineFields, DecimalNumbersRoundAsSscanfDoes) {
  std::mt19937_64 rng(5);
  for (int iteration = 0; iteration < 100000; ++iteration) {
    std::string number;
    if (rng() % 3 == 0) number += rng() % 2 ? '-' : '+';
    // Numbers have 1 to 22 digits, going past the 17 significant digits that identify a double, so
    // rounding of the excess is tested too.
    const int digits = 1 + static_cast<int>(rng() % 22);
    // A third of the numbers get -1, which means no point. Otherwise the point goes before digit 0
    // to digits: with 3 digits, 0 gives ".ddd" and 1 gives "d.dd", while 3 is never reached in the
    // loop and also leaves a whole number.
    const int point = rng() % 3 == 0 ? -1 : static_cast<int>(rng() % (digits + 1));
    for (int i = 0; i < digits; ++i) {
      if (i == point) number += '.';
      number += static_cast<char>('0' + rng() % 10);
    }
    const std::string line = number + " 0 a b";
    double want = 0.0;
    double ignored = 0.0;
    char x[4];
    char y[4];
    // The width 3 plus the terminator just fills the four-byte buffers.
    ASSERT_EQ(std::sscanf(line.c_str(), " %lf %lf %3s %3s ", &want, &ignored, x, y), 4);
    line_fields c;
    ASSERT_TRUE(scan_line(line.c_str(), c));
    ASSERT_TRUE(same_bits(want, c.t_start)) << number;
  }
}

TEST(NetworkLineFields, NamesOfAnyLengthAndTheCStringView) {
  const std::string long_name(100000, 'q');
  line_fields c;
  // The fifth field is ignored: scanning stops once the second name has been taken.
  std::string line = "1 2 " + long_name + " " + long_name + "r extra\n";
  ASSERT_TRUE(scan_line(line.c_str(), c));
  EXPECT_EQ(c.name1, long_name);
  EXPECT_EQ(c.name2, long_name + "r");

  // A NUL byte ends the line: what follows it is not seen.
  line = std::string("1 2 a", 5) + std::string(1, '\0') + " b\n";
  EXPECT_FALSE(scan_line(line.c_str(), c));
  line = std::string("1 2 a b") + std::string(1, '\0') + "junk";
  ASSERT_TRUE(scan_line(line.c_str(), c));
  EXPECT_EQ(c.name2, "b");
}

// --- stream names ----------------------------------------------------------------

// No two purposes of a seeded run can draw from the same stream: their
// ranges of names are disjoint, and every name a purpose makes lies in its
// own range, at both ends of its parameter.
TEST(StreamNames, NoTwoPurposesCanProduceTheSameName) {
  for (int32_t x = 0; x < kx_purpose_count; ++x) {
    const stream_purpose& a = kx_stream_purposes[x];
    EXPECT_LE(a.first_a, a.last_a) << a.name;
    // Starting at x + 1 visits each pair once. Both ends of a range belong to it, so the
    // comparisons are strict: two ranges sharing a single name already fail.
    for (int32_t y = x + 1; y < kx_purpose_count; ++y) {
      const stream_purpose& b = kx_stream_purposes[y];
      EXPECT_TRUE(a.last_a < b.first_a || b.last_a < a.first_a) << a.name << " and " << b.name;
    }
  }
  const auto within = [](uint64_t name, int32_t row) {
    return kx_stream_purposes[row].first_a <= name && name <= kx_stream_purposes[row].last_a;
  };
  // The generation is the parameter of the child and polish names, so its largest value tests
  // their upper ends. Child names start at generation 0, but polish also accepts -1, which must
  // not wrap out of its range.
  const int32_t last_generation = std::numeric_limits<int32_t>::max();
  EXPECT_TRUE(within(kx_stream_child(0), kx_purpose_child));
  EXPECT_TRUE(within(kx_stream_child(last_generation), kx_purpose_child));
  EXPECT_TRUE(within(kx_stream_main, kx_purpose_main));
  EXPECT_TRUE(within(kx_stream_shuffle, kx_purpose_shuffle));
  EXPECT_TRUE(within(kx_stream_read, kx_purpose_read));
  EXPECT_TRUE(within(kx_stream_seed_member, kx_purpose_seed_member));
  EXPECT_TRUE(within(kx_stream_polish(-1), kx_purpose_polish));
  EXPECT_TRUE(within(kx_stream_polish(last_generation), kx_purpose_polish));
  EXPECT_TRUE(within(kx_stream_anneal, kx_purpose_anneal));
  // The search's own names, which seeded runs have always used.
  EXPECT_EQ(kx_stream_child(7), 7u);
  // These values are pinned exactly because a renamed stream would give a seeded run different
  // draws, even if the ranges above stayed disjoint.
  EXPECT_EQ(kx_stream_main, uint64_t{1} << 62);
  EXPECT_EQ(kx_stream_shuffle, (uint64_t{1} << 62) + 1);
  EXPECT_EQ(kx_stream_read, (uint64_t{1} << 62) + 2);
}

// --- zero-filled arrays ----------------------------------------------------------

namespace {

// Resident bytes of this process, from /proc/self/statm.
double resident_bytes() {
  // The first two fields of statm are the total and the resident size, both in pages, hence the
  // factor at the end. A missing or unreadable file gives -1, which the caller takes as a reason
  // to skip.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  double size = 0;
  double resident = 0;
  const int got = std::fscanf(f, "%lf %lf", &size, &resident);
  std::fclose(f);
  return got == 2 ? resident * static_cast<double>(sysconf(_SC_PAGESIZE)) : -1;
}

}  // namespace

TEST(ZeroedArray, UntouchedPagesTakeNoMemory) {
  const double before = resident_bytes();
  if (before < 0) GTEST_SKIP() << "no /proc/self/statm";
  // 64 MiB of floats, written at three places and read at a few more (under
  // AddressSanitizer its shadow, 8 MiB, is written as well).
  zeroed_array<float> a(std::size_t{1} << 24);
  a[0] = 1.0f;
  a[a.size() / 2] = 2.0f;
  a[a.size() - 1] = 3.0f;
  float sum = 0.0f;
  // The step is 2396746, so the loop reads seven entries, from 0 to 14380476. It misses the middle
  // entry, 8388608, and the last one, so only a[0] adds to the sum and the other six must read as
  // zero.
  for (std::size_t i = 0; i < a.size(); i += a.size() / 7 + 1) sum += a[i];
  EXPECT_EQ(sum, 1.0f);
  EXPECT_EQ(a[a.size() / 2], 2.0f);
  // The limit leaves room for the touched pages and the sanitizer's shadow, yet lies far below the
  // 64 MiB that an array filled eagerly would occupy.
  EXPECT_LT(resident_bytes() - before, 24.0 * 1024 * 1024);
}

TEST(ZeroedArray, AssignResizeCopyAndMoveKeepValuesAndZeroTheRest) {
  zeroed_array<float> a;
  EXPECT_TRUE(a.empty());
  a.assign(5, 2.5f);
  EXPECT_EQ(std::vector<float>(a.begin(), a.end()), std::vector<float>(5, 2.5f));
  a.resize(3);
  // Growing again may reuse the old storage, where entries 3 to 5 once held 2.5, so they have to
  // be cleared and not merely counted back in.
  a.resize(6);  // shrinking drops the tail: the regrown entries are zero
  EXPECT_EQ(std::vector<float>(a.begin(), a.end()),
            (std::vector<float>{2.5f, 2.5f, 2.5f, 0.0f, 0.0f, 0.0f}));
  zeroed_array<float> b = a;
  // Writing to the copy and then reading the source shows that the two don't share storage.
  b[0] = -1.0f;
  EXPECT_EQ(a[0], 2.5f);
  zeroed_array<float> c = std::move(b);
  EXPECT_EQ(c[0], -1.0f);
  EXPECT_EQ(c.size(), 6u);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  // Here the target already holds six values, so this covers assignment over existing contents,
  // unlike the copy construction above.
  a = c;
  EXPECT_EQ(a[0], -1.0f);
  a.assign(0, 1.0f);
  EXPECT_TRUE(a.empty());
}

// --- number conversion and message excerpts --------------------------------------

TEST(ScanDouble, ConvertsAsStrtodAndStopsAfterTheNumber) {
  struct number_case {
    const char* text;
    size_t stop;  // where the number ends
  };
  // The stop counts from the start of the text, leading blanks included: " 0.1 x" ends at 4. Junk
  // right after the digits ends the number without failing it, so "12abc" gives 12 and stops at 2.
  const number_case cases[] = {{"1386000020 x", 10},
                               {"-2.5e3 x", 6},
                               {" 0.1 x", 4},
                               {"0x1p5 x", 5},
                               {"inf x", 3},
                               {"-nan x", 4},
                               {"1e39 x", 4},
                               {"12abc", 2},
                               {"00012.50 x", 8},
                               {"123456789012345678 x", 18},
                               {"1.7976931348623157e308", 22}};
  for (const number_case& c : cases) {
    double d = 0;
    EXPECT_EQ(scan_double(c.text, d), c.text + c.stop) << c.text;
    const double want = std::strtod(c.text, nullptr);
    // NaN is unequal to itself, so that case needs its own check.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(d)) << c.text;
    } else {
      EXPECT_EQ(d, want) << c.text;
    }
  }
  double d = 0;
  EXPECT_EQ(scan_double("x 1", d), nullptr);
  EXPECT_EQ(scan_double("  ", d), nullptr);
  // This differs from strtod, which would convert the 0 and stop at the x. The scanner follows
  // sscanf, where an unfinished hexadecimal prefix is a failed conversion.
  EXPECT_EQ(scan_double("0x", d), nullptr);
}

TEST(PrintableExcerpt, OneLineWithControlBytesEscapedAndLongLinesCut) {
  struct excerpt_case {
    std::string line;
    std::size_t limit;
    std::string shown;
  };
  // White space at the end goes, including the blank before "\r\n", while a tab inside stays and
  // bytes of 128 and above pass through unescaped. The limit counts bytes of the line, not of the
  // result: "abcdef" cut at 4 gives seven characters with the dots, and a line of exactly 4 gets
  // none.
  const excerpt_case cases[] = {
      {"0 1 a b\n", 120, "0 1 a b"},
      {"0 1 a b \r\n", 120, "0 1 a b"},
      {"a\tb", 120, "a\tb"},
      {std::string("a\rb\x1b\x7f", 5), 120, "a\\x0db\\x1b\\x7f"},
      {"\xc3\xa9t\xc3\xa9", 120, "\xc3\xa9t\xc3\xa9"},
      {"abcdef", 4, "abcd..."},
      {"abcd", 4, "abcd"},
      {"", 120, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_excerpt(c.line, c.limit), c.shown) << c.line;
}

// --- what an input file is --------------------------------------------------------

TEST(InputKind, MagicBytesDirectoriesAndStreams) {
  temp_dir dir;
  struct kind_case {
    const char* what;
    std::string bytes;
    const char* compression;
  };
  // Samples containing a NUL byte need explicit lengths, or they would end there. The xz sample is
  // split into two literals because the 7 would otherwise be read as part of the hexadecimal
  // escape.
  const kind_case cases[] = {
      {"gzip", std::string("\x1f\x8b\x08\x00", 4), "gzip"},
      {"bzip2", "BZh91AY&SY....", "bzip2"},
      {"empty bzip2", std::string("BZh9\x17\x72\x45\x38\x50\x90", 10), "bzip2"},
      {"xz",
       std::string("\xfd"
                   "7zXZ\0",
                   6),
       "xz"},
      {"zstd", std::string("\x28\xb5\x2f\xfd", 4), "zstd"},
      {"text starting with BZh", "BZh1 x 1\n", nullptr},
      {"gzip magic, other method", std::string("\x1f\x8b\x07", 3), nullptr},
      {"too short for its magic", std::string("\x28\xb5", 2), nullptr},
      {"empty", "", nullptr},
      {"text", "0 1 a b\n", nullptr},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, and the write is finished and closed before the path is
    // opened for reading.
    const std::string path = dir.write("f", c.bytes);
    kx_file f = kx_open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    const input_kind k = kx_input_kind(f.get());
    EXPECT_FALSE(k.directory) << c.what;
    // EXPECT_STREQ treats two null pointers as equal and a null as different from any text, so
    // plain and compressed cases share this check.
    EXPECT_STREQ(k.compression, c.compression) << c.what;
    // The stream still starts at its first byte.
    EXPECT_EQ(std::ftell(f.get()), 0) << c.what;
  }
  kx_file d = kx_open(dir.path().c_str(), "r");
  // On Linux a directory can be opened for reading and only the reads fail, so a successful open
  // doesn't prove that there is a file to read.
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(kx_input_kind(d.get()).directory);
  // A device without any bytes must count as ordinary empty input, neither a directory nor
  // compressed.
  kx_file null = kx_open("/dev/null", "r");
  ASSERT_NE(null, nullptr);
  const input_kind k = kx_input_kind(null.get());
  EXPECT_FALSE(k.directory);
  EXPECT_EQ(k.compression, nullptr);
}
