// The one way every front end, test, benchmark and fuzzer runs the show: a machine with the
// card at its port (or none), the show's main program on it, and the host hearing it all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "pc/gf1.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "pc/time_source.h"

namespace host {

struct ShowSetup {
  std::filesystem::path dir = ".";  // where the show finds its module and pictures
  std::optional<std::uint16_t> card = pc::Gf1::kDefaultBase;  // the card's base port, or none
};

// The show's machine, made ready: until run(), a front end may schedule keys or a time limit
// on it; during the run its host may act on it.
class Show {
 public:
  // Virtual time unless a clock is given.
  Show(const ShowSetup& setup, pc::Host& host, std::unique_ptr<pc::TimeSource> clock = nullptr);

  pc::Machine& machine() { return machine_; }
  pc::Gf1* card() const { return card_; }  // nil without one
  // The show's main program to its end; every output of the card has reached the host.
  pc::RunResult run();

 private:
  pc::Machine machine_;
  pc::Gf1* card_ = nullptr;
};

inline pc::RunResult RunShow(const ShowSetup& setup, pc::Host& host, std::unique_ptr<pc::TimeSource> clock = nullptr) {
  return Show(setup, host, std::move(clock)).run();
}

}  // namespace host
