#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "host/capture/video_encoder.h"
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

// The video's encoders, one for every two of the outputs' threads: as --threads says, else
// as many as the cores the process may run on (a container or taskset may allow fewer than
// the machine has).
TEST(Workers, TheEncodersFollowTheThreadsAskedOrTheCoresAllowed) {
  EXPECT_EQ(host::capture::EncodersFor(1), 1u);
  EXPECT_EQ(host::capture::EncodersFor(6), 3u);
  EXPECT_EQ(host::capture::EncodersFor(7), 3u);
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one core: nothing to narrow";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &two), ++taken;
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  EXPECT_EQ(host::capture::OutputThreads(0), 2u);
  EXPECT_EQ(host::capture::EncodersFor(0), 1u);
  sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace
