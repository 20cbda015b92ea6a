// Work taken off the show's thread: a bounded queue of jobs run by a few threads of their
// own, in order when there is one thread. The show waits only when the queue is full.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host::capture {

class Workers {
 public:
  // With no threads, every job runs at once on the caller's.
  // `name`, when given, names the threads (at most 15 characters), as profilers show them.
  Workers(unsigned threads, std::size_t capacity, const char* name = nullptr);
  ~Workers();  // finishes what is queued
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void run(std::function<void()> job);
  bool threaded() const { return !threads_.empty(); }
  // Waits until every job given so far has run.
  void drain();
  // Drops the jobs not yet started: those running finish.
  void discard();

 private:
  void work(const char* name);

  std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  std::size_t busy_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Threads for the outputs: as many as the process has cores to run on, unless told.
unsigned OutputThreads(unsigned asked);

}  // namespace host::capture
