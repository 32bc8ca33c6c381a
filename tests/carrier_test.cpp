// The scoring context and the node comparison data readers.
#include "scoring/carrier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scoring/alignment.h"
#include "scoring/scoring.h"
#include "test_support.h"

using namespace kx;

namespace {

// A graph with the given vertex names (numbered in order) and no edges,
// sorted and indexed by name.
std::unique_ptr<graph> names_graph(const std::vector<std::string>& names) {
  auto g = std::make_unique<graph>();
  for (const auto& name : names) {
    auto v = std::make_unique<vertex>();
    v->name = name;
    // The number is the count of vertices stored so far, so it must be read before this vertex is
    // added. The first name gets 0, the second 1.
    v->number = static_cast<int32_t>(g->vertices_by_number.size());
    // The plain pointer is taken before ownership moves into vertices_by_number on the next line;
    // after the move v is null.
    g->vertices_by_name.push_back(v.get());
    g->vertices_by_number.push_back(std::move(v));
  }
  g->vertex_count = static_cast<int32_t>(names.size());
  // Vertices were added to the name list in the caller's order, and lookups by name need it
  // sorted. The numbers stay as given, so tests can rely on "b" being row 1.
  graph_sort_vertices(*g);
  return g;
}

// Escapes a path for use inside a death-test regular expression.
std::string regex_quote(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A file name such as m.txt becomes m\.txt. Without the backslash the dot would match any
    // character and the pattern would accept a wrong path.
    if (std::strchr(".[]{}()\\*+?^$|", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

// Works inside `path` until the guard goes, whatever way the test ends.
class cwd_guard {
 public:
  explicit cwd_guard(const std::string& path) {
    // The old directory is saved first; if that fails, the change is not attempted. A constructor
    // cannot return a status, so trouble is recorded as a test failure and the test goes on.
    if (getcwd(old_, sizeof old_) == nullptr || chdir(path.c_str()) != 0)
      ADD_FAILURE() << "chdir " << path;
  }
  ~cwd_guard() {
    if (chdir(old_) != 0) ADD_FAILURE() << "chdir back to " << old_;
  }
  // A copy would change the directory back a second time when it is destroyed.
  cwd_guard(const cwd_guard&) = delete;
  cwd_guard& operator=(const cwd_guard&) = delete;

 private:
  char old_[4096] = {};
};

// Names the reader directly, so a table row can test either format whatever the file is called.
enum class reader { evals, csv };

std::vector<float> read_with(reader r, const std::string& path, const graph& rows,
                             const graph& cols) {
  return r == reader::csv ? matrix_read_csv(path.c_str(), rows, cols)
                          : matrix_read_evals(path.c_str(), rows, cols);
}

// Rows a, b, c (0..2) against columns x, y, "x" (0..2): a non-square matrix,
// so a swapped row/column index shows. The quoted column name lets the two
// formats read one line differently.
class NodeDataTest : public testing::Test {
 protected:
  // These graphs and the directory are built anew for each test, as the framework makes a new
  // fixture object every time.
  std::unique_ptr<graph> rows = names_graph({"a", "b", "c"});
  std::unique_ptr<graph> cols = names_graph({"x", "y", "\"x\""});
  temp_dir dir;

  // Position of a pair in the row-by-row matrix: at(2, 1) is 2 * 3 + 1 = 7. The 3 is the number of
  // columns, so this holds only for the fixture's own graphs.
  static size_t at(int32_t u, int32_t v) {
    return static_cast<size_t>(u) * 3 + static_cast<size_t>(v);
  }
};

// One file that must be read without complaint, with the entries it sets given as pairs of matrix
// position and value.
struct good_case {
  const char* what;
  reader format;
  std::string contents;
  std::vector<std::pair<size_t, float>> set;  // every other entry stays 0
};

TEST_F(NodeDataTest, ValidFilesTable) {
  const float inf = std::numeric_limits<float>::infinity();
  // The NaN rows set 0.7 first, so the 0 expected afterwards shows that NaN overwrites and is not
  // skipped. The hexadecimal 0x1p-2 is 1 * 2^-2 = 0.25. The row with a NUL gives its length, 12,
  // because building a string from the bare literal would stop at that NUL.
  const good_case cases[] = {
      {"plain", reader::evals, "b y 0.5\n", {{at(1, 1), 0.5f}}},
      {"nan stored as 0", reader::evals, "a x 0.7\na x nan\n", {{at(0, 0), 0.0f}}},
      {"-nan stored as 0", reader::evals, "a x 0.7\na x -nan\n", {{at(0, 0), 0.0f}}},
      {"inf stored", reader::evals, "c y inf\n", {{at(2, 1), inf}}},
      {"trailing text ignored", reader::evals, "a y 0.5x\n", {{at(0, 1), 0.5f}}},
      {"hexadecimal", reader::evals, "a y 0x1p-2\n", {{at(0, 1), 0.25f}}},
      {"CR LF after the value", reader::evals, "c x 1.5\r\n", {{at(2, 0), 1.5f}}},
      {"later line wins",
       reader::evals,
       "b x 1\nc y 9\nb x 2\n",
       {{at(1, 0), 2.0f}, {at(2, 1), 9.0f}}},
      {"runs of blanks and tabs, extra tokens",
       reader::evals,
       "  b \t\t x   4 junk more\n",
       {{at(1, 0), 4.0f}}},
      {"last line without break",
       reader::evals,
       "b x 1\nc x 3",
       {{at(1, 0), 1.0f}, {at(2, 0), 3.0f}}},
      {"quotes are part of a whitespace name", reader::evals, "a \"x\" 2\n", {{at(0, 2), 2.0f}}},
      {"NUL ends the line's text",
       reader::evals,
       std::string("a y 6\0 junk\n", 12),
       {{at(0, 1), 6.0f}}},
      {"csv plain", reader::csv, "c,y,0.125\n", {{at(2, 1), 0.125f}}},
      {"csv quoted names", reader::csv, "\"a\",\"x\",0.75\n", {{at(0, 0), 0.75f}}},
      {"csv quoted value, CR LF", reader::csv, "a,y,\"0.25\"\r\n", {{at(0, 1), 0.25f}}},
      {"csv empty fields skipped", reader::csv, "b,,x,,,3\n", {{at(1, 0), 3.0f}}},
      {"csv quotes are separators", reader::csv, "a \"x\" 2\n", {{at(0, 0), 2.0f}}},
      {"csv later line wins", reader::csv, "a,x,5\na,x,0\n", {{at(0, 0), 0.0f}}},
  };
  for (const auto& c : cases) {
    // The direct reader is chosen by the table, but carrier_create gets only the path and goes by
    // its suffix. The name must therefore fit the format, or the two reads below would use
    // different readers.
    const std::string path =
        dir.write(c.format == reader::csv ? "case.csv" : "case.txt", c.contents);
    const std::vector<float> m = read_with(c.format, path, *rows, *cols);
    // Fatal, because the positions used below assume the full 3 by 3 matrix.
    ASSERT_EQ(m.size(), 9u) << c.what;
    std::vector<float> expected(9, 0.0f);
    for (const auto& [index, value] : c.set) expected[index] = value;
    EXPECT_EQ(m, expected) << c.what;
    // The comparison above cannot see this, since -0 and +0 compare equal.
    for (float x : m) EXPECT_FALSE(std::signbit(x)) << c.what;  // -nan becomes +0
    // Read sparse, the same file gives every pair the same score.
    auto sparse = carrier_create(*rows, *cols, 3, 0.5f, path.c_str(), false, 1, node_form::sparse);
    // The sparse form keeps its scores in node_sparse and leaves the dense array empty, so the
    // values are read through carrier_node_score. Its last argument is the number of columns.
    ASSERT_TRUE(sparse->node_sparse) << c.what;
    EXPECT_TRUE(sparse->node_scores.empty()) << c.what;
    for (int32_t u = 0; u < 3; ++u) {
      for (int32_t v = 0; v < 3; ++v) {
        const float got = carrier_node_score(*sparse, u, v, 3);
        // Compares the bits, so a pair stored as -0 where the dense matrix has +0 counts as a
        // difference.
        EXPECT_EQ(std::memcmp(&got, &expected[at(u, v)], sizeof got), 0)
            << c.what << ": " << u << " " << v << " " << got;
      }
    }
  }
}

TEST_F(NodeDataTest, LongLineIsOneLine) {
  // A line far beyond any fixed buffer is parsed whole and counted once.
  const std::string padding(5000, ' ');
  const std::string path = dir.write("long.txt", "b" + padding + "y" + padding + "7\n" + "c x 1\n");
  const std::vector<float> m = matrix_read_evals(path.c_str(), *rows, *cols);
  EXPECT_EQ(m[at(1, 1)], 7.0f);
  EXPECT_EQ(m[at(2, 0)], 1.0f);
  const std::string bad =
      dir.write("long-bad.txt", "b" + padding + "y" + padding + "7\n" + "c x oops\n");
  EXPECT_EXIT(matrix_read_evals(bad.c_str(), *rows, *cols), testing::ExitedWithCode(1),
              "^Error in matrix file \\(line = 2\\): " + regex_quote(bad) + "\n$");
}

// One file that must be refused. The message is used as a regular expression without quoting, so
// it must not contain special characters; the reason in why is quoted and may hold "(-G)".
struct bad_case {
  const char* what;
  reader format;
  std::string contents;
  const char* message;  // before " (line = N): <path>"
  int line;
  const char* why = nullptr;  // after ": " for the unknown-vertex message
};

TEST_F(NodeDataTest, FatalLinesTable) {
  const char* const unknown = "Unknown vertex name in matrix file";
  const char* const error = "Error in matrix file";
  const char* const negative = "Disallowed negative number in matrix file";
  const char* const no_vertex = "the line names no vertex";
  const char* const one_vertex = "the line names only one vertex";
  const char* const no_score = "the line has no score after its two vertex names";
  // What follows the second name decides the message: a line break, with or without a carriage
  // return, means no score, while a blank, a tab or the end of the file means a faulty number.
  // Names are looked up before the value is read, so "q x oops" is refused for q. The string with
  // a NUL needs its length, 13, to reach past it.
  const bad_case cases[] = {
      {"negative", reader::evals, "a x -0.5\n", negative, 1},
      {"negative infinity", reader::evals, "a x 1\na x -inf\n", negative, 2},
      {"no number", reader::evals, "a x x\n", error, 1},
      {"blank line", reader::evals, "a x 1\n\nb y 2\n", unknown, 2, no_vertex},
      {"white space line", reader::evals, "a x 1\n \t \n", unknown, 2, no_vertex},
      {"NUL at line start", reader::evals, std::string("a x 1\n\0b y 2\n", 13), unknown, 2,
       no_vertex},
      {"break right after second name", reader::evals, "a x\n", unknown, 1, no_score},
      {"blank before the break", reader::evals, "a x \n", error, 1},
      {"tab before the break", reader::evals, "a x\t\n", error, 1},
      {"CR LF right after second name", reader::evals, "a x\r\n", unknown, 1, no_score},
      {"last line, two names, no break", reader::evals, "b y 1\na x", error, 2},
      {"one name", reader::evals, "a\n", unknown, 1, one_vertex},
      {"one name, no break", reader::evals, "a", unknown, 1, one_vertex},
      {"unknown first name", reader::evals, "q x 1\n", unknown, 1,
       "vertex \"q\" is not in the first network (-G)"},
      {"unknown second name", reader::evals, "a q 1\n", unknown, 1,
       "vertex \"q\" is not in the second network (-H)"},
      {"unknown second name ending the line", reader::evals, "a q\n", unknown, 1,
       "vertex \"q\" is not in the second network (-H)"},
      {"names of the other network", reader::evals, "x a 1\n", unknown, 1,
       "vertex \"x\" is not in the first network (-G)"},
      {"unknown name checked before the value", reader::evals, "q x oops\n", unknown, 1,
       "vertex \"q\" is not in the first network (-G)"},
      {"unknown name checked before the sign", reader::evals, "a q -1\n", unknown, 1,
       "vertex \"q\" is not in the second network (-H)"},
      {"comma is no separator", reader::evals, "a,x,1\n", unknown, 1,
       "vertex \"a,x,1\" is not in the first network (-G)"},
      {"csv header line", reader::csv, "name1,name2,score\na,x,1\n", unknown, 1,
       "vertex \"name1\" is not in the first network (-G)"},
      {"csv negative", reader::csv, "a,x,\"-2\"\n", negative, 1},
      {"csv no value", reader::csv, "a,x,\r\n", error, 1},
      {"csv no number", reader::csv, "a,x,\"\"x\n", error, 1},
  };
  for (const auto& c : cases) {
    // The name ends in .txt for CSV rows too, which does no harm here: read_with picks the reader
    // from the table and not from the suffix.
    const std::string path = dir.write("bad.txt", c.contents);
    const std::string why = c.why != nullptr ? ": " + regex_quote(c.why) : "";
    // The anchors at both ends make this the whole of standard error, so a second message would
    // fail the row.
    const std::string expected = std::string("^") + c.message +
                                 " \\(line = " + std::to_string(c.line) +
                                 "\\): " + regex_quote(path) + why + "\n$";
    EXPECT_EXIT(read_with(c.format, path, *rows, *cols), testing::ExitedWithCode(1), expected)
        << c.what;
  }
}

TEST_F(NodeDataTest, MissingFile) {
  // Only the name is made and no file is written, so opening it fails.
  const std::string path = dir.file("absent.txt");
  EXPECT_EXIT(matrix_read_csv(path.c_str(), *rows, *cols), testing::ExitedWithCode(1),
              "^Error opening matrix file: " + regex_quote(path) + "\n$");
}

TEST_F(NodeDataTest, CarrierWithoutFileReadsNothing) {
  // With a null path there is nothing to read: node_data stays 0 and the score array empty, while
  // the other arguments are still stored.
  auto c = carrier_create(*rows, *cols, 2, 0.25f, nullptr);
  EXPECT_EQ(c->measure, 2);
  EXPECT_EQ(c->alpha, 0.25f);
  EXPECT_EQ(c->node_data, 0);
  EXPECT_TRUE(c->node_scores.empty());
  // The carrier points at the caller's graphs and does not copy them, so they have to outlive its
  // use.
  EXPECT_EQ(c->source_graph, rows.get());
  EXPECT_EQ(c->target_graph, cols.get());
  carrier_delete(std::move(c));
}

TEST_F(NodeDataTest, FileNameSuffixChoosesTheReader) {
  // `a "x" 2` names column "x" for the CSV reader and column "\"x\"" for the
  // whitespace reader.
  struct dispatch_case {
    const char* name;
    bool csv;
  };
  // The suffix must be exactly .csv in lower case at the end of the name; .csv alone is enough.
  // The names "csv" and "a.c" are shorter than the suffix and check that the comparison does not
  // reach before their start.
  const dispatch_case cases[] = {
      {"scores.csv", true}, {".csv", true}, {"scores.CSV", false}, {"scores.csv.txt", false},
      {"csv", false},       {"a.c", false}, {"scores.txt", false},
  };
  // Names shorter than four characters only exist relative to a directory.
  const cwd_guard in_dir(dir.path());
  for (const auto& c : cases) {
    dir.write(c.name, "a \"x\" 2\n");
    auto carr = carrier_create(*rows, *cols, 3, 0.5f, c.name);
    EXPECT_EQ(carr->node_data, 1) << c.name;
    ASSERT_EQ(carr->node_scores.size(), 9u) << c.name;
    // Row a has one entry set and one left at 0, and the two readers swap them: the CSV reader
    // fills position 0 and the other one position 2. Checking both shows that the score went to
    // one column only.
    EXPECT_EQ(carr->node_scores[c.csv ? at(0, 0) : at(0, 2)], 2.0f) << c.name;
    EXPECT_EQ(carr->node_scores[c.csv ? at(0, 2) : at(0, 0)], 0.0f) << c.name;
    carrier_delete(std::move(carr));
  }
}

TEST(DenseMatrix, ReadsRowByRowWithFreeWhiteSpace) {
  temp_dir dir;
  // The two sizes stand on separate lines and a blank line splits the rows, so line breaks count
  // as plain white space. The nan is stored as 0 and 0x1p1 is 2.
  const std::string path = dir.write("m.txt", "  2\n3\n1 2.5 3\n\n4 nan\t0x1p1  \n");
  const std::vector<float> m = matrix_read(path.c_str(), 2, 3);
  EXPECT_EQ(m, (std::vector<float>{1.0f, 2.5f, 3.0f, 4.0f, 0.0f, 2.0f}));
}

TEST(DenseMatrix, FatalFilesTable) {
  // The messages are already regular expressions, which is why parentheses and the star carry
  // backslashes in the table.
  struct dense_case {
    std::string contents;
    std::string message;  // without the trailing ": <path>"
  };
  // The index i counts elements from 0: in "1 2 x" the fault is at i = 2, and text after six good
  // numbers is at i = 6. A 3 by 2 file is refused although it also holds six elements, as the
  // shape must match and not only the count. Too few and too many elements give the same message.
  const dense_case cases[] = {
      {"2\n", "Error reading matrix file"},
      {"x y\n1 2 3 4 5 6\n", "Error reading matrix file"},
      {"3 2\n1 2 3 4 5 6\n", "Need 6 = 2x3, not 3x2, elements in matrix file"},
      {"2 3\n1 2 x 4 5 6\n", "Error \\(i = 2\\) reading matrix file"},
      {"2 3\n1 2 3 4 5 6 x\n", "Error \\(i = 6\\) reading matrix file"},
      {"2 3\n1 -2 3 4 5 6\n", "Disallowed negative number in matrix file"},
      {"2 3\n1 2 3 4 5\n", "Need 6 = 2\\*3 elements in matrix file"},
      {"2 3\n", "Need 6 = 2\\*3 elements in matrix file"},
      {"2 3\n1 2 3 4 5 6 7\n", "Need 6 = 2\\*3 elements in matrix file"},
  };
  temp_dir dir;
  for (const auto& c : cases) {
    const std::string path = dir.write("m.txt", c.contents);
    EXPECT_EXIT(matrix_read(path.c_str(), 2, 3), testing::ExitedWithCode(1),
                "^" + c.message + ": " + regex_quote(path) + "\n$")
        << c.contents;
  }
  const std::string missing = dir.file("absent.txt");
  EXPECT_EXIT(matrix_read(missing.c_str(), 2, 3), testing::ExitedWithCode(1),
              "^Error opening matrix file: " + regex_quote(missing) + "\n$");
}

TEST(MatrixAllocation, TooLargeIsTheNotEnoughMemoryMessage) {
  // 2^62 entries cannot be had on any machine: the failure must be the
  // fatal message, never an uncaught exception.
  temp_dir dir;
  // The file itself is tiny and says 1 by 1, which does not match the sizes asked for. The
  // expected message shows that memory is requested before the sizes are compared.
  const std::string path = dir.write("m.txt", "1 1\n1\n");
  const int32_t big = std::numeric_limits<int32_t>::max();
  EXPECT_EXIT(matrix_read(path.c_str(), big, big), testing::ExitedWithCode(1),
              "^Error allocating matrix\\. Not enough memory\\?\n$");
  // Only the count is set and there are no vertices behind it.
  graph huge;
  huge.vertex_count = big;  // the reader allocates before it reads any name
  EXPECT_EXIT(matrix_read_evals(path.c_str(), huge, huge), testing::ExitedWithCode(1),
              "^Error allocating matrix\\. Not enough memory\\?\n$");
}

}  // namespace

TEST_F(NodeDataTest, TransposedCarrierHoldsTheTransposeOfTheFile) {
  // Three rows against two columns, so that a transposed index shows.
  const auto two = names_graph({"x", "y"});
  // The lines use blanks, which the CSV reader also takes as separators, so one text serves both
  // suffixes.
  for (const char* name : {"scores.txt", "scores.csv"}) {
    const std::string path = dir.write(name, "a x 1\nb y 2\nc x 3\nc y 0.5\n");
    // Read without transposing, as the reference: row u, column v is at u * 2 + v.
    const std::vector<float> plain = matrix_read_evals(path.c_str(), *rows, *two);
    auto c = carrier_create(*rows, *two, 3, 0.5f, path.c_str(), true);
    auto sparse = carrier_create(*rows, *two, 3, 0.5f, path.c_str(), true, 1, node_form::sparse);
    ASSERT_EQ(c->node_scores.size(), 6u) << name;
    for (size_t u = 0; u < 3; ++u) {
      for (size_t v = 0; v < 2; ++v) {
        // The line "c x 3" has u = 2 and v = 0. It stands at 2 * 2 + 0 = 4 in the plain matrix and
        // at 0 * 3 + 2 = 2 in the transposed one.
        EXPECT_EQ(c->node_scores[v * 3 + u], plain[u * 2 + v]) << name << " " << u << " " << v;
        EXPECT_EQ(carrier_node_score(*sparse, static_cast<int32_t>(v), static_cast<int32_t>(u), 3),
                  plain[u * 2 + v])
            << name << " " << u << " " << v;
      }
    }
    // Names are still looked up first in the source, then in the target.
    const std::string bad = dir.write(std::string("bad_") + name, "x a 1\n");
    EXPECT_EXIT(carrier_create(*rows, *two, 3, 0.5f, bad.c_str(), true), testing::ExitedWithCode(1),
                "vertex \"x\" is not in the first network \\(-G\\)\n$");
  }
}

// Triples given in memory fill the carrier as a file of the same lines
// does, in both layouts: a pair named twice keeps the later score, NaN is
// stored as 0; unknown names and negative scores are refused.
TEST_F(NodeDataTest, TriplesGivenInMemoryFillTheCarrierAsTheFileDoes) {
  const auto two = names_graph({"x", "y"});
  // The three lists run in parallel: entry k of each makes up one triple. The fifth names the pair
  // a, x again and replaces 1 with 0.25; the sixth is NaN for b, x, which ends as 0.
  const std::vector<std::string> first = {"a", "b", "c", "c", "a", "b"};
  const std::vector<std::string> second = {"x", "y", "x", "y", "x", "x"};
  const std::vector<double> scores = {1, 2, 3, 0.5, 0.25, NAN};
  const std::string path = dir.write("t.txt", "a x 1\nb y 2\nc x 3\nc y 0.5\na x 0.25\nb x nan\n");
  for (const bool transposed : {false, true}) {
    auto from_file = carrier_create(*rows, *two, 3, 0.5f, path.c_str(), transposed);
    auto given = carrier_create(*rows, *two, 3, 0.5f, first, second, scores, transposed);
    EXPECT_EQ(given->node_data, 1);
    // Both arrays are copied into plain vectors, so the comparison covers size and values whatever
    // container the carrier uses.
    EXPECT_EQ(std::vector<float>(given->node_scores.begin(), given->node_scores.end()),
              std::vector<float>(from_file->node_scores.begin(), from_file->node_scores.end()))
        << transposed;
  }
  const std::vector<std::string> q = {"q"};
  const std::vector<std::string> x = {"x"};
  const std::vector<std::string> a = {"a"};
  const std::vector<double> one = {1.0};
  const std::vector<double> negative = {-1.0};
  // Triples are counted from 1 in the messages, as lines are, and no path is given because there
  // is no file.
  EXPECT_EXIT(carrier_create(*rows, *two, 3, 0.5f, a, q, one), testing::ExitedWithCode(1),
              "^Unknown vertex name in node similarity, triple 1: vertex \"q\" is not in the "
              "second network \\(-H\\)\n$");
  EXPECT_EXIT(carrier_create(*rows, *two, 3, 0.5f, a, x, negative), testing::ExitedWithCode(1),
              "^Disallowed negative number in node similarity, triple 1: -1\n$");
  // As in a file, a score single precision cannot hold is refused; an
  // infinity given as such is a score.
  const std::vector<double> huge = {1e39};
  EXPECT_EXIT(carrier_create(*rows, *two, 3, 0.5f, a, x, huge), testing::ExitedWithCode(1),
              "^Node similarity, triple 1: the score 1e\\+39 is too large for single "
              "precision.\n$");
  const std::vector<double> infinite = {INFINITY};
  // The pair a, x is row 0 and column 0, so its score is the first element.
  EXPECT_TRUE(std::isinf(carrier_create(*rows, *two, 3, 0.5f, a, x, infinite)->node_scores[0]));
}

TEST(NodeDataThreads, LargeFilesReadAsLineByLine) {
  // A file past the size that is parsed by several threads (8 MiB), with
  // pairs named again far apart: the later value must win, and the first
  // faulty line must be the one reported, whichever share it falls in.
  std::vector<std::string> g_names;
  std::vector<std::string> h_names;
  for (int i = 0; i < 700; ++i) {
    g_names.push_back(std::string("g").append(std::to_string(i)));
    h_names.push_back(std::string("h").append(std::to_string(i)));
  }
  const auto rows = names_graph(g_names);
  const auto cols = names_graph(h_names);
  // The fixed seed and the plain remainders below give the same file on each run, so a failure can
  // be repeated.
  std::mt19937 gen(5);
  std::vector<float> expected(700 * 700, 0.0f);
  std::string text;
  // There are 700 * 700 = 490000 pairs, so 700000 lines must repeat a pair at least 210000 times.
  const int lines = 700000;
  for (int k = 0; k < lines; ++k) {
    const auto u = static_cast<size_t>(gen() % 700);
    const auto v = static_cast<size_t>(gen() % 700);
    const int value = static_cast<int>(gen() % 1000);
    text.append(g_names[u]).append(" ").append(h_names[v]).append(" ");
    // A whole number below 1000 plus a half is exact in single precision, so the values can be
    // compared without a tolerance.
    text.append(std::to_string(value)).append(".5\n");
    // Assigning in file order leaves the last value for each pair, which is the rule the readers
    // have to follow.
    expected[u * 700 + v] = static_cast<float>(value) + 0.5f;
  }
  // Guards the purpose of the test: a smaller file could stay below the size at which several
  // threads parse it, and the test would pass without trying them.
  ASSERT_GT(text.size(), size_t{9} << 20);
  temp_dir dir;
  const std::string path = dir.write("big.txt", text);
  EXPECT_EQ(matrix_read_evals(path.c_str(), *rows, *cols), expected);
  // One thread is the plain case, and 3 and 4 cut the file at different places, so repeated pairs
  // are divided differently between the shares.
  for (const int32_t threads : {1, 3, 4}) {
    for (const node_form form : {node_form::dense, node_form::sparse}) {
      auto c = carrier_create(*rows, *cols, 3, 0.5f, path.c_str(), true, threads, form);
      // Mismatches are counted, so a broken reader gives one line of output and not one for each
      // of 490000 pairs.
      size_t differ = 0;
      for (size_t u = 0; u < 700; ++u) {
        for (size_t v = 0; v < 700; ++v) {
          // The carrier was made transposed, so the column number goes first; the width is 700
          // either way.
          differ += carrier_node_score(*c, static_cast<int32_t>(v), static_cast<int32_t>(u), 700) !=
                    expected[u * 700 + v];
        }
      }
      EXPECT_EQ(differ, 0u) << threads << " threads, "
                            << (form == node_form::sparse ? "sparse" : "dense");
    }
  }
  // The scorer's node score is the same float from either form.
  {
    auto dense = carrier_create(*rows, *cols, 3, 0.5f, path.c_str(), false, 2);
    auto sparse = carrier_create(*rows, *cols, 3, 0.5f, path.c_str(), false, 2, node_form::sparse);
    auto a = alignment_calloc(*rows, *cols);
    for (int round = 0; round < 20; ++round) {
      // Each round shuffles the previous order further, and both forms score the same permutation.
      std::shuffle(a->perm->values.begin(), a->perm->values.end(), gen);
      const float d = alignment_nodescore_compute(*a, *dense);
      const float s = alignment_nodescore_compute(*a, *sparse);
      // Bits are compared without a tolerance. Float addition depends on the order of the terms,
      // so the two forms must add the scores in a way that rounds alike.
      EXPECT_EQ(std::memcmp(&d, &s, sizeof d), 0) << d << " vs " << s;
    }
  }

  // Faults: the line number counts every line before it, and the earliest
  // of two faults is reported.
  const auto line_start = [&](int line) {
    size_t at = 0;
    for (int k = 1; k < line; ++k) at = text.find('\n', at) + 1;
    return at;
  };
  // The message must name the first field whether or not a second faulty line is present.
  struct fault_case {
    int line;          // 1-based line replaced by a faulty one
    int second;        // a later faulty line, or 0
    std::string tail;  // after "(line = N): <path>"
  };
  const fault_case faults[] = {
      {650000, 0, ": vertex \"q\" is not in the first network (-G)"},
      {3, 690000, ": vertex \"q\" is not in the first network (-G)"},
      {350001, 699999, ": vertex \"q\" is not in the first network (-G)"},
      {lines, 0, ": vertex \"q\" is not in the first network (-G)"},
  };
  for (const auto& f : faults) {
    std::string bad = text;
    // The later line is replaced first. The new text may differ in length from the old, which
    // moves the bytes after it, so starting with the earlier line would make the later line's
    // offset wrong.
    for (const int line : {f.second, f.line}) {
      if (line == 0) continue;
      const size_t at = line_start(line);
      // Replaces up to the line break but keeps the break, so the number of lines stays the same.
      bad.replace(at, bad.find('\n', at) - at, "q h1 1");
    }
    const std::string bad_path = dir.write("bad.txt", bad);
    // One thread goes with the dense form and four with the sparse form, so both appear without
    // running all four combinations on this large file.
    for (const int32_t threads : {1, 4}) {
      EXPECT_EXIT(carrier_create(*rows, *cols, 3, 0.5f, bad_path.c_str(), false, threads,
                                 threads == 4 ? node_form::sparse : node_form::dense),
                  testing::ExitedWithCode(1),
                  "^Unknown vertex name in matrix file \\(line = " + std::to_string(f.line) +
                      "\\): " + regex_quote(bad_path) + regex_quote(f.tail) + "\n$")
          << f.line << ", " << threads << " threads";
    }
  }
}
