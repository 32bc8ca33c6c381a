// The worker team, the one fork-join mechanism: every job of a round runs
// exactly once, on a hand of the team, and what the jobs wrote is visible
// when the round returns; blocks cover their range in order.
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

using namespace kx;

namespace {

std::atomic<int32_t> started{0};
void count_start(int32_t) { started.fetch_add(1); }

}  // namespace

TEST(WorkerTeamThreads, EveryJobOnceOnAHandOfTheTeamAndVisibleAfterTheRound) {
  for (const int32_t threads : {1, 2, 5}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    started = 0;
    worker_team team(threads, count_start);
    ASSERT_EQ(team.hands(), threads);
    std::vector<int32_t> runs(1000, 0);
    std::vector<int32_t> hand_of(1000, -1);
    std::vector<std::thread::id> thread_of_hand(static_cast<size_t>(threads));
    // Rounds of every size, fewer jobs than hands and none among them.
    for (const int32_t count : {0, 1, 3, 1000, 7, 1000}) {
      team.run(count, [&](int32_t item, int32_t hand) {
        runs[static_cast<size_t>(item)] += 1;
        hand_of[static_cast<size_t>(item)] = hand;
      });
      for (int32_t item = 0; item < count; ++item) {
        ASSERT_GE(hand_of[static_cast<size_t>(item)], 0);
        ASSERT_LT(hand_of[static_cast<size_t>(item)], threads);
      }
    }
    // 1000-item rounds twice, 7 once more for the first seven, ...
    for (int32_t item = 0; item < 1000; ++item) {
      const int32_t want = 2 + (item < 7) + (item < 3) + (item < 1);
      ASSERT_EQ(runs[static_cast<size_t>(item)], want) << item;
    }
    // The caller is hand 0; every other hand is a thread of its own.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> hand_zero_elsewhere{false};
    std::atomic<bool> worker_on_caller{false};
    team.run(64 * threads, [&](int32_t, int32_t hand) {
      const std::thread::id id = std::this_thread::get_id();
      if (hand == 0 && id != caller) hand_zero_elsewhere = true;
      if (hand != 0 && id == caller) worker_on_caller = true;
      thread_of_hand[static_cast<size_t>(hand)] = id;
    });
    EXPECT_FALSE(hand_zero_elsewhere.load());
    EXPECT_FALSE(worker_on_caller.load());
    std::set<std::thread::id> distinct;
    size_t used = 0;
    for (const std::thread::id id : thread_of_hand) {
      if (id == std::thread::id{}) continue;
      ++used;
      distinct.insert(id);
    }
    EXPECT_EQ(distinct.size(), used);
    EXPECT_EQ(started.load(), threads - 1);
  }
}

TEST(WorkerTeamThreads, BlocksCoverTheRangeInOrderWithScratchPerBlock) {
  worker_team team(3);
  for (const int64_t n : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{10}, int64_t{1001}}) {
    const int32_t blocks = block_count(team, n);
    EXPECT_EQ(blocks, n < 3 ? std::max<int64_t>(n, 1) : 3) << n;
    std::vector<int64_t> first(static_cast<size_t>(blocks), -1);
    std::vector<int64_t> last(static_cast<size_t>(blocks), -1);
    std::vector<int32_t> covered(static_cast<size_t>(n), 0);
    parallel_blocks(team, n, [&](int64_t a, int64_t b, int32_t block) {
      first[static_cast<size_t>(block)] = a;
      last[static_cast<size_t>(block)] = b;
      for (int64_t i = a; i < b; ++i) covered[static_cast<size_t>(i)] += 1;
    });
    EXPECT_EQ(first.front(), 0);
    EXPECT_EQ(last.back(), n);
    for (int32_t b = 1; b < blocks; ++b) {
      EXPECT_EQ(first[static_cast<size_t>(b)], last[static_cast<size_t>(b - 1)]);
    }
    for (const int32_t c : covered) ASSERT_EQ(c, 1);
  }
}

// A job on the calling thread that throws (as a fatal error does under a
// front end's throwing quit handler) leaves the round to the workers, which
// finish it, before the exception reaches the caller: what the jobs use is
// still there while they run, and the team takes the next round.
TEST(WorkerTeamThreads, AJobThatThrowsOnTheCallerEndsTheRoundOnlyOnceTheWorkersAreDone) {
  worker_team team(4);
  ASSERT_EQ(team.hands(), 4);
  struct fatal {};
  std::atomic<int32_t> worker_done{0};
  std::atomic<bool> caller_threw{false};
  bool caught = false;
  try {
    std::vector<int32_t> used(400, 0);  // goes when the exception leaves this block
    team.run(400, [&](int32_t item, int32_t hand) {
      if (hand == 0) {
        caller_threw = true;
        throw fatal{};
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      used[static_cast<size_t>(item)] += 1;
      worker_done.fetch_add(1);
    });
  } catch (const fatal&) {
    caught = true;
  }
  ASSERT_TRUE(caught);
  ASSERT_TRUE(caller_threw.load());
  // Every item but the one that threw ran on a worker, all before the catch.
  EXPECT_EQ(worker_done.load(), 399);
  std::atomic<int32_t> again{0};
  team.run(100, [&](int32_t, int32_t) { again.fetch_add(1); });
  EXPECT_EQ(again.load(), 100);
}
