// Moments of the show as a person names them (seconds, or the start of an order), and where
// the show's orders start, found by running it once in virtual time with nothing mixed.
#pragma once

#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "host/run/run_show.h"
#include "pc/time.h"

namespace view {

struct Mark {
  double seconds = 0;
  int order = -1;  // from 0: the start of that order, whatever the seconds say
  bool operator==(const Mark&) const = default;
};

// Later than any show ends: a moment past it is kept as this, after the end whatever the show.
inline constexpr double kLaterThanAnyShow = 1e6;

// "95", "95.5", "1:35.5" or "o9". Empty, or why the text names no moment.
std::string ParseMark(std::string_view text, Mark& mark);

struct ShowMap {
  std::vector<pc::Time> orderStart;  // by order number; kNever for one never played
  std::vector<pc::Time> pictures;    // each time a still picture comes on, in order
  pc::Time end = 0;                  // when the show ends by itself

  // Nothing for an order the show never plays.
  std::optional<pc::Time> timeOf(const Mark& mark) const;
  // The order playing at t, -1 before the music starts.
  int orderAt(pc::Time t) const;
  // The start of the next order played after t, and of the one before the order at t
  // (its own start when t is well into it, as players go back).
  std::optional<pc::Time> nextOrder(pc::Time t) const;
  pc::Time previousOrder(pc::Time t) const;
  // The next time after t a still picture comes on.
  std::optional<pc::Time> nextPicture(pc::Time t) const;
};

// Where each order's first row falls, and the end, as a run tells them.
class OrderMapper final : public host::RunListener {
 public:
  void record(const pc::TraceRecord& record, pc::Time at) override;
  void ended(const pc::RunResult& result) override { map_.end = result.endTime; }
  const ShowMap& map() const { return map_; }

 private:
  ShowMap map_;
  bool picture_ = false;  // the last frame showed a still picture
};

// One run in virtual time, its sound not mixed: about a tenth of a second. (A front end that
// checks the show first maps it from the check's run: OrderMapper.)
ShowMap MapShow(const host::ShowSetup& setup);

// The first displayed frame at or after t, and its time.
std::uint64_t FrameAtOrAfter(pc::Time t);

}  // namespace view
