// What a host passes on to a trace as its machine tells it, at the machine's time: each
// displayed frame, keystroke and record. Without a trace file, nothing.
#pragma once

#include "host/run/hosted_machine.h"
#include "host/trace/trace.h"

namespace host {

class TraceFeed {
 public:
  explicit TraceFeed(const HostedMachine& machine, TraceFile* file = nullptr) : machine_(machine), file_(file) {}
  void to(TraceFile* file) { file_ = file; }

  void displayed(const pc::Frame& frame) {
    if (file_) file_->displayed(frame);
  }
  void key() {
    if (file_) file_->key(machine_.now());
  }
  void record(const pc::TraceRecord& record, pc::Time at) {
    if (file_) file_->record(record, at);
  }

 private:
  const HostedMachine& machine_;
  TraceFile* file_;
};

}  // namespace host
