// The files a run writes, through the built program: no output replaces an
// input of the run or another output of it, and every output is written the
// one way (whole or not at all, in place for devices and links, with the
// mode the umask gives).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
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
      {"aligned pairs onto -H",
       {"--write-pairs", "h.txt"},
       "Cannot write the aligned pairs file h.txt: it is the -H network file h.txt, which this run "
       "reads.\n",
       {}},
      {"conserved contacts and aligned pairs into one file",
       {"--write-conserved", "tables.csv", "--write-pairs", "./tables.csv"},
       "Cannot write the aligned pairs file ./tables.csv: it is also the conserved contacts file "
       "tables.csv of this run.\n",
       {}},
      {"final statistics a link to the final alignment",
       {"-f", "0"},
       "Cannot write the final alignment file out_final_alignment.txt: it is also the final "
       "statistics file out_final_stats.txt of this run.\n",
       {"out_final_alignment.txt", "out_final_stats.txt=out_final_alignment.txt"}},
      {"anchors file is the final alignment file",
       {"--anchors", "out_final_alignment.txt"},
       "Cannot write the final alignment file out_final_alignment.txt: it is the --anchors file "
       "out_final_alignment.txt, which this run reads.\n",
       {"out_final_alignment.txt"}},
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

namespace {

// Runs korvex with `args` in `cwd` with a file size limit of `bytes` (as
// ulimit -f sets it) and standard output discarded (it would meet the limit
// first); `out` of the result stays empty.
cli_result run_with_file_limit(const std::vector<std::string>& args, const std::string& cwd,
                               rlim_t bytes) {
  temp_dir capture;
  const std::string err_path = capture.file("stderr");
  std::vector<std::string> store = {KORVEX_BIN};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 1);
    dup2(err, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  cli_result r;
  r.err = read_file(err_path);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

// A write beyond the file size limit fails as any other write does: one
// line naming the file, exit status 1, the earlier file as it was, and no
// temporary or lock file left (the limit's signal would have ended the
// process without a word and left them).
TEST(OutputFiles, WritesBeyondTheFileSizeLimitFailCleanly) {
  struct row {
    const char* name;
    std::vector<std::string> extra;
    std::string file;  ///< the file whose write fails
    std::string err;
  };
  clash_fixture f;
  const std::vector<row> rows = {
      {"final alignment",
       {"-f", "0"},
       "out_final_alignment.txt",
       "alignment_write: Couldn't write file: out_final_alignment.txt\n"},
      {"statistics append",
       {"-n", "20", "-f", "20"},
       "out_stats.txt",
       "population_save_best_stats: Couldn't write file: out_stats.txt\n"},
      {"similarity",
       {"--signatures", "--write-similarity", "sim.txt"},
       "sim.txt",
       "Couldn't write similarity file: sim.txt\n"},
  };
  for (const row& r : rows) {
    // A whole run first: its files are the earlier ones.
    const cli_result first = f.run(r.extra);
    ASSERT_EQ(first.status, 0) << r.name << "\n" << first.err;
    const auto before = snapshot(f.dir.path());
    const std::size_t size = before.at(r.file).size();
    std::vector<std::string> args = {"-G", "g.txt", "-H", "h.txt", "-o",     "out",
                                     "-m", "DS3",   "-p", "4",     "-n",     "2",
                                     "-f", "2",     "-t", "1",     "--seed", "2"};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    // Room for every file the run writes before this one, not for it.
    const rlim_t limit = r.file == "out_stats.txt" ? size / 2 : size - 1;
    const cli_result limited = run_with_file_limit(args, f.dir.path(), limit);
    EXPECT_EQ(limited.status, 1) << r.name;
    EXPECT_EQ(limited.err, r.err) << r.name;
    const auto after = snapshot(f.dir.path());
    for (const auto& [name, text] : after) {
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << r.name << ": " << name;
      EXPECT_NE(name, "out.lock") << r.name;
    }
    if (r.file == "out_stats.txt") {
      // Appended in place up to the entry that did not fit, which is cut
      // off again: only whole entries.
      const std::string stats = after.at(r.file);
      EXPECT_LE(stats.size(), limit) << r.name;
      EXPECT_EQ(stats.substr(stats.size() - 2), "\n\n") << r.name;
      EXPECT_EQ(stats.rfind("generation ", 0), 0u) << r.name;
    } else {
      EXPECT_EQ(after.at(r.file), before.at(r.file)) << r.name;
    }
    if (r.file == "out_final_alignment.txt") {
      EXPECT_EQ(after.at("out_final_stats.txt"), before.at("out_final_stats.txt")) << r.name;
    }
  }
}

// A journal file under the prefix that no run wrote is not acted on: the
// run says so and leaves it and the files it might name alone.
TEST(OutputFiles, AJournalThatIsNoJournalIsRefused) {
  clash_fixture f;
  f.dir.write("out.journal", "some notes\n");
  const cli_result r = f.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Cannot finish the replacement of the final files that out.journal lists: it is not a "
            "journal of korvex's final files\n");
  EXPECT_EQ(read_file(f.dir.file("out.journal")), "some notes\n");
  EXPECT_FALSE(file_present(f.dir.file("out_final_stats.txt")));
}

#if defined(__x86_64__)

namespace {

// Whether the system call number names a rename or an unlink: the steps at
// which a run's files change.
bool changes_names(long long call) {
  return call == SYS_rename || call == SYS_renameat || call == SYS_renameat2 ||
         call == SYS_unlink || call == SYS_unlinkat;
}

// Runs korvex with `args` in `cwd` under ptrace and kills it with SIGKILL
// at the entry (`after` false) or the exit of its k-th rename or unlink
// (k from 1). Returns how many such calls the run made when it was not
// killed, or -1 when it was.
int run_killed_at(const std::vector<std::string>& args, const std::string& cwd, int k, bool after) {
  std::vector<std::string> store = {KORVEX_BIN};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // The leak check at exit stops the threads with ptrace, which a traced
    // process cannot allow.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE);
  ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  std::map<pid_t, bool> inside;  // per thread: between entry and exit
  int seen = 0;
  bool killed = false;
  for (;;) {
    const pid_t tid = waitpid(-1, &status, __WALL);
    if (tid < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) break;
      continue;
    }
    int deliver = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      user_regs_struct regs{};
      ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
      const bool entry = !inside[tid];
      inside[tid] = entry;
      if (changes_names(static_cast<long long>(regs.orig_rax))) {
        if (entry) ++seen;
        if (!killed && seen == k && entry != after) {
          kill(pid, SIGKILL);
          killed = true;
        }
      }
    } else if (status >> 16 == 0 && WSTOPSIG(status) != SIGTRAP && WSTOPSIG(status) != SIGSTOP) {
      deliver = WSTOPSIG(status);
    }
    ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  return killed ? -1 : seen;
}

// The lines of a statistics file but the elapsed time, which may differ by
// a second between two runs.
std::string without_elapsed(const std::string& text) {
  std::string out;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind("elapsed_time", 0) != 0) out += line + "\n";
  }
  return out;
}

// The final files of a prefix as a comparable whole: statistics without the
// elapsed time, alignment, conserved subgraph, and the record's seed and
// end reason.
std::string final_set(const std::string& prefix) {
  const std::string record = read_file(prefix + "_run.json");
  const auto field = [&](const std::string& key) {
    const auto at = record.find("\"" + key + "\": ");
    if (at == std::string::npos) return std::string("?");
    const auto from = at + key.size() + 4;
    return record.substr(from, record.find(',', from) - from);
  };
  return without_elapsed(read_file(prefix + "_final_stats.txt")) + "|" +
         read_file(prefix + "_final_alignment.txt") + "|" +
         read_file(prefix + "_final_visualize.sif") + "|" +
         read_file(prefix + "_tables/pairs.csv") + "|" + field("seed") + " " + field("end_reason");
}

}  // namespace

// A run killed before or after any rename or unlink it makes leaves the
// final files of one run only: the earlier run's, or its own once the next
// run into the prefix has finished the journal. That next run also removes
// every temporary, probe and journal file the killed run left.
TEST(OutputFiles, KilledAtEveryRenameTheFinalSetStaysOneRunsAndNothingStaleStays) {
  clash_fixture f;
  const std::vector<std::string> base = {"-G", f.g,  "-H", f.h,  "-m", "DS3", "-p",
                                         "4",  "-n", "2",  "-f", "2",  "-t",  "1"};
  // The aligned pairs table, in a directory of its own, is one of the set.
  const auto args = [&](const std::string& prefix, const char* seed) {
    std::vector<std::string> a = base;
    fs::create_directories(prefix + "_tables");
    a.insert(a.end(),
             {"-o", prefix, "--seed", seed, "--write-pairs", prefix + "_tables/pairs.csv"});
    return a;
  };
  // The two runs' final sets, made whole in their own prefixes.
  ASSERT_EQ(run_korvex(args(f.dir.file("ref_a"), "1")).status, 0);
  ASSERT_EQ(run_korvex(args(f.dir.file("ref_b"), "2")).status, 0);
  const std::string set_a = final_set(f.dir.file("ref_a"));
  const std::string set_b = final_set(f.dir.file("ref_b"));
  ASSERT_NE(set_a, set_b);
  temp_dir count_dir;
  const int calls = run_killed_at(args(count_dir.file("out"), "2"), count_dir.path(), 0, false);
  ASSERT_GE(calls, 8) << "the run renames at least its periodic and final files";

  for (int k = 1; k <= calls; ++k) {
    for (const bool after : {false, true}) {
      const std::string at = std::to_string(k) + (after ? " after" : " before");
      temp_dir dir;
      const std::string prefix = dir.file("out");
      ASSERT_EQ(run_korvex(args(prefix, "1")).status, 0) << at;
      ASSERT_EQ(run_killed_at(args(prefix, "2"), dir.path(), k, after), -1) << at;
      // The next run into the prefix fails on its network, after it has
      // taken the prefix.
      std::vector<std::string> next = args(prefix, "3");
      next[1] = dir.file("missing.txt");
      const cli_result r = run_korvex(next);
      EXPECT_EQ(r.err, "Couldn't open network file: " + dir.file("missing.txt") + "\n") << at;
      for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << at << ": " << name;
        EXPECT_EQ(name.find(".probe-"), std::string::npos) << at << ": " << name;
        EXPECT_EQ(name.find(".journal"), std::string::npos) << at << ": " << name;
        EXPECT_NE(name, "out.lock") << at;
      }
      const std::string set = final_set(prefix);
      // Run B's periodic record may stand beside run A's final files: it
      // says that B never finished.
      const std::string a_under_b_record =
          set_a.substr(0, set_a.rfind('|') + 1) + "2 \"interrupted\"";
      EXPECT_TRUE(set == set_a || set == set_b || set == a_under_b_record) << at << "\n" << set;
    }
  }
}

#endif
