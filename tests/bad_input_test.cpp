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

#if KX_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

namespace fs = std::filesystem;

// Each line gives start, end and two vertex names. This network has three vertices and kH below
// has four; the alignment files and expected messages further down are built on these names and
// sizes, so changing either constant means reworking those tables.
constexpr const char* kG = "0 1 a b\n1 2 b c\n2 3 c a\n";           // a b c
constexpr const char* kH = "0 1 x y\n1 2 y z\n2 3 z w\n3 4 w x\n";  // x y z w

// Walks subdirectories too and keeps directories as well as files, so a directory that a run
// leaves behind shows up just like a file.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().string());
  return out;
}

// The paths named by the "... saved to PATH" lines of standard output.
std::set<std::string> announced(const std::string& out) {
  std::set<std::string> paths;
  std::istringstream in(out);
  // The text searched for includes the blanks on both sides, so the path begins right after it
  // with nothing to trim.
  const std::string mark = " saved to ";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(mark);
    // The path is everything from the first match to the end of the line, so blanks inside a path
    // survive. Lines without the phrase, such as the "Graph ... read." reports, add nothing.
    if (at != std::string::npos) paths.insert(line.substr(at + mark.size()));
  }
  return paths;
}

// The refusal of a run too big for the memory, with both amounts printed
// with one decimal.
bool is_memory_refusal(const std::string& err) {
  double needed = 0;
  double available = 0;
  // The result is 2 only when both numbers were converted. sscanf does not report whether the
  // words after the second number match, so this step only extracts the amounts and the full text
  // is compared further down.
  if (std::sscanf(err.c_str(), "Not enough memory: this run needs about %lf GiB, but only %lf GiB",
                  &needed, &available) != 2) {
    return false;
  }
  // The message is printed again from the parsed amounts and compared whole. An amount shown as
  // 12.34 would be rebuilt as 12.3 and fail, which is how the one-decimal format is enforced.
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "Not enough memory: this run needs about %.1f GiB, but only %.1f GiB are "
                "available.\n",
                needed, available);
  // The comparison is strict and uses the printed amounts, so a message whose two amounts read the
  // same, say 8.0 and 8.0, does not count as a refusal.
  return err == expected && needed > available;
}

// One refused run and what it must print. The constructor's defaults let a row stop after three
// values; a fourth and fifth are given only for memory refusals or for a check on standard output.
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
  // When this is set, err is not looked at, so such rows pass an empty string there: the amounts
  // depend on the machine and cannot be written into a table.
  bool memory_refusal;             ///< instead: the not-enough-memory message
  std::string out_tail;            ///< what standard output must end with ("" for anything)
};

// One directory with the two good networks and the files the rows name.
struct bad_input_fixture {
  // Must stay the first member: the initialisers below call it, and members are initialised in the
  // order they are declared.
  temp_dir dir;
  std::string g = dir.write("g.txt", kG);
  std::string h = dir.write("h.txt", kH);
  // Only a name prefix; nothing is created here, so any file that begins with it comes from a run.
  std::string prefix = dir.file("out");

  std::vector<std::string> args(const std::vector<std::string>& extra) const {
    // A small run that is valid as it stands. A row overrides part of it by naming an option
    // again: with {"-G", empty} the command line holds two -G options and the second one counts.
    std::vector<std::string> a = {"-G", g,     "-H", h,   "-o", prefix,
                                  "-m", "DS3", "-p", "4", "-n", "2"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // Runs one row and checks everything that it promises.
  void expect_refused(const bad_row& row) const {
    // Taken after the test has written its input files and just before the run, so those files are
    // not mistaken for output. Write all the files a row needs before calling this method.
    const auto before = listing(dir.path());
    const cli_result r = run_korvex(args(row.extra), dir.path(), 60);
    // The check for status 1 would fail on a hang as well; testing for -2 first gives that case
    // its own word in the report.
    EXPECT_NE(r.status, -2) << row.name << ": hung";
    EXPECT_EQ(r.status, 1) << row.name << "\n" << r.err;
    if (row.memory_refusal) {
      EXPECT_TRUE(is_memory_refusal(r.err)) << row.name << "\n" << r.err;
    } else {
      // Compared whole, so an extra warning before or after the expected message fails the row
      // too.
      EXPECT_EQ(r.err, row.err) << row.name;
    }
    if (!row.out_tail.empty()) {
      EXPECT_GE(r.out.size(), row.out_tail.size()) << row.name;
      // The minimum keeps the start position from wrapping below zero. With 5 bytes of output and
      // a tail of 10, the start is 5 - 5 = 0; a plain 5 - 10 would wrap and substr would throw, as
      // the size check above does not stop the function.
      EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), row.out_tail.size())),
                row.out_tail)
          << row.name;
    }
    std::set<std::string> created;
    // Only new paths are collected. A change to a file that was already there is not noticed by
    // this comparison.
    for (const auto& p : listing(dir.path())) {
      if (before.count(p) == 0) created.insert(p);
    }
    // The message dereferences begin(), which is valid because the streamed part is evaluated only
    // when the check fails, that is, when the set has at least one element.
    EXPECT_TRUE(created.empty()) << row.name << ": left " << *created.begin();
    // Clearing leftovers keeps one failing row from affecting the next, which shares the
    // directory. A directory sorts before its contents, so the contents may already be gone when
    // their turn comes; remove_all accepts a path that does not exist.
    for (const auto& p : created) fs::remove_all(p);
  }
};

// "<head><path>, line <n>: <what><line as shown>" and a line break.
std::string at_line(const std::string& head, const std::string& path, int line,
                    const std::string& what, const std::string& shown) {
  return head + path + ", line " + std::to_string(line) + ": " + what + shown + "\n";
}

}  // namespace

TEST(BadInput, NetworkFiles) {
  bad_input_fixture f;
  const std::string adir = f.dir.file("adir");
  fs::create_directory(adir);
  const std::string missing = f.dir.file("missing.txt");
  // The literal is split after \x7f because a hexadecimal escape takes as many hex digits as
  // follow, and the E of ELF is one of them.
  const std::string garbage_line = std::string(
      "\x7f"
      "ELF\x02\x01\x01\xfe\xff\x80 \x90\x11 ~\n");
  const std::string garbage = f.dir.write("garbage.bin", garbage_line + "\x01\x02\x03\n");
  // About 100 kB is well below the 1 MiB line limit, so this line is refused for its contents. The
  // message must shorten it, to 60 characters for the field and 120 for the line, each followed by
  // three dots.
  const std::string long_line = std::string(100 * 1024, 'x') + "\n";
  const std::string long_file = f.dir.write("long.txt", "0 1 a b\n" + long_line);
  // NaN is accepted as a number and refused afterwards for not being finite, so the expected text
  // differs from the "is not a number" of the garbage file.
  const std::string nan_file = f.dir.write("nan.txt", "0 1 a b\nnan 1 a c\n");
  const std::string nan_end = f.dir.write("nan_end.txt", "0 1 a b\n1 -nan b c\n");
  // The message expected for this file shows the line without its carriage return.
  const std::string inf_file = f.dir.write("inf.txt", "0 1 a b\r\n0 inf b c\r\n");
  const std::string reversed = f.dir.write("reversed.txt", "3 1 a b\n");
  // 1e39 is an ordinary double but lies above the largest single precision value, about 3.4e38, so
  // it counts as not finite.
  const std::string huge_time = f.dir.write("huge_time.txt", "0 1e39 a b\n");
  // Each contact is finite; their sum (4e38) is not, in single precision.
  const std::string long_contacts = f.dir.write("lasting.txt", "0 2e38 a b\n0 2e38 b c\n");
  // Both contacts have length zero, so their durations add up without trouble. What fails is the
  // distance from the earliest time: 3e38 - (-3e38) = 6e38, beyond about 3.4e38. The second line
  // is the one reported.
  const std::string far_apart = f.dir.write("far.txt", "-3e38 -3e38 a b\n3e38 3e38 b c\n");

  const std::string reading = "Error reading network file: ";
  const std::string finite = "times must be finite numbers: ";
  const std::string empty = f.dir.write("empty.txt", "");
  const std::string comments = f.dir.write("comments.txt", "% nothing here\n# nor here\n");
  // Shared by the empty file, the file of comments and /dev/null: a network without contacts is
  // refused with the same words whatever the reason it has none.
  const auto no_contact = [](const std::string& path) {
    return "Network file " + path +
           " holds no contact between two vertices; there is nothing to align.\n";
  };
  // Where a row gives a tail for standard output, it fixes how far the program got. The empty -G
  // network is reported with 0 vertices before it is refused, and with a directory as -H the -G
  // network has already been read.
  const std::vector<bad_row> rows = {
      {"empty -G network",
       {"-G", empty},
       no_contact(empty),
       false,
       "Graph " + empty + " read. 0 vertices, 0 edges.\n"},
      {"-H network of comments only", {"-H", comments}, no_contact(comments)},
      {"-G /dev/null", {"-G", "/dev/null"}, no_contact("/dev/null")},
      {"-G a directory", {"-G", adir}, reading + adir + " is a directory.\n"},
      {"-H a directory",
       {"-H", adir},
       reading + adir + " is a directory.\n",
       false,
       "Graph " + f.g + " read. 3 vertices, 3 edges.\n"},
      {"missing file", {"-G", missing}, "Couldn't open network file: " + missing + "\n"},
      {"binary garbage, control bytes escaped",
       {"-H", garbage},
       at_line(reading, garbage, 1,
               "field 1 is not a number: \\x7fELF\\x02\\x01\\x01\xfe\xff\x80: ",
               "\\x7f"
               "ELF\\x02\\x01\\x01\xfe\xff\x80 \x90\\x11 ~")},
      {"a 100 kB line, cut short",
       {"-G", long_file},
       at_line(reading, long_file, 2, "field 1 is not a number: " + std::string(60, 'x') + "...: ",
               std::string(120, 'x') + "...")},
      {"NaN start", {"-G", nan_file}, at_line("Network file: ", nan_file, 2, finite, "nan 1 a c")},
      {"NaN end", {"-G", nan_end}, at_line("Network file: ", nan_end, 2, finite, "1 -nan b c")},
      {"infinite end, CR LF lines",
       {"-H", inf_file},
       at_line("Network file: ", inf_file, 2, finite, "0 inf b c")},
      {"beyond single precision",
       {"-G", huge_time},
       at_line("Network file: ", huge_time, 1, finite, "0 1e39 a b")},
      {"start after end",
       {"-G", reversed},
       at_line("Network file: ", reversed, 1, "t_start > t_end: ", "3 1 a b")},
      {"durations that single precision cannot add up",
       {"-G", long_contacts},
       "Network file: " + long_contacts +
           ": the contacts last 4e+38 time units in all, more than single precision can add up; "
           "give the times in a larger unit.\n"},
      {"times too far apart for single precision",
       {"-G", far_apart},
       "Network file: " + far_apart +
           ", line 2: the time 3e+38 lies too far from the earliest time "
           "(-3e+38) for single precision.\n"},
  };
  // The rows share one fixture and run in turn, which works because expect_refused removes
  // whatever a run leaves behind.
  for (const auto& row : rows) f.expect_refused(row);
}

TEST(BadInput, UnreadableNetworkFile) {
  // File modes do not stop root from reading, so the run would succeed and the expected refusal
  // could not appear.
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  bad_input_fixture f;
  const std::string locked = f.dir.write("locked.txt", kG);
  // Fatal on failure: if the mode stayed as it was, the file would be a valid network and the row
  // below would test nothing.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  f.expect_refused(
      bad_row("mode 000", {"-G", locked}, "Couldn't open network file: " + locked + "\n"));
}

TEST(BadInput, PopulationAndAlignmentFiles) {
  bad_input_fixture f;
  // Expected messages put this directory before the bare names that the population files contain.
  const std::string& d = f.dir.path();
  // Gives back the full path for -i. Each row has its own population file, so the entries of one
  // row cannot affect another.
  const auto population = [&](const std::string& name, const std::string& entries) {
    return f.dir.write(name, entries);
  };
  // Two pairs for the three vertices of -G, which is one too few. The four files after it hold
  // three pairs each, so they pass on number and fail on names or repeats.
  f.dir.write("few.txt", "a x\nb y\n");
  f.dir.write("unknown.txt", "a x\nq y\nc z\n");
  f.dir.write("wrong_side.txt", "x a\ny b\nz c\n");
  // Vertex a appears twice and b is left out. As there are still three pairs, counting lines alone
  // would not find the fault.
  f.dir.write("twice_g.txt", "a x\na y\nc z\n");
  f.dir.write("twice_h.txt", "a x\nb x\nc z\n");
  const std::string pdir = f.dir.file("pdir");
  fs::create_directory(pdir);

  // Entries are handled in order, so in the first population file few.txt is refused before
  // not_there.txt is tried. Blanks and the carriage return around an entry are dropped, and an
  // empty entry becomes the directory path with a slash. An unknown-vertex message prints both
  // names of the pair, even when, as with q and y, only the first is unknown.
  const std::vector<bad_row> rows = {
      {"missing population file",
       {"-i", f.dir.file("nope.txt")},
       "Error reading population file: " + f.dir.file("nope.txt") + "\n"},
      {"population file a directory",
       {"-i", pdir},
       "Error reading population file: " + pdir + " is a directory.\n"},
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
       "Error in alignment file: " + d + "/. Maybe there are not enough aligned pairs.\n"},
      {"entry naming a directory",
       {"-i", population("p8.txt", "pdir\n")},
       "Error in alignment file: " + pdir + ". Maybe there are not enough aligned pairs.\n"},
  };
  for (const auto& row : rows) f.expect_refused(row);
}

// Compressed files are read (tests/formats_test.cpp); text that merely
// starts like a bzip2 stream is read as text.
TEST(BadInput, TextThatStartsLikeACompressedStreamIsText) {
  bad_input_fixture f;
  // "BZh" and a digit from 1 to 9 form the complete header of a bzip2 stream, so the first four
  // bytes alone cannot decide. The expected message names BZh1 as a vertex, which proves that the
  // line was parsed as text.
  const std::string bzh = f.dir.write("bzh.txt", "BZh1 x 1\n");
  f.expect_refused({"text starting with BZh",
                    {"-d", bzh},
                    "Unknown vertex name in matrix file (line = 1): " + bzh +
                        ": vertex \"BZh1\" is not in the first network (-G)\n"});
}

TEST(BadInput, NodeDataFiles) {
  bad_input_fixture f;
  const auto nodes = [&](const std::string& name, const std::string& text) {
    return f.dir.write(name, text);
  };
  // Names, blank lines and a missing score share this message and differ only in the reason at the
  // end; the two helpers for bad and negative values below give no reason.
  const auto unknown = [](int line, const std::string& p, const std::string& why) {
    return "Unknown vertex name in matrix file (line = " + std::to_string(line) + "): " + p + ": " +
           why + "\n";
  };
  const auto not_in = [](const std::string& name, const char* network) {
    return "vertex \"" + name + "\" is not in the " + network;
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
  // The same fault under a name ending in .csv, so that the CSV reader is shown to refuse a
  // directory with the same words.
  const std::string ndir_csv = f.dir.file("ndir.csv");
  fs::create_directory(ndir_csv);
  // The rows below refer to these files by position, for example p[12] for unknown_second.txt. Add
  // new files at the end; one put in the middle shifts the positions after it.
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
      {"unknown_second.txt", "a x 1\nb q7 1\n"},
      {"one_name.txt", "a\n"},
  };
  std::vector<std::string> p;
  // Writes the files in table order, so p[k] is the path of files[k].
  for (const auto& [name, text] : files) p.push_back(nodes(name, text));
  const std::vector<bad_row> rows = {
      {"missing", {"-d", missing}, "Error opening matrix file: " + missing + "\n"},
      {"a directory", {"-d", ndir}, "Error reading matrix file: " + ndir + " is a directory.\n"},
      {"a directory named .csv",
       {"-d", ndir_csv},
       "Error reading matrix file: " + ndir_csv + " is a directory.\n"},
      {"unknown name", {"-d", p[0]}, unknown(2, p[0], not_in("q", "first network (-G)"))},
      {"unknown second name",
       {"-d", p[12]},
       unknown(2, p[12], not_in("q7", "second network (-H)"))},
      {"unknown name, -H network the domain",
       {"-G", f.h, "-H", f.g, "-d", p[0]},
       unknown(1, p[0], not_in("a", "first network (-G)"))},
      {"blank line", {"-d", p[1]}, unknown(2, p[1], "the line names no vertex")},
      {"one name", {"-d", p[13]}, unknown(1, p[13], "the line names only one vertex")},
      {"line break right after the second name",
       {"-d", p[2]},
       unknown(1, p[2], "the line has no score after its two vertex names")},
      {"blank after the second name", {"-d", p[3]}, bad_value(1, p[3])},
      {"no value at the end of the file", {"-d", p[4]}, bad_value(1, p[4])},
      {"value not a number", {"-d", p[5], "-a", "0.5"}, bad_value(2, p[5])},
      {"negative value", {"-d", p[6]}, negative(1, p[6])},
      {"negative infinity", {"-d", p[7]}, negative(1, p[7])},
      {"names on the wrong sides",
       {"-d", p[8]},
       unknown(1, p[8], not_in("x", "first network (-G)"))},
      {"CSV header line", {"-d", p[9]}, unknown(1, p[9], not_in("source", "first network (-G)"))},
      {"CSV negative value, CR LF", {"-d", p[10]}, negative(2, p[10])},
      {"CSV empty value", {"-d", p[11]}, bad_value(1, p[11])},
  };
  for (const auto& row : rows) f.expect_refused(row);
}

TEST(BadInput, OutputPrefixesAndRunSizes) {
  bad_input_fixture f;
  // Several levels are missing, not just the last one, so the program would have to create
  // directories to succeed.
  const std::string nowhere = f.dir.file("no/such/dir/out");
  const std::string refused =
      "Cannot create output files with the prefix " + nowhere + ": No such file or directory\n";
  // The memory rows use a valid prefix and valid networks, so the size of the run is the only
  // reason to refuse them. They also check that the refusal leaves no output files.
  const std::vector<bad_row> rows = {
      // The output location is checked before any input is read: no
      // "Graph ... read." line, and a missing network is not reached.
      {"prefix in a missing directory", {"-o", nowhere}, refused},
      {"prefix in a missing directory, periodic output", {"-o", nowhere, "-f", "1"}, refused},
      {"missing directory before a missing network",
       {"-o", nowhere, "-G", f.dir.file("none.txt")},
       refused},
      {"population too large", {"-p", "2000000000"}, "", true},
      {"population and generations too large", {"-p", "1000000000", "-n", "2147483647"}, "", true},
      // As many members as threads, so that every thread can have work and
      // none is dropped before the memory check.
      {"thread scratch too large", {"-p", "30000000", "-t", "30000000"}, "", true},
  };
  for (const auto& row : rows) f.expect_refused(row);
  // An empty tail in a row means that standard output is not checked, so the claim that no input
  // is read before the prefix check needs this separate run.
  const cli_result r = run_korvex(f.args({"-o", nowhere}), f.dir.path(), 60);
  EXPECT_EQ(r.out, "");
}

// No reader takes a line (or, in a token stream, a name) longer than 1 MiB:
// a file without line breaks would otherwise be read until the memory runs
// out. Each row puts the long line at a known line number.
TEST(BadInput, LinesLongerThanOneMebibyte) {
  bad_input_fixture f;
  const std::string& d = f.dir.path();
  // The shift binds tighter than the bar, giving 1048576 | 1 = 1048577. The low bit of 1048576 is
  // zero, so this equals adding one: the shortest line that must be refused.
  const std::string over(std::size_t{1} << 20 | 1, 'x');  // 1 MiB + 1 byte
  const std::string network = f.dir.write("long_net.txt", "0 1 a b\n" + over + "\n");
  const std::string nodes = f.dir.write("long_nodes.txt", "a x 1\nb y 1\n" + over + "\n");
  // Large enough for the reader that parses in windows on several threads.
  std::string many;
  while (many.size() < (std::size_t{9} << 20)) many += "a x 0.5\n";
  const long long many_lines = static_cast<long long>(many.size() / 8);
  const std::string big_nodes = f.dir.write("big_nodes.txt", many + over + "\n");
  const std::string pop = f.dir.write("long_pop.txt", "ok.txt\n" + over + "\n");
  // A complete alignment, so the first entry of the population file is good and the reader goes on
  // to the long second line.
  f.dir.write("ok.txt", "a x\nb y\nc z\n");
  f.dir.write("long_aln.txt", "a x\n" + over + " y\nc z\n");
  const std::string pop_aln = f.dir.write("pop_aln.txt", "long_aln.txt\n");
  const std::string truth = f.dir.write("long_truth.txt", "a x\n\nb " + over + "\n");
  const auto line_refused = [](const char* kind, const std::string& path, long long line) {
    return std::string(kind) + " file: " + path + ", line " + std::to_string(line) +
           ": the line is longer than 1048576 bytes, the most a line may hold.\n";
  };
  // Alignment and truth files are read name by name, so the limit applies to a single name there
  // and the message says so.
  const auto name_refused = [](const char* kind, const std::string& path, long long line) {
    return std::string(kind) + " file: " + path + ", line " + std::to_string(line) +
           ": a name longer than 1048576 bytes, the most a name may hold.\n";
  };
  // /dev/zero gives NUL bytes without end and without a line break. Only the limit ends such a
  // read, and the row would hang or run out of memory without it.
  const std::vector<bad_row> rows = {
      {"network file", {"-G", network}, line_refused("Network", network, 2)},
      {"network from /dev/zero", {"-H", "/dev/zero"}, line_refused("Network", "/dev/zero", 1)},
      {"node data file", {"-d", nodes}, line_refused("Matrix", nodes, 3)},
      {"large node data file, read on threads",
       {"-d", big_nodes, "-t", "2"},
       line_refused("Matrix", big_nodes, many_lines + 1)},
      {"node data from /dev/zero", {"-d", "/dev/zero"}, line_refused("Matrix", "/dev/zero", 1)},
      {"population file", {"-i", pop, "-p", "4"}, line_refused("Population", pop, 2)},
      {"alignment file", {"-i", pop_aln}, name_refused("Alignment", d + "/long_aln.txt", 2)},
      {"truth file", {"--truth", truth}, name_refused("Truth", truth, 3)},
  };
  for (const auto& row : rows) f.expect_refused(row);
#if KX_HAVE_ZLIB
  // A few kilobytes that decompress to megabytes without a line break: the
  // cap holds for what the decompressor gives too.
  const std::string bomb = f.dir.file("zeros.gz");
  gzFile z = gzopen(bomb.c_str(), "wb9");
  ASSERT_NE(z, nullptr);
  const std::string zeros(1 << 20, '\0');
  for (int k = 0; k < 4; ++k) gzwrite(z, zeros.data(), static_cast<unsigned>(zeros.size()));
  // Closing writes out what zlib still holds and the end of the stream; the file is not complete
  // before that, so this comes ahead of the run.
  gzclose(z);
  f.expect_refused({"gzip-compressed zeros", {"-G", bomb}, line_refused("Network", bomb, 1)});
#endif
}

// Values that single precision cannot hold are refused where they would
// otherwise turn into infinity without a word; an infinity written as such
// is a score as given.
TEST(BadInput, NodeScoresTooLargeForSinglePrecision) {
  bad_input_fixture f;
  const std::string big = f.dir.write("big.txt", "a x 0.5\nb y 1e39\n");
  // The quotes and the CR LF belong to the CSV form; the expected message shows the bare value
  // 1e300.
  const std::string huge = f.dir.write("huge.csv", "a,x,\"1e300\"\r\n");
  const auto refused = [](const std::string& path, int line, const std::string& value) {
    return "Matrix file: " + path + ", line " + std::to_string(line) + ": the score " + value +
           " is too large for single precision.\n";
  };
  f.expect_refused({"1e39", {"-d", big}, refused(big, 2, "1e39")});
  f.expect_refused({"1e300 in CSV", {"-d", huge}, refused(huge, 1, "1e300")});
  // Every image of a scores infinity, so every alignment's node score is.
  const std::string inf = f.dir.write("inf.txt", "a x inf\na y Infinity\na z +inf\na w INF\n");
  const cli_result r = run_korvex(f.args({"-d", inf}), f.dir.path(), 60);
  EXPECT_EQ(r.status, 0) << r.err;
  // The infinity must come through the whole run and be printed as "inf" in the statistics file.
  EXPECT_NE(read_file(f.prefix + "_final_stats.txt").find("node_score inf"), std::string::npos);
}

// Times far from the earliest one keep fewer digits in single precision
// than short contacts need: the run goes on, and says once how many
// durations changed. Decimal fractions, which single precision rounds
// slightly, are not counted.
TEST(Reading, ChangedDurationsAreCountedOnce) {
  temp_dir dir;
  std::string wide;
  for (int k = 0; k < 10; ++k) {
    // Single precision values near 1e14 lie 8388608 apart, so a duration of 20 vanishes there.
    // Only the contact at k = 0 starts at 0 and keeps its 20, hence 9 of 10 in the message.
    const long long t = k * 100000000000000LL;  // 0, 1e14, ..., 9e14
    wide += std::to_string(t) + " " + std::to_string(t + 20) + " v" + std::to_string(k) + " v" +
            std::to_string(k + 1) + "\n";
  }
  std::string decimal;
  for (int k = 0; k < 10; ++k) {
    // Each contact lasts 0.3. Near 9.4 single precision values are about 1e-6 apart, which is a
    // few millionths of the duration and far below the 0.1% that is reported.
    decimal += std::to_string(k) + ".1 " + std::to_string(k) + ".4 u" + std::to_string(k) + " u" +
               std::to_string(k + 1) + "\n";
  }
  const std::string g = dir.write("wide.txt", wide);
  const std::string h = dir.write("decimal.txt", decimal);
  // -H is the decimal network in both runs, so any message about durations must come from the file
  // given here.
  const auto run = [&](const std::string& first) {
    return run_korvex(
        {"-G", first, "-H", h, "-o", dir.file("out"), "-m", "DS3", "-p", "4", "-n", "2"}, "", 60);
  };
  const cli_result changed = run(g);
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.err, "Network file: " + g +
                             ": 9 of 10 contact durations change by more than 0.1% when their "
                             "times, measured from 0, are stored in single precision.\n");
  // The same contacts under another file name serve as -G, so both networks hold decimal fractions
  // and standard error must stay empty.
  const cli_result kept = run(dir.write("decimal_too.txt", decimal));
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.err, "");
}

TEST(BadInput, AwkwardButValidInputRuns) {
  struct good_row {
    std::string name;
    std::string g;
    std::string h;
  };
  // 10240 bytes, far longer than the 60 characters to which an error message cuts a field.
  const std::string long_name(10 * 1024, 'v');
  // In the last row "0 1 a b" takes 7 bytes and 1048576 - 7 blanks follow, so the line has exactly
  // the permitted length without its break. The CR LF row ends with an empty line, which a network
  // may contain although a node data file may not.
  const std::vector<good_row> rows = {
      {"a 10 kB vertex name", "0 1 " + long_name + " b\n1 2 b c\n", kH},
      {"CR LF lines", "0 1 a b\r\n1 2 b c\r\n\r\n", "0 1 x y\r\n1 2 y z\r\n2 3 z w\r\n"},
      {"a 100 kB line of blanks between fields", "0 1 a" + std::string(100 * 1024, ' ') + "b\n",
       kH},
      {"a line of exactly 1 MiB", "0 1 a b" + std::string((1 << 20) - 7, ' ') + "\n1 2 b c\n", kH},
  };
  for (const auto& row : rows) {
    temp_dir dir;
    const std::string g = dir.write("g.txt", row.g);
    const std::string h = dir.write("h.txt", row.h);
    const std::string prefix = dir.file("out");
    // The networks are already written, so only what the run creates is counted.
    const auto before = listing(dir.path());
    const cli_result r =
        run_korvex({"-G", g, "-H", h, "-o", prefix, "-m", "DS3", "-p", "4", "-n", "3"}, "", 60);
    // Stops the test here, because the checks below read files that a failed run need not have
    // written.
    ASSERT_EQ(r.status, 0) << row.name << "\n" << r.err;
    EXPECT_EQ(r.err, "") << row.name;
    std::set<std::string> created;
    for (const auto& p : listing(dir.path())) {
      if (before.count(p) == 0) created.insert(p);
    }
    // The comparison works both ways: a file that was not announced fails it, and so does an
    // announced file that was not created.
    std::set<std::string> expected = announced(r.out);
    expected.insert(prefix + "_run.json");  // the run record, not announced
    EXPECT_EQ(created, expected) << row.name;
    // Together with the equality above this fixes three announced files and the run record. A
    // program that writes another file must update this number.
    EXPECT_EQ(created.size(), 4u) << row.name;
    const std::string aln = read_file(prefix + "_final_alignment.txt");
    // A carriage return left on a network line would become part of its last vertex name and
    // reappear here.
    EXPECT_EQ(aln.find('\r'), std::string::npos) << row.name;
    if (row.name == "a 10 kB vertex name") {
      // The blank after the name shows that it was written to its end and not cut.
      EXPECT_NE(aln.find(long_name + " "), std::string::npos) << row.name;
    }
  }
}
