// The machine as its host holds it, the same in every front end: the machine of the run
// under way, and keys the person pressed, stored in its keyboard buffer at the next
// displayed frame, between two of the show's looks at the keyboard.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/machine.h"

namespace host {

class HostedMachine {
 public:
  // The machine of the run, before it starts.
  void watch(pc::Machine& machine) { machine_ = &machine; }
  pc::Machine& machine() const { return *machine_; }
  pc::Time now() const { return machine_->now(); }

  // A keystroke, stored at the next displayed frame after those queued before it.
  void press(std::uint16_t keystroke = pc::Machine::kSpaceBar) { keys_.push_back(keystroke); }
  // At each displayed frame: the keys queued, in order.
  void pressQueued();
  // Ends the run at the machine's next safe point.
  void stop() { machine_->requestStop(); }

 private:
  pc::Machine* machine_ = nullptr;
  std::vector<std::uint16_t> keys_;
};

}  // namespace host
