#include "host/run/run_show.h"

#include "demo/demo.h"

namespace host {

Show::Show(const ShowSetup& setup, pc::Host& host, std::unique_ptr<pc::TimeSource> clock)
    : machine_(setup.dir, std::move(clock), &host) {
  if (setup.card) {
    auto card = std::make_unique<pc::Gf1>(*setup.card);
    card_ = card.get();
    machine_.attach(std::move(card));
  }
}

pc::RunResult Show::run() { return machine_.run(DemoMain); }

}  // namespace host
