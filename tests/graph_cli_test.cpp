// The network file reader through the built program: its summary line, its
// fatal messages (which quote the offending line as read), and the real data
// sets.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A run that reads `g` and `h` and otherwise does as little as possible.
cli_result run_reading(const std::string& g, const std::string& h, const temp_dir& dir) {
  return run_korvex({"-G", g, "-H", h, "-o", dir.file("out"), "-m", "EC", "-p", "2", "-n", "0"},
                    dir.path());
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

const char* const kGood = "0 1 p q\n";

// What a run says on standard error when -G and -H are one file.
std::string same_file_note(const std::string& path) {
  return "Note: -G and -H are the same file (" + path +
         "); the alignment of a network with itself is the identity.\n";
}

}  // namespace

TEST(GraphCli, BadLinesAreQuotedWithTheirLineNumbersAndReasons) {
  struct bad_case {
    const char* what;
    std::string contents;
    int line;            // 1-based, every physical line counted
    std::string reason;  // why the line cannot be read ("" for the t_start > t_end message)
    std::string quoted;  // the line as the message shows it
  };
  const std::string long_name(3000, 'x');
  const std::string four = "expected 4 fields (t_start t_end name1 name2), found ";
  const bad_case cases[] = {
      {"three fields", "1 2 a\n", 1, four + "3", "1 2 a"},
      {"no number first", "x 2 a b\n", 1, "field 1 is not a number: x", "x 2 a b"},
      {"digits then letters", "12abc 2 a b\n", 1, "field 1 is not a number: 12abc", "12abc 2 a b"},
      {"a partial infinity word", "infin 2 a b\n", 1, "field 1 is not a number: infin",
       "infin 2 a b"},
      {"a bare hexadecimal prefix", "0x 2 a b\n", 1, "field 1 is not a number: 0x", "0x 2 a b"},
      {"no number second", "0 y a b\n", 1, "field 2 is not a number: y", "0 y a b"},
      {"after good lines, without a final line break", "0 1 a b\n\n# c\n1 2 a", 4, four + "3",
       "1 2 a"},
      {"carriage return cut off", "0 1 a b\r\n1 2 a\r\n", 2, four + "3", "1 2 a"},
      {"tabs kept", "1\t2\ta\n", 1, four + "3", "1\t2\ta"},
      {"control bytes shown as escapes", "1 2 a\x1b[2J\n", 1, four + "3", "1 2 a\\x1b[2J"},
      {"percent signs are text, not a format", "1 2 %s%n%d\n", 1, four + "3", "1 2 %s%n%d"},
      {"a long line is cut after 120 bytes", "1 2 " + long_name + "\n", 1, four + "3",
       "1 2 " + long_name.substr(0, 116) + "..."},
      {"a NUL byte ends the line", std::string("1 2 a\0 b\n", 9), 1, four + "3", "1 2 a"},
      {"ISO times name the field instead of comparing parts of them",
       "2013-10-01T08:00 2013-10-01T09:00 a b\n", 1, "field 1 is not a number: 2013-10-01T08:00",
       "2013-10-01T08:00 2013-10-01T09:00 a b"},
      {"a header line", "start end source target\n0 1 a b\n", 1,
       "looks like a header line; use --format csv", "start end source target"},
      {"a CSV header line", "start,end,source,target\n0,1,a,b\n", 1,
       "looks like a header line; use --format csv", "start,end,source,target"},
      {"comma-separated without a header", "0,1,a,b\n", 1,
       "looks comma-separated; use --format csv (with a header line naming the columns)",
       "0,1,a,b"},
      {"SocioPatterns windows without labels", "20 1001 1002\n40 1001 1003\n", 1,
       four + "3; looks like SocioPatterns windows \"t i j\": use --format sociopatterns",
       "20 1001 1002"},
      {"start after end", "0 1 a b\n3 1 a b\n", 2, "", "3 1 a b"},
      {"start after end, exponent notation", "1e3 2e2 a b\n", 1, "", "1e3 2e2 a b"},
      {"start after end, infinities", "inf -inf a b\n", 1, "", "inf -inf a b"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    const std::string path = dir.write("bad.txt", c.contents);
    const std::string good = dir.write("good.txt", kGood);
    const std::string at = path + ", line " + std::to_string(c.line) + ": ";
    const std::string want =
        c.reason.empty() ? "Network file: " + at + "t_start > t_end: " + c.quoted + "\n"
                         : "Error reading network file: " + at + c.reason + ": " + c.quoted + "\n";

    const cli_result first = run_reading(path, good, dir);
    EXPECT_EQ(first.status, 1) << c.what;
    EXPECT_EQ(first.err, want) << c.what;
    EXPECT_EQ(first.out, "") << c.what;

    // As the second network: the first one's summary comes first.
    const cli_result second = run_reading(good, path, dir);
    EXPECT_EQ(second.status, 1) << c.what;
    EXPECT_EQ(second.err, want) << c.what;
    EXPECT_EQ(second.out, "Graph " + good + " read. 2 vertices, 1 edges.\n") << c.what;
  }
}

TEST(GraphCli, UnreadableFiles) {
  temp_dir dir;
  const std::string good = dir.write("good.txt", kGood);
  const std::string missing = dir.file("missing.txt");
  cli_result r = run_reading(missing, good, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Couldn't open network file: " + missing + "\n");
  EXPECT_EQ(r.out, "");

  // A directory opens but cannot be read.
  r = run_reading(good, dir.path(), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error reading network file: " + dir.path() + " is a directory.\n");
  EXPECT_EQ(r.out, "Graph " + good + " read. 2 vertices, 1 edges.\n");
}

TEST(GraphCli, AcceptedFilesAndTheirSummaries) {
  struct good_case {
    const char* what;
    std::string contents;
    int vertices;
    int edges;
    int changed_durations = 0;  ///< reported once for each of the two networks
  };
  const good_case cases[] = {
      {"comments, blank lines and a self-contact", "% c\n  # c\n\n0 5 a b\n3 7 b a\n2 2 a a\n", 2,
       1},
      {"extra fields ignored and unnumbered", "1 2 a b c d\n", 2, 1},
      {"equal start and end", "1 1 a b\n", 2, 1},
      {"a name may start with a comment mark", "1 2 #a b\n1 2 %b b\n", 3, 2},
      // Measured from -1e30, the short contacts keep no duration at all.
      {"float notations", "1e3 2e3 a b\n-2.5 -1 b c\n-1e30 1e30 c d\n0x10 0x1p5 d e\n", 5, 4, 3},
      {"non-finite times in a self-contact count for nothing", "nan inf a a\n0 1 a b\n", 2, 1},
      {"a NUL byte hides the rest of its line", std::string("1 2 a b\0 3 4 c d\n", 17), 2, 1},
      {"fields past 1023 bytes are still the same line",
       "1 2 a b" + std::string(3000, ' ') + "c\n" + "3 4 " + std::string(2000, 'n') + " a\n", 3, 2},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    const std::string path = dir.write("net.txt", c.contents);
    const cli_result r = run_reading(path, path, dir);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    std::string changed;
    if (c.changed_durations > 0) {
      changed = "Network file: " + path + ": " + std::to_string(c.changed_durations) +
                " of 4 contact durations change by more than 0.1% when their times, measured "
                "from -1e+30, are stored in single precision.\n";
    }
    EXPECT_EQ(r.err, changed + changed + same_file_note(path)) << c.what;
    const std::string line = "Graph " + path + " read. " + std::to_string(c.vertices) +
                             " vertices, " + std::to_string(c.edges) + " edges.\n";
    EXPECT_TRUE(starts_with(r.out, line + line)) << c.what << "\n" << r.out;
  }

  temp_dir dir;
  const std::string fixture = test_data("graph_read/awkward");
  const cli_result r = run_reading(fixture, fixture, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string line = "Graph " + fixture + " read. 5 vertices, 4 edges.\n";
  EXPECT_TRUE(starts_with(r.out, line + line)) << r.out;
}

TEST(GraphCli, NetworksWithoutContactsAreRefusedAfterTheirSummary) {
  struct empty_case {
    const char* what;
    std::string contents;  // empty for /dev/null
    int vertices;
  };
  const empty_case cases[] = {
      {"empty", "", 0},
      {"comments and blank lines only", "# c\n% c\n\n  \n", 0},
      {"only self-contacts", "2 2 a a\nnan inf b b\n", 2},
      {"/dev/null", "", 0},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    const std::string good = dir.write("good.txt", kGood);
    const std::string path =
        std::string(c.what) == "/dev/null" ? "/dev/null" : dir.write("net.txt", c.contents);
    const std::string summary =
        "Graph " + path + " read. " + std::to_string(c.vertices) + " vertices, 0 edges.\n";
    const std::string refusal = "Network file " + path +
                                " holds no contact between two vertices; there is nothing to " +
                                "align.\n";
    cli_result r = run_reading(path, good, dir);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, summary) << c.what;
    EXPECT_EQ(r.err, refusal) << c.what;
    r = run_reading(good, path, dir);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "Graph " + good + " read. 2 vertices, 1 edges.\n" + summary) << c.what;
    EXPECT_EQ(r.err, refusal) << c.what;
  }
}

TEST(GraphCli, RealDataSetsReadWithTheirPublishedCounts) {
  const std::string data = temporal_data_dir();
  if (data.empty()) GTEST_SKIP() << "real data sets not present";
  struct data_case {
    const char* name;  // without ".txt"
    int vertices;
    int pairs;
  };
  const data_case cases[] = {
      {"sp_hospital_ward", 75, 1139},    {"sp_hypertext2009", 113, 2196},
      {"sp_primary_school", 242, 8317},  {"sp_high_school_2013", 327, 5818},
      {"sp_sfhh_conference", 403, 9565}, {"sp_infectious", 10972, 44517},
  };
  int read = 0;
  for (const auto& c : cases) {
    const std::string path = data + "/" + c.name + ".txt";
    if (!file_present(path)) continue;
    ++read;
    // Paired with its perturbed copy when there is one, else with itself.
    const std::string perturbed = data + "/derived/" + c.name + ".perturbed.txt";
    const std::string other = file_present(perturbed) ? perturbed : path;
    temp_dir dir;
    const cli_result r = run_reading(path, other, dir);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, other == path ? same_file_note(path) : "") << c.name;
    const std::string line = "Graph " + path + " read. " + std::to_string(c.vertices) +
                             " vertices, " + std::to_string(c.pairs) + " edges.\n";
    EXPECT_TRUE(starts_with(r.out, line)) << c.name << "\n" << r.out.substr(0, 200);
    const std::string second = r.out.substr(std::min(r.out.size(), line.size()));
    EXPECT_TRUE(starts_with(second, "Graph " + other + " read. ")) << c.name;
  }
  if (read == 0) GTEST_SKIP() << "no real data set present";
}

namespace {

// The final statistics of scoring the alignments of `population` (one
// alignment file per line) of -G `g` against -H `h`, without a search.
std::string final_stats(const std::string& g, const std::string& h, const std::string& population,
                        int members, const temp_dir& dir) {
  const std::string prefix = dir.file("scored");
  const cli_result r = run_korvex({"-G", g, "-H", h, "-o", prefix, "-m", "DS3", "-p",
                                   std::to_string(members), "-n", "0", "-i", population},
                                  dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string stats = read_file(prefix + "_final_stats.txt");
  return stats.substr(0, stats.find("elapsed_time"));
}

// `text` with `shift` added to both times of every contact line.
std::string shifted(const std::string& text, long long shift) {
  std::string out;
  for (const std::string& line : lines_of(text)) {
    long long s = 0;
    long long e = 0;
    char rest[256];
    if (std::sscanf(line.c_str(), "%lld %lld %255[^\n]", &s, &e, rest) == 3) {
      out += std::to_string(s + shift) + " " + std::to_string(e + shift) + " " + rest + "\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

}  // namespace

TEST(GraphCli, AbsoluteTimesScoreAsTheirDifferences) {
  temp_dir dir;
  // Three 20-second contacts in UNIX seconds against a copy 10 s later:
  // half of each contact is shared, DS3 = 10 / (10 + 20). Stored as they
  // stand, every time would round to 1386000000 and the score be 0/0.
  const std::string g = dir.write(
      "g.txt", "1386000000 1386000020 a b\n1386000100 1386000120 b c\n1386000200 1386000220 c a\n");
  const std::string h = dir.write("h.txt", shifted(read_file(g), 10));
  dir.write("ident.txt", "a a\nb b\nc c\n");
  const std::string pop = dir.write("pop.txt", "ident.txt\n");
  const auto lines = lines_of(final_stats(g, h, pop, 1, dir));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "score 0.333333");
}

TEST(GraphCli, ShiftingWholeNumberTimesLeavesEveryScoreAsItWas) {
  // Whole-number times: scores must not change whatever the shift, also
  // one that puts the times beyond 2^24, where single precision alone
  // would round them.
  temp_dir dir;
  const std::string g_text = read_file(std::string(KORVEX_SOURCE_DIR) + "/examples/contacts.txt");
  const std::string h_text =
      read_file(std::string(KORVEX_SOURCE_DIR) + "/examples/contacts_perturbed.txt");
  const std::string truth =
      read_file(std::string(KORVEX_SOURCE_DIR) + "/examples/truth_alignment.txt");
  dir.write("truth.txt", truth);
  // The truth, and the truth with the images of its first pairs rotated.
  std::vector<std::string> pairs = lines_of(truth);
  ASSERT_GE(pairs.size(), 3u);
  std::string rotated;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string& from = pairs[i];
    const std::string& to = pairs[i < 3 ? (i + 1) % 3 : i];
    rotated += from.substr(0, from.find(' ')) + to.substr(to.find(' ')) + "\n";
  }
  dir.write("rotated.txt", rotated);
  const std::string pop = dir.write("pop.txt", "truth.txt\nrotated.txt\n");
  // Both networks shifted alike: the differences between their times, and
  // so every score, stay as they were.
  const std::string h3 = shifted(h_text, 3);
  const std::string reference =
      final_stats(dir.write("g.txt", g_text), dir.write("h.txt", h3), pop, 2, dir);
  ASSERT_NE(reference.find("DS3_score"), std::string::npos) << reference;
  for (const long long shift : {7LL, -1000LL, 1386000000LL}) {
    const std::string g = dir.write("g_shift.txt", shifted(g_text, shift));
    const std::string h = dir.write("h_shift.txt", shifted(h_text, shift + 3));
    EXPECT_EQ(final_stats(g, h, pop, 2, dir), reference) << shift;
  }
}

TEST(GraphCli, UnixSecondDataSetsScoreTheirSecondsExactly) {
  // High school 2013 (UNIX seconds, 20-second contacts) against its
  // perturbed copy under the identity: the exact DS3 is 0.898689; stored
  // as they stand, the times round to multiples of 128 s and it reads
  // 0.896854.
  const std::string data = temporal_data_dir();
  if (data.empty()) GTEST_SKIP() << "real data sets not present";
  const std::string g = data + "/sp_high_school_2013.txt";
  const std::string h = data + "/derived/sp_high_school_2013.perturbed.txt";
  if (!file_present(g) || !file_present(h)) GTEST_SKIP() << "high school 2013 not present";
  temp_dir dir;
  std::string identity;
  std::set<std::string> named;
  for (const std::string& line : lines_of(read_file(g))) {
    char a[64];
    char b[64];
    if (line[0] != '#' && std::sscanf(line.c_str(), "%*s %*s %63s %63s", a, b) == 2) {
      for (const std::string name : {a, b}) {
        if (named.insert(name).second) identity += name + " " + name + "\n";
      }
    }
  }
  dir.write("ident.txt", identity);
  const std::string pop = dir.write("pop.txt", "ident.txt\n");
  const auto lines = lines_of(final_stats(g, h, pop, 1, dir));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "score 0.898689");
}
