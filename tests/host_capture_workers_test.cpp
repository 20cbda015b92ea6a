#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "host/capture/workers.h"

namespace {

TEST(Workers, OneThreadRunsJobsInTheOrderGiven) {
  std::vector<int> order;
  {
    host::capture::Workers workers(1, 2);
    for (int i = 0; i < 20; ++i) workers.run([&order, i] { order.push_back(i); });
    workers.drain();
    EXPECT_EQ(order.size(), 20u);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

// A stop drops what waits: the job running finishes, none queued behind it starts, and the
// pool takes new work afterwards.
TEST(Workers, DiscardDropsOnlyTheJobsNotStarted) {
  std::mutex lock;
  std::condition_variable changed;
  bool started = false, release = false;
  std::atomic<int> ran{0};
  host::capture::Workers workers(1, 100);
  workers.run([&] {
    std::unique_lock<std::mutex> hold(lock);
    started = true;
    changed.notify_all();
    changed.wait(hold, [&] { return release; });
    ++ran;
  });
  for (int i = 0; i < 10; ++i) workers.run([&] { ran += 100; });
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return started; });
  }
  workers.discard();
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
  }
  changed.notify_all();
  workers.drain();
  EXPECT_EQ(ran, 1);
  workers.run([&] { ran += 1000; });
  workers.drain();
  EXPECT_EQ(ran, 1001);
}

}  // namespace
