// Bad input through the program: every row must end with its own message and
// exit status 1 — no signal, no hang, and no output file beyond those the
// program said it wrote. A second table holds awkward input that is valid.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kG = "0 1 a b\n1 2 b c\n2 3 c a\n";           // a b c
constexpr const char* kH = "0 1 x y\n1 2 y z\n2 3 z w\n3 4 w x\n";  // x y z w

std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().string());
  return out;
}

// The paths named by the "... saved to PATH" lines of standard output.
std::set<std::string> announced(const std::string& out) {
  std::set<std::string> paths;
  std::istringstream in(out);
  const std::string mark = " saved to ";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(mark);
    if (at != std::string::npos) paths.insert(line.substr(at + mark.size()));
  }
  return paths;
}

// The refusal of a run too big for the memory, with both amounts printed
// with one decimal.
bool is_memory_refusal(const std::string& err) {
  double needed = 0;
  double available = 0;
  if (std::sscanf(err.c_str(), "Not enough memory: this run needs about %lf GiB, but only %lf GiB",
                  &needed, &available) != 2) {
    return false;
  }
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "Not enough memory: this run needs about %.1f GiB, but only %.1f GiB are "
                "available.\n",
                needed, available);
  return err == expected && needed > available;
}

struct bad_row {
  bad_row(std::string name_, std::vector<std::string> extra_, std::string err_,
          bool memory_refusal_ = false, std::string out_tail_ = "")
      : name(std::move(name_)),
        extra(std::move(extra_)),
        err(std::move(err_)),
        memory_refusal(memory_refusal_),
        out_tail(std::move(out_tail_)) {}
  std::string name;
  std::vector<std::string> extra;  ///< appended to a valid command line (later options win)
  std::string err;                 ///< standard error, exactly
  bool memory_refusal;             ///< instead: the not-enough-memory message
  std::string out_tail;            ///< what standard output must end with ("" for anything)
};

// One directory with the two good networks and the files the rows name.
struct bad_input_fixture {
  temp_dir dir;
  std::string g = dir.write("g.txt", kG);
  std::string h = dir.write("h.txt", kH);
  std::string prefix = dir.file("out");

  std::vector<std::string> args(const std::vector<std::string>& extra) const {
    std::vector<std::string> a = {"-G", g,     "-H", h,   "-o", prefix,
                                  "-m", "DS3", "-p", "4", "-n", "2"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // Runs one row and checks everything that it promises.
  void expect_refused(const bad_row& row) const {
    const auto before = listing(dir.path());
    const cli_result r = run_korvex(args(row.extra), dir.path(), 60);
    EXPECT_NE(r.status, -2) << row.name << ": hung";
    EXPECT_EQ(r.status, 1) << row.name << "\n" << r.err;
    if (row.memory_refusal) {
      EXPECT_TRUE(is_memory_refusal(r.err)) << row.name << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err, row.err) << row.name;
    }
    if (!row.out_tail.empty()) {
      EXPECT_GE(r.out.size(), row.out_tail.size()) << row.name;
      EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), row.out_tail.size())),
                row.out_tail)
          << row.name;
    }
    std::set<std::string> created;
    for (const auto& p : listing(dir.path())) {
      if (before.count(p) == 0) created.insert(p);
    }
    EXPECT_TRUE(created.empty()) << row.name << ": left " << *created.begin();
    for (const auto& p : created) fs::remove_all(p);
  }
};

std::string quoted_line(const std::string& format_head, const std::string& path,
                        const std::string& line, const std::string& tail) {
  return format_head + path + ", line: " + line + tail + "\n";
}

}  // namespace

TEST(BadInput, NetworkFiles) {
  bad_input_fixture f;
  const std::string adir = f.dir.file("adir");
  fs::create_directory(adir);
  const std::string missing = f.dir.file("missing.txt");
  const std::string garbage_line = std::string(
      "\x7f"
      "ELF\x02\x01\x01\xfe\xff\x80 \x90\x11 ~\n");
  const std::string garbage = f.dir.write("garbage.bin", garbage_line + "\x01\x02\x03\n");
  const std::string long_line = std::string(100 * 1024, 'x') + "\n";
  const std::string long_file = f.dir.write("long.txt", "0 1 a b\n" + long_line);
  const std::string nan_file = f.dir.write("nan.txt", "0 1 a b\nnan 1 a c\n");
  const std::string nan_end = f.dir.write("nan_end.txt", "0 1 a b\n1 -nan b c\n");
  const std::string inf_file = f.dir.write("inf.txt", "0 1 a b\r\n0 inf b c\r\n");
  const std::string reversed = f.dir.write("reversed.txt", "3 1 a b\n");

  const std::vector<bad_row> rows = {
      {"-G a directory", {"-G", adir}, "Error reading network file: " + adir + "\n"},
      {"-H a directory",
       {"-H", adir},
       "Error reading network file: " + adir + "\n",
       false,
       "Graph " + f.g + " read. 3 vertices, 3 edges.\n"},
      {"missing file", {"-G", missing}, "Couldn't open network file: " + missing + "\n"},
      {"binary garbage",
       {"-H", garbage},
       quoted_line("Error reading network file: ", garbage, garbage_line, "")},
      {"a 100 kB line",
       {"-G", long_file},
       quoted_line("Error reading network file: ", long_file, long_line, "")},
      {"NaN start",
       {"-G", nan_file},
       quoted_line("Network file: ", nan_file, "nan 1 a c\n", ", times must be finite numbers")},
      {"NaN end",
       {"-G", nan_end},
       quoted_line("Network file: ", nan_end, "1 -nan b c\n", ", times must be finite numbers")},
      {"infinite end, CR LF lines",
       {"-H", inf_file},
       quoted_line("Network file: ", inf_file, "0 inf b c\r\n", ", times must be finite numbers")},
      {"start after end",
       {"-G", reversed},
       quoted_line("Network file: ", reversed, "3 1 a b\n", ", t_start > t_end")},
  };
  for (const auto& row : rows) f.expect_refused(row);
}

TEST(BadInput, UnreadableNetworkFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  bad_input_fixture f;
  const std::string locked = f.dir.write("locked.txt", kG);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  f.expect_refused(
      bad_row("mode 000", {"-G", locked}, "Couldn't open network file: " + locked + "\n"));
}

TEST(BadInput, PopulationAndAlignmentFiles) {
  bad_input_fixture f;
  const std::string& d = f.dir.path();
  const auto population = [&](const std::string& name, const std::string& entries) {
    return f.dir.write(name, entries);
  };
  f.dir.write("few.txt", "a x\nb y\n");
  f.dir.write("unknown.txt", "a x\nq y\nc z\n");
  f.dir.write("wrong_side.txt", "x a\ny b\nz c\n");
  f.dir.write("twice_g.txt", "a x\na y\nc z\n");
  f.dir.write("twice_h.txt", "a x\nb x\nc z\n");
  const std::string pdir = f.dir.file("pdir");
  fs::create_directory(pdir);
  const std::string reading = "Reading alignments from: ";

  const std::vector<bad_row> rows = {
      {"missing population file",
       {"-i", f.dir.file("nope.txt")},
       "Error reading population file: " + f.dir.file("nope.txt") + "\n"},
      {"population file a directory",
       {"-i", pdir},
       "Error reading population file: " + pdir + "\n",
       false,
       reading + pdir + "\n"},
      {"missing alignment file",
       {"-i", population("p1.txt", "few.txt\nnot_there.txt\n")},
       "Error in alignment file: " + d + "/few.txt. Maybe there are not enough aligned pairs.\n"},
      {"entry naming a missing file",
       {"-i", population("p2.txt", "  not_there.txt \r\n")},
       "Couldn't open alignment file: " + d + "/not_there.txt\n"},
      {"unknown vertex",
       {"-i", population("p3.txt", "unknown.txt\n")},
       "Error in alignment file: " + d + "/unknown.txt. Unknown vertex names: q or y.\n"},
      {"names on the wrong sides",
       {"-i", population("p4.txt", "wrong_side.txt\n")},
       "Error in alignment file: " + d + "/wrong_side.txt. Unknown vertex names: x or a.\n"},
      {"-G vertex aligned twice",
       {"-i", population("p5.txt", "twice_g.txt\n")},
       "Error in alignment file: " + d +
           "/twice_g.txt. Vertex a of the -G network is aligned more than once.\n"},
      {"-H vertex aligned twice",
       {"-i", population("p6.txt", "twice_h.txt\n")},
       "Error in alignment file: " + d +
           "/twice_h.txt. Vertex x of the -H network is aligned more than once.\n"},
      {"blank entry names the directory",
       {"-i", population("p7.txt", "\n")},
       "Error reading alignment file: " + d + "/\n"},
      {"entry naming a directory",
       {"-i", population("p8.txt", "pdir\n")},
       "Error reading alignment file: " + pdir + "\n"},
  };
  for (const auto& row : rows) f.expect_refused(row);
}

TEST(BadInput, NodeDataFiles) {
  bad_input_fixture f;
  const auto nodes = [&](const std::string& name, const std::string& text) {
    return f.dir.write(name, text);
  };
  const auto unknown = [](int line, const std::string& p) {
    return "Unknown vertex name in matrix file (line = " + std::to_string(line) + "): " + p + "\n";
  };
  const auto bad_value = [](int line, const std::string& p) {
    return "Error in matrix file (line = " + std::to_string(line) + "): " + p + "\n";
  };
  const auto negative = [](int line, const std::string& p) {
    return "Disallowed negative number in matrix file (line = " + std::to_string(line) + "): " + p +
           "\n";
  };
  const std::string missing = f.dir.file("none.txt");
  const std::string ndir = f.dir.file("ndir");
  fs::create_directory(ndir);
  const std::string ndir_csv = f.dir.file("ndir.csv");
  fs::create_directory(ndir_csv);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"unknown.txt", "a x 0.5\nq x 1\n"},
      {"blank.txt", "a x 1\n\nb y 2\n"},
      {"break.txt", "a x\n"},
      {"no_value.txt", "a x \n"},
      {"no_value_eof.txt", "a x"},
      {"word.txt", "a x 0.5\nb y x\n"},
      {"negative.txt", "a x -0.5\n"},
      {"negative_inf.txt", "a x -inf\n"},
      {"wrong_side.txt", "x a 1\n"},
      {"header.csv", "source,target,score\na,x,1\n"},
      {"negative.csv", "\"a\",\"x\",0.5\r\nb,y,-1\r\n"},
      {"empty_value.csv", "a,x,\n"},
  };
  std::vector<std::string> p;
  for (const auto& [name, text] : files) p.push_back(nodes(name, text));
  const std::vector<bad_row> rows = {
      {"missing", {"-d", missing}, "Error opening matrix file: " + missing + "\n"},
      {"a directory", {"-d", ndir}, "Error reading matrix file: " + ndir + "\n"},
      {"a directory named .csv", {"-d", ndir_csv}, "Error reading matrix file: " + ndir_csv + "\n"},
      {"unknown name", {"-d", p[0]}, unknown(2, p[0])},
      {"blank line", {"-d", p[1]}, unknown(2, p[1])},
      {"line break right after the second name", {"-d", p[2]}, unknown(1, p[2])},
      {"blank after the second name", {"-d", p[3]}, bad_value(1, p[3])},
      {"no value at the end of the file", {"-d", p[4]}, bad_value(1, p[4])},
      {"value not a number", {"-d", p[5], "-a", "0.5"}, bad_value(2, p[5])},
      {"negative value", {"-d", p[6]}, negative(1, p[6])},
      {"negative infinity", {"-d", p[7]}, negative(1, p[7])},
      {"names on the wrong sides", {"-d", p[8]}, unknown(1, p[8])},
      {"CSV header line", {"-d", p[9]}, unknown(1, p[9])},
      {"CSV negative value, CR LF", {"-d", p[10]}, negative(2, p[10])},
      {"CSV empty value", {"-d", p[11]}, bad_value(1, p[11])},
  };
  for (const auto& row : rows) f.expect_refused(row);
}

TEST(BadInput, OutputPrefixesAndRunSizes) {
  bad_input_fixture f;
  const std::string nowhere = f.dir.file("no/such/dir/out");
  const std::vector<bad_row> rows = {
      {"prefix in a missing directory",
       {"-o", nowhere},
       "",
       false,
       "population_save_best_stats: Couldn't open file: " + nowhere + "_final_stats.txt\n"},
      {"prefix in a missing directory, periodic output",
       {"-o", nowhere, "-f", "1"},
       "",
       false,
       "alignment_write: Couldn't open file: " + nowhere + "_DS3_4_2_0.txt\n"},
      {"population too large", {"-p", "2000000000"}, "", true},
      {"population and generations too large", {"-p", "1000000000", "-n", "2147483647"}, "", true},
      // As many members as threads, so that every thread can have work and
      // none is dropped before the memory check.
      {"thread scratch too large", {"-p", "30000000", "-t", "30000000"}, "", true},
  };
  for (const auto& row : rows) f.expect_refused(row);
}

TEST(BadInput, AwkwardButValidInputRuns) {
  struct good_row {
    std::string name;
    std::string g;
    std::string h;
    bool empty_alignment;
  };
  const std::string long_name(10 * 1024, 'v');
  const std::vector<good_row> rows = {
      {"a 10 kB vertex name", "0 1 " + long_name + " b\n1 2 b c\n", kH, false},
      {"CR LF lines", "0 1 a b\r\n1 2 b c\r\n\r\n", "0 1 x y\r\n1 2 y z\r\n2 3 z w\r\n", false},
      {"empty -G network", "", kH, true},
      {"empty -H network", kG, "% nothing here\n", true},
      {"both networks empty", "", "", true},
      {"a 100 kB line of blanks between fields", "0 1 a" + std::string(100 * 1024, ' ') + "b\n", kH,
       false},
  };
  for (const auto& row : rows) {
    temp_dir dir;
    const std::string g = dir.write("g.txt", row.g);
    const std::string h = dir.write("h.txt", row.h);
    const std::string prefix = dir.file("out");
    const auto before = listing(dir.path());
    const cli_result r =
        run_korvex({"-G", g, "-H", h, "-o", prefix, "-m", "DS3", "-p", "4", "-n", "3"}, "", 60);
    ASSERT_EQ(r.status, 0) << row.name << "\n" << r.err;
    EXPECT_EQ(r.err, "") << row.name;
    std::set<std::string> created;
    for (const auto& p : listing(dir.path())) {
      if (before.count(p) == 0) created.insert(p);
    }
    EXPECT_EQ(created, announced(r.out)) << row.name;
    EXPECT_EQ(created.size(), 3u) << row.name;
    const std::string aln = read_file(prefix + "_final_alignment.txt");
    EXPECT_EQ(aln.find('\r'), std::string::npos) << row.name;
    if (row.name == "a 10 kB vertex name") {
      EXPECT_NE(aln.find(long_name + " "), std::string::npos) << row.name;
    }
    if (row.empty_alignment) {
      EXPECT_EQ(aln, "") << row.name;
      // No domain vertex: node correctness is 0/0.
      const std::string stats = read_file(prefix + "_final_stats.txt");
      EXPECT_TRUE(stats.find("\nnode_correctness nan\n") != std::string::npos ||
                  stats.find("\nnode_correctness -nan\n") != std::string::npos)
          << row.name << "\n"
          << stats;
    }
  }
}
