/*
 * Stores the queued keys in press order, then empties the queue.
 */
#include "host/run/hosted_machine.h"

namespace host {

void HostedMachine::pressQueued() {
  for (std::uint16_t k : keys_) machine_->pressKey(k);
  keys_.clear();
}

}  // namespace host
