#include "host/view/marks.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "demo/demo.h"
#include "pc/host.h"
#include "pc/vga.h"

namespace view {

namespace {

constexpr double kLongestSeconds = 1e6;

std::optional<double> Number(std::string_view text) {
  if (text.empty() || text.size() > 32 || text.front() == '-' || text.front() == '+' || std::isspace(static_cast<unsigned char>(text.front())))
    return std::nullopt;
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

// Listens to nothing; the mapper hears what the show reports.
class Mapper final : public pc::NullHost {
 public:
  explicit Mapper(OrderMapper& mapper) : mapper_(mapper) {}
  void trace(const pc::TraceRecord& record, pc::Time at) override { mapper_.record(record, at); }

 private:
  OrderMapper& mapper_;
};

}  // namespace

std::string ParseMark(std::string_view text, Mark& mark) {
  const std::string given(text);
  if (!text.empty() && (text[0] == 'o' || text[0] == 'O')) {
    auto n = Number(text.substr(1));
    if (!n || *n != std::floor(*n) || *n > 255) return "an order is o and its number from 0 to 255, not " + given;
    mark = {0, static_cast<int>(*n)};
    return "";
  }
  double seconds = 0;
  std::string_view rest = text;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    auto minutes = Number(text.substr(0, colon));
    if (!minutes || *minutes != std::floor(*minutes)) return "a moment is seconds, M:SS or oORDER, not " + given;
    seconds = *minutes * 60;
    rest = text.substr(colon + 1);
  }
  auto s = Number(rest);
  if (!s || (rest.size() != text.size() && *s >= 60) || seconds + *s > kLongestSeconds)
    return "a moment is seconds, M:SS or oORDER, not " + given;
  mark = {seconds + *s, -1};
  return "";
}

std::optional<pc::Time> ShowMap::timeOf(const Mark& mark) const {
  if (mark.order < 0) return pc::secondsToTime(mark.seconds);
  if (static_cast<std::size_t>(mark.order) >= orderStart.size() || orderStart[mark.order] == pc::kNever) return std::nullopt;
  return orderStart[mark.order];
}

int ShowMap::orderAt(pc::Time t) const {
  int at = -1;
  pc::Time latest = 0;
  for (std::size_t n = 0; n < orderStart.size(); ++n)
    if (orderStart[n] != pc::kNever && orderStart[n] <= t && (at < 0 || orderStart[n] >= latest)) {
      at = static_cast<int>(n);
      latest = orderStart[n];
    }
  return at;
}

std::optional<pc::Time> ShowMap::nextOrder(pc::Time t) const {
  std::optional<pc::Time> next;
  for (pc::Time s : orderStart)
    if (s != pc::kNever && s > t && (!next || s < *next)) next = s;
  return next;
}

std::optional<pc::Time> ShowMap::nextPicture(pc::Time t) const {
  auto it = std::upper_bound(pictures.begin(), pictures.end(), t);
  if (it == pictures.end()) return std::nullopt;
  return *it;
}

pc::Time ShowMap::previousOrder(pc::Time t) const {
  // Within a second of an order's start, back to the one before it.
  const pc::Time grace = pc::secondsToTime(1.0);
  const pc::Time from = t > grace ? t - grace : 0;
  pc::Time best = 0;
  for (pc::Time s : orderStart)
    if (s != pc::kNever && s < from && s > best) best = s;
  return best;
}

void OrderMapper::record(const pc::TraceRecord& record, pc::Time at) {
  if (const auto* f = std::get_if<pc::TraceFrame>(&record)) {
    const bool picture = f->mode == StillPicture;
    if (picture && !picture_) map_.pictures.push_back(at);
    picture_ = picture;
    return;
  }
  const auto* row = std::get_if<pc::TraceRow>(&record);
  if (!row) return;
  if (map_.orderStart.size() <= row->order) map_.orderStart.resize(row->order + 1u, pc::kNever);
  pc::Time& start = map_.orderStart[row->order];
  if (start == pc::kNever) start = at;
}

ShowMap MapShow(const host::ShowSetup& setup) {
  OrderMapper orders;
  Mapper mapper(orders);
  orders.ended(host::RunShow(setup, mapper));
  return orders.map();
}

std::uint64_t FrameAtOrAfter(pc::Time t) {
  // Frames start every kDotsPerFrame dots of 25.175 MHz: a first guess, then the exact edge.
  auto n = static_cast<std::uint64_t>(pc::timeToSeconds(t) * pc::Vga::kDotHz / pc::Vga::kDotsPerFrame);
  while (n > 0 && pc::Vga::frameStart(n - 1) >= t) --n;
  while (pc::Vga::frameStart(n) < t) ++n;
  return n;
}

}  // namespace view
