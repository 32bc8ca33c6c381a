// Networks in every format, compressed inputs in every reader, the same file
// twice, clock offsets, and the CSV tables of a result, through the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

#if KX_HAVE_ZLIB
#include <zlib.h>
#endif
#if KX_HAVE_BZIP2
#include <bzlib.h>
#endif
#if KX_HAVE_LZMA
#include <lzma.h>
#endif
#if KX_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

// A line of the final statistics file ("DS3_score 0.123456"), or "".
std::string stat(const std::string& prefix, const std::string& key) {
  for (const std::string& line : lines_of(read_file(prefix + "_final_stats.txt"))) {
    // rfind with position 0 matches only at the start of the line, and the added blank keeps a key
    // from matching a longer key that begins with it.
    if (line.rfind(key + " ", 0) == 0) return line;
  }
  return "";
}

// Takes the first list by value and appends to the copy. Since the options in `more` come last,
// they override earlier ones of the same name, as when a clock test passes -m EC after -m DS3.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Reads `g` (with `options`) and `h`, scores the identity alignment `pop`
// names at -n 0, and returns the final DS3 line.
struct scored {
  cli_result r;
  std::string ds3;
};
// The caller must have written pop.txt and the alignment it names into `dir` beforehand. One
// member, an elite ratio of 1 and no generations leave nothing to breed, so the score is that of
// the given alignment.
scored score_identity(const temp_dir& dir, const std::string& g, const std::string& h,
                      const std::vector<std::string>& options, const std::string& prefix) {
  scored s;
  s.r = run_korvex(with({"-G", g, "-H", h, "-o", dir.file(prefix), "-m", "DS3", "-p", "1", "-e",
                         "1", "-n", "0", "-i", dir.file("pop.txt")},
                        options));
  // The status is not examined here. Callers check s.r.status before they use ds3, because with a
  // prefix used twice the statistics file of an earlier run may still be in the directory.
  s.ds3 = stat(dir.file(prefix), "DS3_score");
  return s;
}

// The raw excerpt in tests/data: 29 SocioPatterns records "t i j Ci Cj",
// tab-separated, of six badges 1001..1006 with class labels.
std::string excerpt() { return read_file(test_data("formats/sociopatterns_excerpt.dat")); }

// The excerpt as the records say: i and j in contact during [t - 20, t].
std::string excerpt_as_contacts(double shift = 0.0) {
  std::string out;
  for (const std::string& line : lines_of(excerpt())) {
    std::istringstream in(line);
    double t = 0;
    std::string i;
    std::string j;
    in >> t >> i >> j;
    char text[128];
    // The first record, "140 1005 1004 MED PAT", becomes "120 140 1005 1004". Only three fields
    // are extracted, so the class labels are dropped, and 17 significant digits reproduce a double
    // exactly.
    std::snprintf(text, sizeof text, "%.17g %.17g %s %s\n", t - 20 + shift, t + shift, i.c_str(),
                  j.c_str());
    out += text;
  }
  return out;
}

}  // namespace

// Only the -G side changes its format from case to case; -H stays the contacts file. A reader that
// got a time, a name or a window length wrong would therefore lower the score or change the
// counts.
TEST(Formats, EveryFormatReadsTheSameNetwork) {
  // The same contacts in each format: the summary line counts the same
  // vertices and pairs (labels are no vertices), and the identity alignment
  // against the contacts file scores a DS3 of exactly 1.
  temp_dir dir;
  const std::string contacts = dir.write("contacts.txt", excerpt_as_contacts());
  // The lambda is called on the spot and gives six lines, from "1001 1001" to "1006 1006", which
  // map each badge to itself.
  dir.write("identity.txt", [] {
    std::string a;
    for (int v = 1001; v <= 1006; ++v) a += std::to_string(v) + " " + std::to_string(v) + "\n";
    return a;
  }());
  dir.write("pop.txt", "identity.txt\n");
  std::string csv_windows = "t,i,j,Ci,Cj\n";
  // Mixed case, a blank before the comma, names ahead of times and an additional weight column:
  // the reader has to find its columns by name, not by position or exact spelling.
  std::string csv_intervals = "Source , Target,Start,End,weight\n";
  std::string tsv = "start\tend\tsource\ttarget\n";
  for (const std::string& line : lines_of(excerpt())) {
    std::istringstream in(line);
    long t = 0;
    std::string i, j, ci, cj;
    in >> t >> i >> j >> ci >> cj;
    // The window form keeps the end time alone, so the reader must supply the 20 seconds. For the
    // first record this row is "140,1005,1004,MED,PAT", while the interval row below it is
    // "\"1005\",1004,120,140,1" with both times written out.
    csv_windows += std::to_string(t) + "," + i + "," + j + "," + ci + "," + cj + "\n";
    csv_intervals +=
        "\"" + i + "\"," + j + "," + std::to_string(t - 20) + "," + std::to_string(t) + ",1\n";
    tsv += std::to_string(t - 20) + "\t" + std::to_string(t) + "\t" + i + "\t" + j + "\n";
  }
  struct format_case {
    const char* what;
    std::string path;
    std::vector<std::string> options;
  };
  // An empty option list leaves the format to the program's default reading. The tab-separated
  // case also goes through --format csv, and its byte-order mark must be skipped or the first
  // column would not be recognised as start.
  const std::vector<format_case> cases = {
      {"contacts", contacts, {}},
      {"sociopatterns",
       test_data("formats/sociopatterns_excerpt.dat"),
       {"--format-G", "sociopatterns"}},
      {"sociopatterns, gzip-compressed",
       test_data("formats/sociopatterns_excerpt.dat.gz"),
       {"--format-G", "sociopatterns"}},
      {"csv windows t,i,j with labels", dir.write("w.csv", csv_windows), {"--format-G", "csv"}},
      {"csv intervals, columns in any order and case, quoted names",
       dir.write("i.csv", csv_intervals),
       {"--format-G", "csv"}},
      {"tab-separated with a byte-order mark",
       dir.write("t.tsv", "\xEF\xBB\xBF" + tsv),
       {"--format-G", "csv"}},
      {"csv columns by --columns",
       dir.write(
           "c.csv", "when,a,b\n" +
                        [&] {
                          // Writes t, i and j under a header of "when,a,b". The reader does not
                          // know these names, so the case depends on --columns to say which is
                          // which.
                          std::string out;
                          for (const std::string& line : lines_of(excerpt())) {
                            std::istringstream in(line);
                            std::string t, i, j;
                            in >> t >> i >> j;
                            out += t + "," + i + "," + j + "\n";
                          }
                          return out;
                        }()),
       {"--format-G", "csv", "--columns", "when,a,b"}},
  };
  for (const auto& c : cases) {
    const scored s = score_identity(dir, c.path, contacts, c.options, "run");
    // A failed run may have printed nothing, and at(0) below would then throw, so the case stops
    // here with the error text.
    ASSERT_EQ(s.r.status, 0) << c.what << "\n" << s.r.err;
    EXPECT_EQ(lines_of(s.r.out).at(0), "Graph " + c.path + " read. 6 vertices, 5 edges.") << c.what;
    EXPECT_EQ(s.ds3, "DS3_score 1.000000") << c.what << "\n" << s.r.err;
  }
}

TEST(Formats, RawSocioPatternsReadAsContactsIsRefusedWithTheOptionThatReadsIt) {
  temp_dir dir;
  const std::string good = dir.write("good.txt", "0 1 p q\n");
  const std::vector<std::string> records = lines_of(excerpt());
  std::string first16;
  // lines_of returns lines without their ends, hence the added newline. The cut falls just before
  // the 17th record, whose time of 1020 is the first above its badge number, 1004.
  for (int k = 0; k < 16; ++k) first16 += records[static_cast<size_t>(k)] + "\n";
  const std::string early = dir.write("early.dat", first16);  // every t below the badge numbers
  const std::string all = test_data("formats/sociopatterns_excerpt.dat");
  const std::string hint =
      "looks like SocioPatterns windows \"t i j Ci Cj\" (the last two fields are class labels, "
      "not vertices); use --format sociopatterns, or --format contacts to read it as t_start "
      "t_end name1 name2: ";
  const auto run = [&](const std::string& g, const std::vector<std::string>& options) {
    return run_korvex(with(
        {"-G", g, "-H", good, "-o", dir.file("o"), "-m", "EC", "-p", "2", "-n", "0"}, options));
  };
  // Each line would read (t <= i), so the file is refused as a whole at its
  // first line; with t > i the first such line is refused on the spot.
  const cli_result a = run(early, {});
  EXPECT_EQ(a.status, 1);
  // Read as a contact, this line would run from 140 to 1005 between 1004 and MED, which is well
  // formed. Nothing in the line alone is wrong, so the message depends on how the file looks as a
  // whole.
  EXPECT_EQ(a.err, "Error reading network file: " + early + ", line 1: " + hint +
                       "140\t1005\t1004\tMED\tPAT\n");
  const cli_result b = run(all, {});
  EXPECT_EQ(b.status, 1);
  // Here the line would start at 1020 and end at 1004. The message still gives the hint about the
  // format and not the plain t_start > t_end text.
  EXPECT_EQ(b.err, "Error reading network file: " + all + ", line 17: " + hint +
                       "1020\t1004\t1005\tPAT\tMED\n");
  // Asked for as contacts, the file is read as that format says: the class
  // labels MED and NUR become vertices.
  const cli_result c = run(early, {"--format", "contacts"});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(lines_of(c.out).at(0), "Graph " + early + " read. 6 vertices, 5 edges.");
  const cli_result d = run(early, {"--format", "sociopatterns"});
  EXPECT_EQ(d.status, 0) << d.err;
  // Five vertices, not six, because the first 16 records involve only five of the badges. Read as
  // windows, the labels add none.
  EXPECT_EQ(lines_of(d.out).at(0), "Graph " + early + " read. 5 vertices, 4 edges.");
}

// Each case breaks a single line, and the whole error text is compared: path, line number, reason
// and the offending line. A reader that stopped at a different line or gave a more general reason
// would fail.
TEST(Formats, MalformedLinesOfEachFormatSayWhy) {
  struct bad_case {
    const char* what;
    const char* format;
    std::string contents;
    int line;
    std::string reason;
    // The line as it stands in the file, quotes included, not the fields after parsing.
    std::string shown;
  };
  const bad_case cases[] = {
      {"sociopatterns: two fields", "sociopatterns", "20 1 2\n40 1\n", 2,
       "expected 3 fields (t i j), found 2", "40 1"},
      {"sociopatterns: ISO time", "sociopatterns", "2013-12-02T11:00 1 2\n", 1,
       "field 1 is not a number: 2013-12-02T11:00", "2013-12-02T11:00 1 2"},
      {"sociopatterns: a header", "sociopatterns", "t i j Ci Cj\n20 1 2 A B\n", 1,
       "looks like a header line; use --format csv", "t i j Ci Cj"},
      {"csv: no header", "csv", "0,1,a,b\n", 1,
       "the first line looks like data, not a header; a csv file starts with a header line "
       "naming its columns (e.g. start,end,source,target)",
       "0,1,a,b"},
      {"csv: unknown columns", "csv", "from,to,when\n1,2,3\n", 1,
       "the header names neither start,end,source,target nor t,i,j; choose the columns with "
       "--columns",
       "from,to,when"},
      {"csv: too few fields", "csv", "start,end,source,target\n0,1,a\n", 2,
       "expected 4 fields as the header has, found 3", "0,1,a"},
      {"csv: a time that is no number", "csv", "start,end,source,target\n0,1h,a,b\n", 2,
       "field 2 (end) is not a number: 1h", "0,1h,a,b"},
      {"csv: an empty name", "csv", "start,end,source,target\n0,1,,b\n", 2,
       "field 3 (source) is empty", "0,1,,b"},
      {"csv: a name with a blank", "csv", "t,i,j\n20,\"a b\",c\n", 2,
       "field 2 (i) holds white space, which a vertex name cannot: \"a b\"", "20,\"a b\",c"},
      {"csv: an open quote", "csv", "t,i,j\n20,\"ab,c\n", 2,
       "field 2 has no closing quote (from \"ab,c)", "20,\"ab,c"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    const std::string path = dir.write("bad", c.contents);
    const std::string good = dir.write("good.txt", "0 1 p q\n");
    // --format-G applies to the first network alone. The second file is in the contacts format and
    // would not be readable as csv, so --format would not do here.
    const cli_result r = run_korvex({"-G", path, "-H", good, "-o", dir.file("o"), "-m", "EC", "-p",
                                     "2", "-n", "0", "--format-G", c.format});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "Error reading network file: " + path + ", line " + std::to_string(c.line) +
                         ": " + c.reason + ": " + c.shown + "\n")
        << c.what;
  }
  // A start after its end keeps the message of the contacts format.
  temp_dir dir;
  const std::string path = dir.write("rev.csv", "start,end,source,target\n5,1,a,b\n");
  // Both networks are the same csv file, so --format covers them together. The reversed interval
  // ends the run with this one line, without the note about identical files.
  const cli_result r = run_korvex({"-G", path, "-H", path, "-o", dir.file("o"), "-m", "EC", "-p",
                                   "2", "-n", "0", "--format", "csv"});
  EXPECT_EQ(r.err, "Network file: " + path + ", line 2: t_start > t_end: 5,1,a,b\n");
}

TEST(Formats, OptionsAreChecked) {
  temp_dir dir;
  const std::string g = dir.write("g.txt", "0 1 a b\n");
  const auto run = [&](const std::vector<std::string>& extra) {
    return run_korvex(
        with({"-G", g, "-H", g, "-o", dir.file("o"), "-m", "EC", "-p", "2", "-n", "0"}, extra));
  };
  struct option_case {
    std::vector<std::string> extra;
    std::string err;
  };
  // Each row is set up so that only the check it aims at can fail. --window 0 comes with a
  // windowed format, which leaves its value as the sole error, while --window 30 has a valid value
  // and lacks the format. The format names are case-sensitive, and inf is refused although it can
  // be parsed as a real number.
  const option_case cases[] = {
      {{"--format", "tsv"},
       "Invalid value for --format: tsv (expected contacts, sociopatterns or csv)\n"},
      {{"--format-H", "CSV"},
       "Invalid value for --format-H: CSV (expected contacts, sociopatterns or csv)\n"},
      {{"--window", "0", "--format", "sociopatterns"},
       "Invalid value for --window: 0 (expected a positive number of seconds)\n"},
      {{"--time-shift", "inf"},
       "Invalid value for --time-shift: inf (expected a finite real number)\n"},
      {{"--align-clocks", "--time-shift", "5"},
       "--align-clocks estimates the time shift that --time-shift gives: use one of them.\n"},
      {{"--columns", "t,i,j"},
       "--columns chooses the columns of a csv file: give --format csv (or --format-G/-H).\n"},
      {{"--columns", "a,b", "--format", "csv"},
       "--columns names 4 columns (start,end,source,target) or 3 (t,i,j), not 2.\n"},
      {{"--window", "30"},
       "--window is the length of a t i j window: give --format sociopatterns or csv (or "
       "--format-G/-H).\n"},
  };
  for (const auto& c : cases) {
    const cli_result r = run(c.extra);
    EXPECT_EQ(r.status, 1) << c.extra[0];
    EXPECT_EQ(r.err, c.err) << c.extra[0];
  }
}

#if KX_HAVE_ZLIB || KX_HAVE_BZIP2 || KX_HAVE_LZMA || KX_HAVE_ZSTD
namespace {

// `text` compressed in `format` by its library.
std::string compressed(const std::string& format, const std::string& text) {
  // Each branch compresses in a single call and then trims the string to the bytes written, so the
  // buffer must hold the whole result. The extra 1024 bytes matter for a tiny input such as the
  // one-line population file, which grows when a header and a checksum are added.
  std::string out(text.size() + 1024, '\0');
#if KX_HAVE_ZLIB
  if (format == "gzip") {
    z_stream z{};
    // 15 selects the largest window, and adding 16 makes zlib write a gzip header and trailer.
    // Without the 16 the output would be a zlib stream and not a gzip file.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }
#endif
#if KX_HAVE_BZIP2
  if (format == "bzip2") {
    // Goes in as the capacity of the buffer and comes back as the compressed length.
    unsigned size = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                             static_cast<unsigned>(text.size()), 9, 0, 30);
    out.resize(size);
    return out;
  }
#endif
#if KX_HAVE_LZMA
  if (format == "xz") {
    // The encoder starts writing at this offset and advances it to the end of the stream, so it
    // must start at 0 and afterwards holds the length.
    size_t pos = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                            reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                            reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
    out.resize(pos);
    return out;
  }
#endif
#if KX_HAVE_ZSTD
  if (format == "zstd") {
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
  }
#endif
  return "";
}

// Lists the formats whose library is compiled in. The names do double duty: compressed() selects
// its branch by them, and they appear in the expected error, as in "the gzip data ends early". The
// macros stand in ordinary conditions here, so each must be defined as 0 or 1; leaving one
// undefined would satisfy #if but not this function.
std::vector<std::string> formats() {
  std::vector<std::string> f;
  if (KX_HAVE_ZLIB) f.push_back("gzip");
  if (KX_HAVE_BZIP2) f.push_back("bzip2");
  if (KX_HAVE_LZMA) f.push_back("xz");
  if (KX_HAVE_ZSTD) f.push_back("zstd");
  return f;
}

}  // namespace

TEST(Formats, CompressedFilesAreReadByEveryReader) {
  // One seeded run reads a network, node data, a population file, its
  // alignment file, the truth and anchors; compressed, every file gives the
  // same result, and a cut-off file is refused with the reason.
  temp_dir dir;
  const std::string g = read_file(KORVEX_SOURCE_DIR "/examples/contacts.txt");
  const std::string h = read_file(KORVEX_SOURCE_DIR "/examples/contacts_perturbed.txt");
  const std::string d = read_file(KORVEX_SOURCE_DIR "/examples/similarity.txt");
  const std::string aln = read_file(KORVEX_SOURCE_DIR "/examples/truth_alignment.txt");
  // Stops at once if the bundled example cannot be read, before comparisons that would say little
  // about the cause.
  ASSERT_FALSE(g.empty());
  struct input {
    const char* what;
    const char* name;
    std::string text;
    const char* kind;  // in the read error
  };
  // The order matters, because run_in picks its command-line arguments from `paths` by position
  // and takes the alignment's name from entry 3. The anchors are the part of the truth that comes
  // before the first mention of v24.
  const std::vector<input> inputs = {
      {"network", "g.txt", g, "network"},
      {"node data", "d.txt", d, "matrix"},
      {"population", "pop.txt", "", "population"},
      {"alignment", "a.txt", aln, "alignment"},
      {"truth", "t.txt", aln, "truth"},
      {"anchors", "an.txt", aln.substr(0, aln.find("v24")), "anchors"},
  };
  // Writes the inputs into `sub`, each compressed by `format` ("" for
  // none; the one named `cut` cut off half-way), and runs.
  const auto run_in = [&](const std::string& sub, const std::string& format,
                          const std::string& cut) {
    // Each run gets its own directory, so files keep the same short names and no run sees the
    // output of another.
    const std::string base = dir.file(sub);
    mkdir(base.c_str(), 0777);
    std::vector<std::string> paths;
    for (const input& in : inputs) {
      std::string text = in.text;
      // The name stays the same when the content is compressed, g.txt for example. Neither a
      // suffix nor an option announces the compression, so the program has to recognise it from
      // the data.
      std::string name = in.name;
      // The population is a list of alignment files, here the single line "a.txt". The alignment
      // is not on the command line and is reached only through this entry.
      if (std::string(in.what) == "population") text = inputs[3].name + std::string("\n");
      if (!format.empty()) {
        text = compressed(format, text);
        // The cut is made after compression, so what breaks is the compressed stream. Cutting the
        // text first would give a shorter but complete stream.
        if (cut == in.what) text.resize(text.size() / 2);
      }
      std::FILE* f = std::fopen((base + "/" + name).c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
      paths.push_back(base + "/" + name);
    }
    // The second network stays uncompressed in every run, so plain and compressed inputs are also
    // mixed within one run.
    const std::string h_path = base + "/h.txt";
    std::FILE* f = std::fopen(h_path.c_str(), "wb");
    std::fwrite(h.data(), 1, h.size(), f);
    std::fclose(f);
    struct outcome {
      cli_result r;
      std::string alignment;
    };
    outcome o;
    // The fixed seed makes the runs comparable: with the same inputs, five generations of four
    // members must end in the same alignment whether or not the files were compressed.
    o.r = run_korvex({"-G", paths[0],    "-H",     h_path,   "-d",        paths[1],
                      "-a", "0.5",       "-i",     paths[2], "--truth",   paths[4],
                      "-o", base + "/o", "-m",     "DS3",    "-p",        "4",
                      "-n", "5",         "--seed", "3",      "--anchors", paths[5]});
    // The statistics without their last line, the elapsed time.
    const std::string stats = read_file(base + "/o_final_stats.txt");
    // Joining the alignment and the statistics lets one comparison cover both. The elapsed time
    // differs between runs and has to be left out.
    o.alignment =
        read_file(base + "/o_final_alignment.txt") + stats.substr(0, stats.find("elapsed_time"));
    return o;
  };
  const auto plain = run_in("plain", "", "");
  ASSERT_EQ(plain.r.status, 0) << plain.r.err;
  ASSERT_FALSE(plain.alignment.empty());
  for (const std::string& format : formats()) {
    const auto packed = run_in(format, format, "");
    EXPECT_EQ(packed.r.status, 0) << format << "\n" << packed.r.err;
    EXPECT_EQ(packed.alignment, plain.alignment) << format;
    EXPECT_EQ(packed.r.err, plain.r.err) << format;
    // Damages one input at a time and leaves the others whole, so the error must name exactly that
    // file. With all four libraries this makes 29 runs: one plain, and for each format one intact
    // and six cut.
    for (const input& in : inputs) {
      const std::string sub = format + "-cut-" + in.name;
      const auto cut = run_in(sub, format, in.what);
      EXPECT_EQ(cut.r.status, 1) << format << " " << in.what;
      // For the alignment this is a.txt in the run's own directory, although the population file
      // holds the bare name. Entries are thus resolved beside the population file.
      const std::string path = dir.file(sub) + "/" + in.name;
      EXPECT_EQ(cut.r.err, std::string("Error reading ") + in.kind + " file: " + path + ": the " +
                               format + " data ends early (cut off?)\n")
          << format << " " << in.what;
    }
  }
}
#endif

TEST(Formats, TheSameFileTwiceGetsANote) {
  temp_dir dir;
  const std::string g = dir.write("g.txt", "0 1 a b\n1 2 b c\n");
  const std::string copy = dir.write("copy.txt", "0 1 a b\n1 2 b c\n");
  const std::string linked = dir.file("linked.txt");
  // A hard link gives the same file a second path. Comparing path names would miss it, while
  // comparing contents would wrongly include copy.txt.
  ASSERT_EQ(link(g.c_str(), linked.c_str()), 0);
  const auto run = [&](const std::string& h) {
    return run_korvex({"-G", g, "-H", h, "-o", dir.file("o"), "-m", "EC", "-p", "2", "-n", "0"});
  };
  // The note names the -G path even when -H was given by the other name.
  const std::string note = "Note: -G and -H are the same file (" + g +
                           "); the alignment of a network with itself is the identity.\n";
  EXPECT_EQ(run(g).err, note);
  EXPECT_EQ(run(linked).err, note) << "same inode under another name";
  EXPECT_EQ(run(copy).err, "") << "equal contents, different files";
  EXPECT_EQ(run(g).status, 0);
}

namespace {

// `text` (a contacts file) with every time moved by `shift`.
std::string shifted(const std::string& text, double shift) {
  std::string out;
  for (const std::string& line : lines_of(text)) {
    // Comments and blank lines are dropped, since they hold no contact to extract.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    double a = 0;
    double b = 0;
    std::string u;
    std::string v;
    in >> a >> b >> u >> v;
    char row[160];
    // 17 significant digits keep the times exact, so a shift of 0 gives a file with the same
    // contacts and not merely similar ones.
    std::snprintf(row, sizeof row, "%.17g %.17g %s %s\n", a + shift, b + shift, u.c_str(),
                  v.c_str());
    out += row;
  }
  return out;
}

// The identity alignment of a contacts file's vertices, one "name name" line each.
std::string identity_of(const std::string& text) {
  std::vector<std::string> seen;
  for (const std::string& line : lines_of(text)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string a, b, u, v;
    in >> a >> b >> u >> v;
    for (const std::string& n : {u, v}) {
      // A name is added at its first appearance only. The contacts "0 1 a b" and "1 2 b c" give
      // the lines "a a", "b b" and "c c", with b once.
      if (std::find(seen.begin(), seen.end(), n) == seen.end()) seen.push_back(n);
    }
  }
  std::string out;
  for (const std::string& n : seen) out += n + " " + n + "\n";
  return out;
}

// Picks one value out of the run record by text search, which suits numbers and booleans; a string
// holding a comma would be cut short. The closing quote in the search keeps time_shift from
// matching time_shift_estimated. The 4 skips two quotes, the colon and the blank, so "time_shift":
// -3600, gives -3600. A missing key gives an empty string.
std::string json_field(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 4;
  return json.substr(start, json.find_first_of(",}", start) - start);
}

}  // namespace

TEST(Clocks, AlignClocksFindsTheOffsetOfACopyExactly) {
  // A network against a copy whose clock is an hour or a day late: the
  // offset is found exactly, and the identity alignment's DS3 is that of
  // the unshifted copy. The bundled pair, and the real hospital ward when
  // it is there.
  struct clock_case {
    std::string name;
    std::string text;
  };
  std::vector<clock_case> networks = {
      {"bundled", read_file(KORVEX_SOURCE_DIR "/examples/contacts.txt")}};
  const std::string data = temporal_data_dir();
  // The larger data set is optional: without it the test runs on the bundled network alone.
  if (!data.empty() && file_present(data + "/sp_hospital_ward.txt")) {
    networks.push_back({"hospital", read_file(data + "/sp_hospital_ward.txt")});
  }
  for (const clock_case& n : networks) {
    temp_dir dir;
    const std::string g = dir.write("g.txt", n.text);
    // Rewriting with a shift of 0 gives a separate file with the same contacts. Passing g.txt
    // twice would bring the note about identical files and break the check below that standard
    // error is empty.
    const std::string copy = dir.write("copy.txt", shifted(n.text, 0));
    dir.write("identity.txt", identity_of(n.text));
    dir.write("pop.txt", "identity.txt\n");
    const scored same = score_identity(dir, g, copy, {}, "same");
    ASSERT_EQ(same.r.status, 0) << same.r.err;
    ASSERT_EQ(same.r.err, "");
    ASSERT_EQ(same.ds3, "DS3_score 1.000000");
    for (const double offset : {3600.0, 86400.0}) {
      const std::string late = dir.write("late.txt", shifted(n.text, offset));
      const std::string tag = n.name + " +" + std::to_string(offset);
      const scored aligned = score_identity(dir, g, late, {"--align-clocks"}, "aligned");
      ASSERT_EQ(aligned.r.status, 0) << tag << "\n" << aligned.r.err;
      EXPECT_EQ(aligned.ds3, same.ds3) << tag;
      char want[64];
      // The sign is reversed because the program reports what it adds to the second network: a
      // copy that runs 3600 seconds late needs -3600. Only the beginning of the message is
      // compared, up to the opening parenthesis.
      std::snprintf(want, sizeof want, "Clock offset: %.0f added to every time of ", -offset);
      EXPECT_EQ(aligned.r.err.rfind(want + late + " (", 0), 0u) << tag << "\n" << aligned.r.err;
      const std::string record = read_file(dir.file("aligned") + "_run.json");
      EXPECT_EQ(json_field(record, "time_shift"), std::to_string(static_cast<long>(-offset)))
          << tag;
      EXPECT_EQ(json_field(record, "time_shift_estimated"), "true") << tag;

      // The same offset given by hand.
      const scored given = score_identity(
          dir, g, late, {"--time-shift", std::to_string(static_cast<long>(-offset))}, "given");
      EXPECT_EQ(given.ds3, same.ds3) << tag;
      EXPECT_EQ(given.r.err, "") << tag;
      // The record distinguishes a shift the user gave from one the program estimated, even when
      // the two are equal.
      EXPECT_EQ(json_field(read_file(dir.file("given") + "_run.json"), "time_shift_estimated"),
                "false");
    }
  }
}

TEST(Clocks, NetworksThatBarelyOverlapInTimeWarnOnceNamingTheOption) {
  temp_dir dir;
  const std::string text = read_file(KORVEX_SOURCE_DIR "/examples/contacts.txt");
  const std::string g = dir.write("g.txt", text);
  // The original spans 40 to 86400, a length of 86360. Moved by 43000, the copy shares 43040 to
  // 86400, or 43360 seconds, just above half. Moved by 50000 it shares 36360, about 42 percent.
  // The two files thus lie on either side of the point where the warning begins.
  const std::string half = dir.write("half.txt", shifted(text, 43000));  // overlaps a half
  const std::string far = dir.write("far.txt", shifted(text, 50000));    // overlaps less
  const auto run = [&](const std::string& h, const std::vector<std::string>& extra) {
    return run_korvex(
        with({"-G", g, "-H", h, "-o", dir.file("o"), "-m", "DS3", "-p", "4", "-n", "2"}, extra));
  };
  // Comparing the whole stream also proves that the warning is printed once. The first span
  // belongs to -G, the second to -H.
  const std::string warning =
      "Warning: the networks' time spans barely overlap (40 to 86400 and 50040 to 136400): if "
      "their clocks differ, --align-clocks estimates the offset and --time-shift S gives it.\n";
  EXPECT_EQ(run(far, {}).err, warning);
  EXPECT_EQ(run(half, {}).err, "");
  // Times do not matter to EC, unless the tables with times are asked for.
  EXPECT_EQ(run(far, {"-m", "EC"}).err, "");
  EXPECT_EQ(run(far, {"-m", "EC", "--write-pairs", dir.file("p.csv")}).err, warning);
  // The shift takes the start of the second span from 50040 back to 40, so the overlap is judged
  // after the shift has been applied.
  EXPECT_EQ(run(far, {"--time-shift", "-50000"}).err, "");
  const cli_result aligned = run(far, {"--align-clocks"});
  EXPECT_EQ(aligned.err.rfind("Clock offset: -50000 added to every time of " + far, 0), 0u)
      << aligned.err;
}

TEST(ResultTables, ConservedContactsAndPairsWithTheirTimes) {
  // G:  a - b  during 0..10, 20..30, 40..45 H:  x - y  during 5..25, 45..50
  //     b - c  during 0..4                      y - z  during 2..3, 3..8 (touching)
  //     a - c  during 100..200                  z - w  during 0..50
  // Aligned a->x, b->y, c->z: a-b meets x-y during 5..10 and 20..25, b-c
  // meets y-z during 2..4 (the touching intervals merge), a-b's 40..45
  // only touches x-y's 45..50 and shares no time with it, a-c has no
  // partner. Times in UNIX seconds are written back as the file gives them.
  temp_dir dir;
  const double base = 1385982020;  // UNIX seconds
  // Writes whole seconds with all their digits. The tables must give the same text back, so a time
  // shortened to a few significant digits would not match.
  const auto at = [&](double t) {
    char s[32];
    std::snprintf(s, sizeof s, "%.0f", base + t);
    return std::string(s);
  };
  // The second a-b contact is written as "b a" to show that the order of the names does not
  // matter: both lines belong to the same edge. The lines are not in time order either.
  const std::string g =
      dir.write("g.txt", at(0) + " " + at(10) + " a b\n" + at(20) + " " + at(30) + " b a\n" +
                             at(0) + " " + at(4) + " b c\n" + at(100) + " " + at(200) + " a c\n" +
                             at(40) + " " + at(45) + " a b\n");
  const std::string h =
      dir.write("h.txt", at(5) + " " + at(25) + " x y\n" + at(2) + " " + at(3) + " y z\n" + at(3) +
                             " " + at(8) + " z y\n" + at(0) + " " + at(50) + " z w\n" + at(45) +
                             " " + at(50) + " y x\n");
  dir.write("aln.txt", "a x\nb y\nc z\n");
  dir.write("pop.txt", "aln.txt\n");
  // c has a value only for w, to which it is not aligned. The pair c-z therefore has no entry and
  // is expected to show a similarity of 0.
  const std::string sim = dir.write("sim.txt", "a x 0.5\nb y 0.25\nc w 1\n");
  for (const bool swapped : {false, true}) {
    // Swapped: the -G network (x y z w) has more vertices, so the -H one is
    // the domain; the files still name -G vertices first.
    const std::string conserved = dir.file(swapped ? "c2.csv" : "c1.csv");
    const std::string pairs = dir.file(swapped ? "p2.csv" : "p1.csv");
    // Both files are rewritten under their old names, so pop.txt and the path in `sim` remain
    // valid. The pairs are reversed because an alignment file starts from the smaller network, now
    // the one given by -H.
    if (swapped) dir.write("aln.txt", "x a\ny b\nz c\n");
    if (swapped) dir.write("sim.txt", "x a 0.5\ny b 0.25\nw c 1\n");
    const cli_result r = run_korvex({"-G",
                                     swapped ? h : g,
                                     "-H",
                                     swapped ? g : h,
                                     "-o",
                                     dir.file("o"),
                                     "-m",
                                     "DS3",
                                     "-p",
                                     "1",
                                     "-e",
                                     "1",
                                     "-n",
                                     "0",
                                     "-i",
                                     dir.file("pop.txt"),
                                     "-d",
                                     sim,
                                     "-a",
                                     "0.5",
                                     "--write-conserved",
                                     conserved,
                                     "--write-pairs",
                                     pairs});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Conserved contacts saved to " + conserved + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("Aligned pairs saved to " + pairs + "\n"), std::string::npos);
    std::vector<std::string> rows = lines_of(read_file(conserved));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "u,v,u_image,v_image,overlap_start,overlap_end,duration");
    rows.erase(rows.begin());
    std::sort(rows.begin(), rows.end());
    // Builds one expected row: row("a", "b", "x", "y", 5, 10) ends with the two absolute times and
    // a duration of 5.
    const auto row = [&](const char* u, const char* v, const char* ui, const char* vi, double s,
                         double e) {
      return std::string(u) + "," + v + "," + ui + "," + vi + "," + at(s) + "," + at(e) + "," +
             std::to_string(static_cast<int>(e - s));
    };
    std::vector<std::string> want;
    if (!swapped) {
      // a-b during 0..10 and 20..30 against x-y during 5..25 gives 5..10 and 20..25, one row for
      // each overlap. b-c during 0..4 against the merged 2..8 gives the single row 2..4; unmerged
      // intervals would have split it at 3. The durations 5, 5 and 2 make 12 conserved seconds.
      want = {row("a", "b", "x", "y", 5, 10), row("a", "b", "x", "y", 20, 25),
              row("b", "c", "y", "z", 2, 4)};
    } else {
      want = {row("x", "y", "a", "b", 5, 10), row("x", "y", "a", "b", 20, 25),
              row("y", "z", "b", "c", 2, 4)};
    }
    // The edge's ends may come in either order; the pair stays together.
    for (std::string& w : rows) {
      if (w.rfind("b,a,", 0) == 0 || w.rfind("y,x,", 0) == 0 || w.rfind("c,b,", 0) == 0 ||
          w.rfind("z,y,", 0) == 0) {
        std::vector<std::string> f;
        std::istringstream in(w);
        for (std::string x; std::getline(in, x, ',');) f.push_back(x);
        // Swaps the two ends and their images together and leaves the times in place, so
        // "b,a,y,x,..." becomes "a,b,x,y,...". Swapping the ends alone would hide a row that pairs
        // a vertex with the wrong image.
        w = f[1] + "," + f[0] + "," + f[3] + "," + f[2] + "," + f[4] + "," + f[5] + "," + f[6];
      }
    }
    // Turning a row around can change its place, so the rows are sorted again before the
    // comparison.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, want) << (swapped ? "swapped" : "");

    // Pairs: a-x holds 10 of the 12 conserved seconds' ends, b-y 12, c-z 2;
    // each contact counts half for each end, so the shares sum to 1.
    const std::vector<std::string> p = lines_of(read_file(pairs));
    // A header and three aligned pairs. w has no partner and gets no row, even when its network is
    // the one given by -G.
    ASSERT_EQ(p.size(), 4u) << read_file(pairs);
    EXPECT_EQ(p[0], "u,u_image,node_similarity,conserved_edges,conserved_time,conserved_share");
    // The share is a pair's conserved time divided by twice the total of 12 seconds: 10/24 for
    // a-x, 12/24 for b-y and 2/24 for c-z. b has two conserved edges, a-b and b-c, which is why
    // its time is 10 + 2.
    const std::vector<std::string> want_pairs =
        swapped ? std::vector<std::string>{"x,a,0.5,1,10,0.4166666666666667", "y,b,0.25,2,12,0.5",
                                           "z,c,0,1,2,0.08333333333333333"}
                : std::vector<std::string>{"a,x,0.5,1,10,0.4166666666666667", "b,y,0.25,2,12,0.5",
                                           "c,z,0,1,2,0.08333333333333333"};
    std::vector<std::string> got(p.begin() + 1, p.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want_pairs) << (swapped ? "swapped" : "");
  }

  // Without node data the similarity column is empty; a path that cannot
  // be written is refused before anything is read.
  dir.write("aln.txt", "a x\nb y\nc z\n");
  const cli_result plain =
      run_korvex({"-G", g, "-H", h, "-o", dir.file("q"), "-m", "DS3", "-p", "1", "-e", "1", "-n",
                  "0", "-i", dir.file("pop.txt"), "--write-pairs", dir.file("p3.csv")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(lines_of(read_file(dir.file("p3.csv"))).at(1).substr(0, 6), "a,x,,1");
  const std::string nowhere = dir.file("no/such/dir/c.csv");
  const cli_result refused = run_korvex({"-G", g, "-H", h, "-o", dir.file("r"), "-m", "DS3", "-p",
                                         "2", "-n", "0", "--write-conserved", nowhere});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Cannot create the output file " + nowhere + ": No such file or directory\n");
  // Reading a network prints a "Graph ... read." line here, so empty output confirms that the
  // refusal came first.
  EXPECT_EQ(refused.out, "");
}

// The similarity a run holds as sparse rows (the signatures', and a node
// file read for the quality options) is the one the pairs table shows: every
// pair has its value, and their mean is the run's node score.
TEST(ResultTables, PairsShowTheSparseSimilarityTheRunHeld) {
  temp_dir dir;
  const std::string g = KORVEX_SOURCE_DIR "/examples/contacts.txt";
  const std::string h = KORVEX_SOURCE_DIR "/examples/contacts_perturbed.txt";
  const std::string d = KORVEX_SOURCE_DIR "/examples/similarity.txt";
  // The first entry computes its similarity from the signatures, the second reads it from a file.
  // The first word of each also goes into the output prefix, which keeps the two results apart.
  const std::vector<std::vector<std::string>> held = {{"--signatures", "--init", "5"},
                                                      {"-d", d, "--polish"}};
  for (const auto& options : held) {
    const std::string prefix = dir.file("o" + options[0]);
    std::vector<std::string> args = {
        "-G", g,    "-H", h,        "-o", prefix, "-m",  "DS3",           "-p",
        "10", "-n", "3",  "--seed", "1",  "-a",   "0.5", "--write-pairs", prefix + ".csv"};
    args.insert(args.end(), options.begin(), options.end());
    const cli_result r = run_korvex(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = lines_of(read_file(prefix + ".csv"));
    // One header line and 80 aligned pairs, the same 80 by which the sum is divided below.
    ASSERT_EQ(rows.size(), 81u) << options[0];
    double sum = 0.0;
    for (size_t k = 1; k < rows.size(); ++k) {
      std::vector<std::string> f;
      std::istringstream in(rows[k]);
      for (std::string x; std::getline(in, x, ',');) f.push_back(x);
      ASSERT_GE(f.size(), 3u);
      // An empty field would make stod throw, so the test stops here and shows the row. A
      // similarity of zero is acceptable; a missing one is not.
      ASSERT_FALSE(f[2].empty()) << options[0] << ": " << rows[k];
      sum += std::stod(f[2]);
    }
    const std::string stats = read_file(prefix + "_final_stats.txt");
    const auto at = stats.find("node_score ");
    // If the key were absent, adding 11 to npos would wrap around and read a number from an
    // unrelated place.
    ASSERT_NE(at, std::string::npos) << stats;
    // 11 is the length of "node_score " with its blank, so stod starts at the number. The
    // tolerance allows for the rounding of the printed score.
    EXPECT_NEAR(sum / 80.0, std::stod(stats.substr(at + 11)), 1e-6) << options[0];
    // Without this, a run that held no similarity at all would pass, with zeros on both sides.
    EXPECT_GT(sum, 0.0) << options[0];
  }
}
