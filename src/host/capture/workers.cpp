/*
 * Runs jobs on a fixed set of threads that take them from one bounded queue. run puts a job in and
 * work takes it out, while drain waits for the rest and discard empties the queue, all under
 * lock_. One condition variable serves everyone who waits, so each change wakes them all and each
 * tests its own condition again.
 */
#include "host/capture/workers.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace host::capture {

Workers::Workers(unsigned threads, std::size_t capacity, const char* name) : capacity_(std::max<std::size_t>(capacity, 1)) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, name] { work(name); });
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
}

void Workers::run(std::function<void()> job) {
  if (threads_.empty()) return job();
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return jobs_.size() < capacity_; });
  jobs_.push_back(std::move(job));
  hold.unlock();
  changed_.notify_all();
}

void Workers::drain() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return jobs_.empty() && busy_ == 0; });
}

void Workers::discard() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.clear();
  }
  changed_.notify_all();
}

void Workers::work(const char* name) {
  if (name) pthread_setname_np(pthread_self(), name);
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return closing_ || !jobs_.empty(); });
    // Empty here means closing, so what is queued still runs before the thread leaves.
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Counted before the lock is let go, so drain cannot take a job between queue and run for
    // finished.
    ++busy_;
    hold.unlock();
    changed_.notify_all();
    job();
    hold.lock();
    --busy_;
    changed_.notify_all();
  }
}

unsigned OutputThreads(unsigned asked) {
  if (asked > 0) return asked;
  // The cores this process may run on, which a container or taskset may make fewer than
  // the machine's: on one, a thread of its own would only add the hand-over.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace host::capture
