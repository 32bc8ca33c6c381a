// The files a run writes, through the built program: no output replaces an
// input of the run or another output of it, and every output is written the
// one way (whole or not at all, in place for devices and links, with the
// mode the umask gives).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kFirst = std::string(KORVEX_SOURCE_DIR) + "/examples/contacts.txt";
const std::string kSecond = std::string(KORVEX_SOURCE_DIR) + "/examples/contacts_perturbed.txt";

// Every file under `dir` with its contents.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    files[e.path().filename().string()] =
        e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string() : read_file(e.path());
  }
  return files;
}

// A directory with copies of the example pair as g.txt and h.txt; runs
// start in it, so that paths can be given relative to it.
struct clash_fixture {
  temp_dir dir;
  std::string g = dir.write("g.txt", read_file(kFirst));
  std::string h = dir.write("h.txt", read_file(kSecond));

  cli_result run(const std::vector<std::string>& extra) const {
    std::vector<std::string> a = {"-G", "g.txt", "-H", "h.txt", "-o", "out", "-m", "DS3",    "-p",
                                  "4",  "-n",    "2",  "-f",    "2",  "-t",  "1",  "--seed", "1"};
    a.insert(a.end(), extra.begin(), extra.end());
    return run_korvex(a, dir.path(), 60);
  }
};

}  // namespace

// Each row would have lost a file: an input replaced by an output, or one
// output written over another. The run is refused before anything is read
// ("Graph ... read." never appears) and the directory is left as it was.
TEST(OutputClash, OutputsNeverReplaceInputsOrEachOther) {
  struct row {
    const char* name;
    std::vector<std::string> extra;
    std::string err;
    std::vector<std::string> setup;  ///< files to make first: "name" or "link=target"
  };
  const std::string sig = "--signatures";
  const std::string ws = "--write-similarity";
  const std::vector<row> rows = {
      {"similarity onto -G, spelled another way",
       {sig, ws, "./g.txt"},
       "Cannot write the similarity file ./g.txt: it is the -G network file g.txt, which this run "
       "reads.\n",
       {}},
      {"similarity onto -H through a link",
       {sig, ws, "link.txt"},
       "Cannot write the similarity file link.txt: it is the -H network file h.txt, which this run "
       "reads.\n",
       {"link.txt=h.txt"}},
      {"similarity onto the final statistics, not yet there",
       {sig, ws, "out_final_stats.txt"},
       "Cannot write the similarity file out_final_stats.txt: it is also the final statistics "
       "file out_final_stats.txt of this run.\n",
       {}},
      {"similarity onto a periodic file of this run, through the directory",
       {sig, ws, "../" + std::string("DIR") + "/out_DS3_4_2_1.txt"},
       "Cannot write the similarity file ../DIR/out_DS3_4_2_1.txt: it is also the periodic "
       "alignment file ../DIR/out_DS3_4_2_1.txt of this run.\n",
       {}},
      {"final alignment a hard link of -H",
       {},
       "Cannot write the final alignment file out_final_alignment.txt: it is the -H network file "
       "h.txt, which this run reads.\n",
       {"out_final_alignment.txt~h.txt"}},
      {"node data file is the final alignment file",
       {"-d", "out_final_alignment.txt"},
       "Cannot write the final alignment file out_final_alignment.txt: it is the -d node data "
       "file out_final_alignment.txt, which this run reads.\n",
       {"out_final_alignment.txt"}},
      {"population file is the statistics file",
       {"-i", "out_stats.txt"},
       "Cannot write the statistics file out_stats.txt: it is the -i population file "
       "out_stats.txt, which this run reads.\n",
       {"out_stats.txt"}},
      {"an alignment file the population lists is a periodic file",
       {"-i", "pop.txt"},
       "Cannot write the periodic alignment file ./out_DS3_4_2_2.txt: it is the alignment file "
       "./out_DS3_4_2_2.txt (listed in pop.txt), which this run reads.\n",
       {"pop.txt", "out_DS3_4_2_2.txt"}},
      {"truth file is the run record",
       {"--truth", "out_run.json"},
       "Cannot write the run record out_run.json: it is the --truth file out_run.json, which this "
       "run reads.\n",
       {"out_run.json"}},
      {"-G is the lock file",
       {"-G", "out.lock"},
       "Cannot write the lock file out.lock: it is the -G network file out.lock, which this run "
       "reads.\n",
       {"out.lock"}},
  };
  for (const row& r : rows) {
    clash_fixture f;
    const std::string dir_name = fs::path(f.dir.path()).filename().string();
    for (const std::string& s : r.setup) {
      const auto link = s.find('=');
      const auto hard = s.find('~');
      if (link != std::string::npos) {
        fs::create_symlink(s.substr(link + 1), f.dir.file(s.substr(0, link)));
      } else if (hard != std::string::npos) {
        fs::create_hard_link(f.dir.file(s.substr(hard + 1)), f.dir.file(s.substr(0, hard)));
      } else if (s == "pop.txt") {
        f.dir.write(s, "out_DS3_4_2_2.txt\n");
      } else {
        f.dir.write(s, read_file(f.g));
      }
    }
    std::vector<std::string> extra = r.extra;
    std::string err = r.err;
    for (std::string& e : extra) {
      if (const auto at = e.find("DIR"); at != std::string::npos) e.replace(at, 3, dir_name);
    }
    for (auto at = err.find("DIR"); at != std::string::npos; at = err.find("DIR")) {
      err.replace(at, 3, dir_name);
    }
    const auto before = snapshot(f.dir.path());
    const cli_result res = f.run(extra);
    EXPECT_EQ(res.status, 1) << r.name;
    EXPECT_EQ(res.err, err) << r.name;
    EXPECT_EQ(res.out, "") << r.name;
    EXPECT_EQ(snapshot(f.dir.path()), before) << r.name;
  }
}

// Names beside the prefix's files but not among them are no clash: a
// similarity file whose name extends a final file's, and a periodic name
// beyond -n.
TEST(OutputClash, NeighbouringNamesAreNoClash) {
  clash_fixture f;
  for (const char* similarity : {"out_DS3_4_2_3.txt", "out_final_stats.txt.sim"}) {
    const cli_result r = f.run({"--signatures", "--write-similarity", similarity});
    EXPECT_EQ(r.status, 0) << similarity << "\n" << r.err;
    EXPECT_NE(read_file(f.dir.file(similarity)), "") << similarity;
  }
}

// Every output goes through the one writer: a new file gets the mode the
// umask leaves, a link is written through (it stays a link), and a FIFO is
// written in place, with the same bytes a regular file gets.
TEST(OutputFiles, UmaskLinksAndFifosForEveryOutput) {
  clash_fixture f;
  const std::vector<std::string> similarity = {"--signatures", "--write-similarity"};
  const auto run_with = [&](const std::string& target, const std::string& prefix) {
    std::vector<std::string> extra = similarity;
    extra.push_back(target);
    extra.insert(extra.end(), {"-o", prefix});
    return f.run(extra);
  };
  const mode_t old_mask = umask(077);
  const cli_result plain = run_with("sim.txt", "plain");
  umask(old_mask);
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char* name : {"sim.txt", "plain_final_stats.txt", "plain_final_alignment.txt",
                           "plain_final_visualize.sif", "plain_stats.txt", "plain_run.json"}) {
    struct stat st {};
    ASSERT_EQ(stat(f.dir.file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  const std::string expected = read_file(f.dir.file("sim.txt"));
  ASSERT_NE(expected, "");

  // Through a link: the link stays, its target gets the bytes.
  f.dir.write("target.txt", "old\n");
  fs::create_symlink("target.txt", f.dir.file("link.txt"));
  const cli_result linked = run_with("link.txt", "linked");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(fs::is_symlink(f.dir.file("link.txt")));
  EXPECT_EQ(read_file(f.dir.file("target.txt")), expected);

  // Into a FIFO, twice: the similarity, and the final statistics through a
  // link to it. Two outputs into one FIFO replace nothing, so they are no
  // clash. A reader takes what arrives, opening the FIFO again after each
  // writer, until the run has ended.
  const std::string fifo = f.dir.file("sim.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("sim.fifo", f.dir.file("piped_final_stats.txt"));
  std::string received;
  std::atomic<bool> done{false};
  std::atomic<bool> finished{false};
  std::thread reader([&] {
    while (!done) received += read_file(fifo);
    finished = true;
  });
  const cli_result piped = run_with("sim.fifo", "piped");
  done = true;
  // Releases the reader while it waits for another writer.
  while (!finished) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reader.join();
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(received.substr(0, expected.size()), expected);
  EXPECT_EQ(received.substr(expected.size(), 13), "generation 2\n");
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(f.dir.file("piped_final_stats.txt")));
}
