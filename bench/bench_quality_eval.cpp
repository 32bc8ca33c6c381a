// Quality measurement for a pair of networks with a known answer: node
// signatures, similarity-seeded members and the polish, scored against the
// true mapping (by default: the vertex of the same name). Names are used
// only to judge the result, never by the algorithms measured.
//
//   bench_quality_eval FIRST SECOND [--truth FILE] [--threads T] [--seed S]
//       [--runs R] [--members K] [--noise X] [--candidates K] [--passes P]
//       [--tries T] [--start best|worst|random] [--scan K] [--patience P] [--measure M] [--alpha A]
//       [--weights w0,w1,...]
//       [--sharpness S] [--reference-rank K] [--calibrate N] [--quantile Q] [--cap C] [--floor F]
//       [--features] [--write-similarity FILE]
//
// Prints one line per run and, for several runs, the median of each column.
// A plain program, not a Google Benchmark one: it lives here so that it is
// built with the benchmarks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "base/random.h"
#include "model/adjacency.h"
#include "model/graph.h"
#include "model/graph_read.h"
#include "quality/polish.h"
#include "quality/seeding.h"
#include "quality/signatures.h"
#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"
#include "scoring/scoring.h"
#include "scoring/similarity.h"

using namespace kx;

namespace {

// Paths point into argv and are not owned, which holds because argv lives as long as main. The
// noise, passes, tries, scan and patience defaults are read from the library's own option structs,
// so a plain run follows those defaults if they change.
struct eval_options {
  const char* first = nullptr;
  const char* second = nullptr;
  const char* truth = nullptr;
  const char* write_similarity = nullptr;
  int32_t threads = 8;
  uint64_t seed = 1;
  int32_t runs = 1;
  int32_t members = 16;
  float noise = kx::seeding_options{}.noise;
  int32_t candidates = 16;
  // The polish defaults unless given.
  int32_t passes = kx::polish_options{}.max_passes;
  int32_t tries = kx::polish_options{}.tries;
  int32_t scan = kx::polish_options{}.scan;
  int32_t patience = kx::polish_options{}.patience;
  // Tested against "random" and "worst" in polish_phase; other text selects the best-scoring
  // member.
  std::string start = "best";
  int32_t measure = 3;
  float alpha = 1.0f;
  bool features = false;
  kx::signature_options sig = kx::signature_defaults();
};

// Uses the steady clock, which is monotonic, so an adjustment of the system time during a run
// cannot distort an interval.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The noreturn mark lets callers such as the value lambda in parse go on without an error path of
// their own.
[[noreturn]] void usage(const char* message) {
  kx_error("bench_quality_eval: %s", message);
  kx_quit(1);
}

// Reads the arguments in one pass from left to right. Text that matches no option counts as a
// network file, the first as FIRST and the second as SECOND. Numbers go through the C conversions,
// which give 0 for text that does not start with a number.
eval_options parse(int argc, char** argv) {
  eval_options o;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves the loop's own index forward through the reference capture, so the loop does not see
    // the value again as an argument. The value is taken whatever it looks like, which lets
    // negative numbers through.
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage("an option is missing its value");
      return argv[++i];
    };
    if (a == "--truth") {
      o.truth = value();
    } else if (a == "--write-similarity") {
      o.write_similarity = value();
    } else if (a == "--threads") {
      o.threads = std::atoi(value());
    } else if (a == "--seed") {
      o.seed = std::strtoull(value(), nullptr, 10);
    } else if (a == "--runs") {
      o.runs = std::atoi(value());
    } else if (a == "--members") {
      o.members = std::atoi(value());
    } else if (a == "--noise") {
      o.noise = std::strtof(value(), nullptr);
    } else if (a == "--candidates") {
      o.candidates = std::atoi(value());
    } else if (a == "--passes") {
      o.passes = std::atoi(value());
    } else if (a == "--scan") {
      o.scan = std::atoi(value());
    } else if (a == "--patience") {
      o.patience = std::atoi(value());
    } else if (a == "--start") {
      o.start = value();
    } else if (a == "--tries") {
      o.tries = std::atoi(value());
    } else if (a == "--measure") {
      o.measure = std::atoi(value());
    } else if (a == "--alpha") {
      o.alpha = std::strtof(value(), nullptr);
    } else if (a == "--sharpness") {
      o.sig.sharpness = std::strtof(value(), nullptr);
    } else if (a == "--reference-rank") {
      o.sig.reference_rank = std::atoi(value());
    } else if (a == "--calibrate") {
      o.sig.calibration_rounds = std::atoi(value());
    } else if (a == "--quantile") {
      o.sig.noise_quantile = std::strtof(value(), nullptr);
    } else if (a == "--cap") {
      o.sig.cap = std::strtof(value(), nullptr);
    } else if (a == "--floor") {
      o.sig.floor = std::strtof(value(), nullptr);
    } else if (a == "--weights") {
      std::string list = value();
      size_t at = 0;
      for (int32_t f = 0; f < kx::sig_feature_count; ++f) {
        // After the last item, at is one past the end of the list, and that is how a short list is
        // noticed. For "1,2" (size 3), at goes 0, 2, 4, and a third feature finds 4 > 3. Items
        // beyond the last feature are ignored.
        if (at > list.size()) usage("--weights needs one value per feature");
        // The last item has no comma after it: find then returns npos, which min brings down to
        // the end of the list.
        const size_t comma = std::min(list.find(',', at), list.size());
        o.sig.weights[static_cast<size_t>(f)] =
            std::strtof(list.substr(at, comma - at).c_str(), nullptr);
        at = comma + 1;
      }
    } else if (a == "--features") {
      o.features = true;
    } else if (positional == 0) {
      o.first = argv[i];
      ++positional;
    } else if (positional == 1) {
      o.second = argv[i];
      ++positional;
    } else {
      usage("too many arguments");
    }
  }
  if (o.first == nullptr || o.second == nullptr) usage("needs two network files");
  // Keeps the team between 1 and 8 threads: 0 becomes 1 and 16 becomes 8.
  o.threads = std::max(1, std::min(o.threads, 8));
  // Member 0 must exist: it is the greedy baseline, the initial best and worst, and the member
  // count is a divisor in the means.
  o.members = std::max(1, o.members);
  o.runs = std::max(1, o.runs);
  return o;
}

/// truth[u] = the range vertex domain vertex u should map to, or -1.
std::vector<int32_t> truth_of(const eval_options& o, const graph& domain, const graph& range,
                              bool swapped) {
  std::vector<int32_t> truth(static_cast<size_t>(domain.vertex_count), -1);
  if (o.truth == nullptr) {
    for (int32_t u = 0; u < domain.vertex_count; ++u) {
      // A negative lookup result stays in the table and counts as no partner, as the initial -1
      // does.
      truth[static_cast<size_t>(u)] = graph_find_vertex_number(
          range, domain.vertices_by_number[static_cast<size_t>(u)]->name.c_str());
    }
    return truth;
  }
  std::FILE* f = std::fopen(o.truth, "r");
  if (f == nullptr) usage("cannot open the truth file");
  char a[4096];
  char b[4096];
  // The width 4095 leaves room for the terminating null in the 4096-byte buffers. Reading stops at
  // the end of the file or at the first incomplete pair.
  while (std::fscanf(f, "%4095s %4095s", a, b) == 2) {
    const char* first_name = a;  // a name of FIRST, b one of SECOND
    const char* second_name = b;
    // The file is written in command line order, while the domain may be SECOND. With swapped set,
    // a line "x y" looks up y in the domain and x in the range.
    const char* dn = swapped ? second_name : first_name;
    const char* rn = swapped ? first_name : second_name;
    const int32_t u = graph_find_vertex_number(domain, dn);
    const int32_t r = graph_find_vertex_number(range, rn);
    // A pair with a name missing from either network is skipped. If a domain vertex appears on
    // several valid lines, the last one holds.
    if (u >= 0 && r >= 0) truth[static_cast<size_t>(u)] = r;
  }
  std::fclose(f);
  return truth;
}

// The share is taken over all domain vertices, including those without a known partner. With 80
// known partners among 100 vertices, a perfect mapping scores 0.8, not 1. Entries of perm beyond
// the domain's size are not looked at.
double node_correctness(const std::vector<int32_t>& perm, const std::vector<int32_t>& truth) {
  int64_t same = 0;
  for (size_t u = 0; u < truth.size(); ++u) same += truth[u] >= 0 && perm[u] == truth[u];
  return static_cast<double>(same) / static_cast<double>(truth.size());
}

/// The alignment the truth gives (domain vertices without a true partner
/// take unused range vertices in order).
void truth_alignment(alignment& a, const std::vector<int32_t>& truth) {
  // The permutation has one entry for each range vertex: the first nd are the images of the domain
  // vertices, the rest hold the range vertices left over. With truth {2, -1} and n = 4 the result
  // is {2, 0, 1, 3}.
  const int32_t n = a.range->vertex_count;
  const auto nd = static_cast<int32_t>(truth.size());
  std::vector<char> used(static_cast<size_t>(n), 0);
  // All true partners are marked before a filler is handed out. Otherwise a vertex without a
  // partner could take the range vertex that a later domain vertex maps to.
  for (int32_t u = 0; u < nd; ++u) {
    if (truth[static_cast<size_t>(u)] >= 0)
      used[static_cast<size_t>(truth[static_cast<size_t>(u)])] = 1;
  }
  // Moves only forward, so the search for fillers costs one sweep of the range in total.
  int32_t next = 0;
  auto& v = a.perm->values;
  for (int32_t u = 0; u < nd; ++u) {
    int32_t r = truth[static_cast<size_t>(u)];
    if (r < 0) {
      while (used[static_cast<size_t>(next)] != 0) ++next;
      r = next;
      used[static_cast<size_t>(r)] = 1;
    }
    v[static_cast<size_t>(u)] = r;
  }
  int32_t k = nd;
  for (int32_t r = 0; r < n; ++r) {
    if (used[static_cast<size_t>(r)] == 0) v[static_cast<size_t>(k++)] = r;
  }
}

// Shows how well a feature tells true partners from random ones: for the same domain vertices it
// compares the median absolute difference to the true partner with that to a random range vertex.
// A ratio well above 1 marks a feature that separates them; a ratio near 1 marks one that does
// not.
void feature_report(const graph& domain, const graph& range, const std::vector<int32_t>& truth,
                    kx::worker_team& team) {
  // One frame is derived from both networks and passed to both feature computations, so that the
  // values can be subtracted from each other.
  const kx::time_frame frame = kx::signature_frame(domain, range);
  std::vector<float> a;
  std::vector<float> b;
  kx::signature_features(domain, frame, team, a);
  kx::signature_features(range, frame, team, b);
  // Fixed keys, independent of --seed, give the same random partners on repeated calls with the
  // same input.
  kx::stream rng = kx::stream_for(7, 7, 7);
  std::printf("%-18s %12s %12s %8s\n", "feature", "true |d|", "random |d|", "ratio");
  for (int32_t f = 0; f < kx::sig_feature_count; ++f) {
    std::vector<double> t;
    std::vector<double> r;
    for (size_t u = 0; u < truth.size(); ++u) {
      if (truth[u] < 0) continue;
      // Features are stored vertex by vertex: feature f of vertex u is at u * sig_feature_count +
      // f.
      const float x = a[u * kx::sig_feature_count + static_cast<size_t>(f)];
      t.push_back(std::fabs(
          x - b[static_cast<size_t>(truth[u]) * kx::sig_feature_count + static_cast<size_t>(f)]));
      // The true partner is not excluded from the draw.
      const auto other =
          static_cast<size_t>(rng.next() % static_cast<uint64_t>(range.vertex_count));
      r.push_back(std::fabs(x - b[other * kx::sig_feature_count + static_cast<size_t>(f)]));
    }
    std::sort(t.begin(), t.end());
    std::sort(r.begin(), r.end());
    // Takes the upper middle value for an even count (the third of four), and 0 when no true
    // partner is known.
    const double mt = t.empty() ? 0.0 : t[t.size() / 2];
    const double mr = r.empty() ? 0.0 : r[r.size() / 2];
    // A true median of 0 prints the ratio as 0 instead of dividing by it.
    std::printf("%-18s %12.6f %12.6f %8.1f\n", kx::signature_feature_name(f), mt, mr,
                mt > 0.0 ? mr / mt : 0.0);
  }
}

// One row of the output table. The fields that print_medians summarises must be double, since it
// reaches them through pointers to double members.
struct run_result {
  double sim_seconds = 0.0;
  double top1 = 0.0;
  double recall = 0.0;
  double seed_seconds = 0.0;
  double greedy_nc = 0.0;
  double best_member_nc = 0.0;
  double mean_member_nc = 0.0;
  double diversity = 0.0;
  double polish_seconds = 0.0;
  double polished_nc = 0.0;
  double polished_ds3 = 0.0;
  double truth_ds3 = 0.0;
  int64_t accepted = 0;
  int64_t evaluations = 0;
  int32_t passes = 0;
  double start_nc = 0.0;
};

// Takes a copy, so sorting leaves the caller's order alone. The two indexes meet for an odd count
// and straddle the middle for an even one: 2 and 2 for five values, 1 and 2 for four. Empty input
// gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2.0;
}

/// One evaluation run over the two networks: the similarity, the candidate
/// lists, the seeded members and the polish of one of them.
struct eval_run {
  // Holds references to the inputs, so these must outlive the run. The phases have to be called in
  // order: similarity_phase creates the context, seeding_phase the candidates and members,
  // members_phase the scoring space and the best and worst indexes, and polish_phase uses all of
  // them.
  eval_run(const eval_options& options, const graph& d, const graph& r,
           const std::vector<int32_t>& t, kx::worker_team& hands, uint64_t run_seed)
      : o(options), domain(d), range(r), truth(t), team(hands), seed(run_seed) {}
  const eval_options& o;
  const graph& domain;
  const graph& range;
  const std::vector<int32_t>& truth;
  kx::worker_team& team;
  uint64_t seed = 0;
  run_result res;
  /// The scoring context, holding the similarity sparse; its node score is
  /// blended only when alpha < 1.
  std::unique_ptr<carrier> context;
  kx::candidate_lists cands;
  std::vector<std::unique_ptr<alignment>> members;
  std::unique_ptr<compute_aux_space> space;
  int32_t best = 0;
  int32_t worst = 0;
};

/// The similarity; on the first run, how many entries a file written with
/// a given floor would hold, and the file when asked for.
void similarity_phase(eval_run& e, bool first_run) {
  const auto t0 = std::chrono::steady_clock::now();
  e.context = std::make_unique<carrier>();
  e.context->measure = e.o.measure;
  e.context->alpha = e.o.alpha;
  e.context->node_sparse = true;
  kx::signature_similarity(e.domain, e.range, e.o.sig, e.team, e.context->node_rows);
  // Taken before the counting and the writing below, so neither adds to the similarity time.
  e.res.sim_seconds = seconds_since(t0);
  // The similarity call receives no run seed, so later runs pass it the same inputs and the report
  // and file are made once.
  if (!first_run) return;
  const std::vector<float>& sim = e.context->node_rows.score;
  std::printf("entries >= 1e-6 / 1e-4 / 1e-3 / 1e-2 / 0.1 / 0.5: ");
  // The counts are cumulative: an entry of 0.2 is counted under the first five floors.
  for (float f : {1e-6f, 1e-4f, 1e-3f, 1e-2f, 0.1f, 0.5f}) {
    std::printf("%lld ", static_cast<long long>(std::count_if(sim.begin(), sim.end(),
                                                              [f](float x) { return x >= f; })));
  }
  std::printf("of %lld\n", static_cast<long long>(sim.size()));
  if (e.o.write_similarity != nullptr) {
    kx::similarity_rows_write(e.o.write_similarity, e.context->node_rows, e.domain, e.range, false);
  }
}

/// The candidate lists, how often the true partner is the first candidate
/// or among them, and the seeded members.
void seeding_phase(eval_run& e) {
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t nd = e.domain.vertex_count;
  kx::candidate_lists_build(e.context->node_rows, e.o.candidates, e.team, e.cands);
  int64_t top1 = 0;
  int64_t recall = 0;
  for (int32_t u = 0; u < nd; ++u) {
    const int32_t t = e.truth[static_cast<size_t>(u)];
    if (t < 0) continue;
    // Rows have a fixed stride of k, but only the first length entries of a row are candidates.
    const int32_t* row =
        e.cands.col.data() + static_cast<size_t>(u) * static_cast<size_t>(e.cands.k);
    const int32_t length = e.cands.length[static_cast<size_t>(u)];
    // The length is tested first because a vertex may have no candidates, and then row[0] holds
    // none.
    top1 += length > 0 && row[0] == t;
    recall += std::find(row, row + length, t) != row + length;
  }
  // Divides by all domain vertices, as node_correctness does, so the shares can be compared: a
  // vertex without a known partner lowers both.
  e.res.top1 = static_cast<double>(top1) / nd;
  e.res.recall = static_cast<double>(recall) / nd;
  kx::seeding_workspace sw;
  kx::seeding_workspace_init(sw, e.cands);
  for (int32_t k = 0; k < e.o.members; ++k) {
    e.members.push_back(alignment_calloc(e.domain, e.range));
    kx::seeding_options so;
    // Member 0 is seeded without noise and serves as the greedy baseline for greedy_nc and the
    // diversity.
    so.noise = k == 0 ? 0.0f : e.o.noise;
    // The stream depends on the run seed and the member's number, not on how many members there
    // are: going from 16 to 32 members leaves the streams of the first 16 as they were.
    kx::stream rng = kx::stream_for(e.seed, kx::kx_stream_seed_member, static_cast<uint64_t>(k));
    kx::seed_permutation(*e.members.back()->perm, e.cands, *e.context, so, sw, rng);
  }
  // Covers the building of the candidate lists and the counting above as well as the seeding.
  e.res.seed_seconds = seconds_since(t0);
}

/// Scores the members: the best and worst, their node correctness and how
/// much they differ from the plain greedy one.
void members_phase(eval_run& e) {
  if (e.o.alpha < 1.0f) e.context->node_data = 1;
  e.space = compute_aux_space_malloc(e.domain, e.range);
  double nc_sum = 0.0;
  double best_nc = 0.0;
  for (int32_t k = 0; k < e.o.members; ++k) {
    alignment& a = *e.members[static_cast<size_t>(k)];
    alignment_compute(a, *e.context, *e.space);
    // The current best has a number no higher than k, so its score is already computed. The strict
    // comparison keeps the earlier member on a tie.
    if (a.score > e.members[static_cast<size_t>(e.best)]->score) e.best = k;
    const double nc = node_correctness(a.perm->values, e.truth);
    nc_sum += nc;
    // The highest correctness among the members, which need not belong to the best-scoring one:
    // the score does not know the truth.
    best_nc = std::max(best_nc, nc);
    if (k == 0) e.res.greedy_nc = nc;
  }
  for (int32_t k = 0; k < e.o.members; ++k) {
    if (e.members[static_cast<size_t>(k)]->score < e.members[static_cast<size_t>(e.worst)]->score)
      e.worst = k;
  }
  e.res.best_member_nc = best_nc;
  e.res.mean_member_nc = nc_sum / e.o.members;
  // Diversity: the mean share of domain vertices on which a member
  // differs from the plain greedy one.
  const int32_t nd = e.domain.vertex_count;
  // For example, with 4 domain vertices and two further members that differ from member 0 on 1 and
  // 3 of them, the shares are 0.25 and 0.75 and the diversity is 0.5.
  double differ = 0.0;
  for (int32_t k = 1; k < e.o.members; ++k) {
    int64_t d = 0;
    for (int32_t u = 0; u < nd; ++u) {
      d += e.members[static_cast<size_t>(k)]->perm->values[static_cast<size_t>(u)] !=
           e.members[0]->perm->values[static_cast<size_t>(u)];
    }
    differ += static_cast<double>(d) / nd;
  }
  // A single member has nothing to be compared with and gets 0, which also avoids a division by
  // zero.
  e.res.diversity = e.o.members > 1 ? differ / (e.o.members - 1) : 0.0;
}

/// Polishes the best-scoring member, the worst-scoring one, or a random
/// mapping (to see what the polish does on its own), and compares its DS3
/// with that of the true mapping.
void polish_phase(eval_run& e) {
  // The polish time includes building the indexes, the workspace and the random start, which is
  // made even when --start does not ask for it.
  const auto t0 = std::chrono::steady_clock::now();
  const std::unique_ptr<kx::polish_indexes> px = kx::polish_indexes_build(e.domain, e.range);
  std::unique_ptr<kx::polish_workspace> pw = kx::polish_workspace_malloc(*px);
  kx::polish_options po;
  po.max_passes = e.o.passes;
  po.tries = e.o.tries;
  po.scan = e.o.scan;
  po.patience = e.o.patience;
  // Borrowed, not copied here: the lists belong to the run and outlive the polish.
  po.candidates = &e.cands;
  kx::stream prng = kx::stream_for(e.seed, kx::kx_stream_polish(0), 0);
  std::unique_ptr<alignment> random_start = alignment_calloc(e.domain, e.range);
  {
    // The shuffle has a stream of its own, so it takes no draws from the one handed to the polish.
    kx::stream srng = kx::stream_for(e.seed, 0x5a, 0);
    auto& v = random_start->perm->values;
    // A Fisher-Yates shuffle: position i is swapped with one of 0 to i. Swaps only reorder the
    // entries already there, so a permutation stays a permutation.
    for (int32_t i = e.range.vertex_count - 1; i > 0; --i) {
      std::swap(v[static_cast<size_t>(i)],
                v[static_cast<size_t>(srng.next() % static_cast<uint64_t>(i + 1))]);
    }
  }
  // A reference, so the polish changes the chosen member in place. The member statistics therefore
  // have to be gathered before this phase.
  alignment& chosen = e.o.start == "random"  ? *random_start
                      : e.o.start == "worst" ? *e.members[static_cast<size_t>(e.worst)]
                                             : *e.members[static_cast<size_t>(e.best)];
  // Read before the polish overwrites the mapping, to give the "from_nc" column.
  e.res.start_nc = node_correctness(chosen.perm->values, e.truth);
  e.res.accepted = kx::alignment_polish(chosen, *e.context, *e.space, *pw, prng, po);
  e.res.evaluations = pw->report.evaluations;
  e.res.passes = pw->report.passes;
  e.res.polish_seconds = seconds_since(t0);
  e.res.polished_nc = node_correctness(chosen.perm->values, e.truth);
  // A fresh context with measure 3 scores both mappings, whatever --measure and --alpha steered
  // the polish. The polished and true columns thus stay comparable between runs with different
  // settings.
  carrier ds3;
  ds3.measure = 3;
  // Replaces the score the mapping had under the run's own context, so chosen.score is DS3 from
  // here on.
  alignment_compute(chosen, ds3, *e.space);
  e.res.polished_ds3 = chosen.score;
  std::unique_ptr<alignment> ideal = alignment_calloc(e.domain, e.range);
  truth_alignment(*ideal, e.truth);
  alignment_compute(*ideal, ds3, *e.space);
  e.res.truth_ds3 = ideal->score;
}

// The order and widths of the columns must match the heading printed in main. The 64-bit counts
// are cast because %lld expects long long.
void print_result(int32_t run, const run_result& res) {
  std::printf(
      "%4d %7.2f %6.3f %6.3f %7.2f %7.3f %7.3f %7.3f %6.3f %8.2f %7.3f %8.4f %8.4f %6.3f %9lld "
      "%9lld %6d %7.3f\n",
      run, res.sim_seconds, res.top1, res.recall, res.seed_seconds, res.greedy_nc,
      res.best_member_nc, res.mean_member_nc, res.diversity, res.polish_seconds, res.polished_nc,
      res.polished_ds3, res.truth_ds3, res.polished_ds3 / res.truth_ds3,
      static_cast<long long>(res.accepted), static_cast<long long>(res.evaluations), res.passes,
      res.start_nc);
  // Makes a finished run visible at once even when the output goes to a pipe or file, where it
  // would otherwise be buffered.
  std::fflush(stdout);
}

// Takes the median of each column on its own, so the line need not match a single run. The ratio
// is the quotient of the two medians, not the median of the runs' ratios. The columns after it are
// left out.
void print_medians(const std::vector<run_result>& results) {
  const auto col = [&](double run_result::*field) {
    std::vector<double> v;
    for (const run_result& r : results) v.push_back(r.*field);
    return median(v);
  };
  std::printf("%4s %7.2f %6.3f %6.3f %7.2f %7.3f %7.3f %7.3f %6.3f %8.2f %7.3f %8.4f %8.4f %6.3f\n",
              "med", col(&run_result::sim_seconds), col(&run_result::top1),
              col(&run_result::recall), col(&run_result::seed_seconds), col(&run_result::greedy_nc),
              col(&run_result::best_member_nc), col(&run_result::mean_member_nc),
              col(&run_result::diversity), col(&run_result::polish_seconds),
              col(&run_result::polished_nc), col(&run_result::polished_ds3),
              col(&run_result::truth_ds3),
              col(&run_result::polished_ds3) / col(&run_result::truth_ds3));
}

}  // namespace

int main(int argc, char** argv) {
  eval_options o = parse(argc, argv);
  std::unique_ptr<graph> first = graph_read(o.first);
  std::unique_ptr<graph> second = graph_read(o.second);
  // The smaller network becomes the domain, because each domain vertex needs a range vertex of its
  // own. With 500 and 300 vertices SECOND is the domain; equal sizes keep the order given.
  const bool swapped = first->vertex_count > second->vertex_count;
  const graph& domain = swapped ? *second : *first;
  const graph& range = swapped ? *first : *second;
  const std::vector<int32_t> truth = truth_of(o, domain, range, swapped);
  int64_t known = 0;
  for (int32_t r : truth) known += r >= 0;
  std::printf("domain %d vertices %d pairs, range %d vertices %d pairs, %lld with a true partner\n",
              domain.vertex_count, domain.edge_count, range.vertex_count, range.edge_count,
              static_cast<long long>(known));
  kx::worker_team team(o.threads);
  if (o.features) feature_report(domain, range, truth, team);
  std::printf("%4s %7s %6s %6s %7s %7s %7s %7s %6s %8s %7s %8s %8s %6s %9s %9s %6s %7s\n", "run",
              "sim_s", "top1", "recall", "seed_s", "greedy", "best_m", "mean_m", "divers",
              "polish_s", "pol_nc", "pol_ds3", "true_ds3", "ratio", "accepted", "evals", "passes",
              "from_nc");
  std::vector<run_result> results;
  for (int32_t run = 0; run < o.runs; ++run) {
    // Runs use consecutive seeds: --seed 5 --runs 3 gives 5, 6 and 7, so the second run has the
    // seed that --seed 6 would start with. The object lives for one pass of the loop, which frees
    // its members and context before the next run.
    eval_run e(o, domain, range, truth, team, o.seed + static_cast<uint64_t>(run));
    similarity_phase(e, run == 0);
    seeding_phase(e);
    members_phase(e);
    polish_phase(e);
    print_result(run, e.res);
    results.push_back(e.res);
  }
  if (o.runs > 1) print_medians(results);
  return 0;
}
