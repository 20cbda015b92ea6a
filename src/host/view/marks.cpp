/*
 * Turns typed moments into times and finds where orders and still pictures fall in a run.
 * ParseMark makes a Mark from text, and ShowMap::timeOf resolves it against tables that
 * OrderMapper fills from trace records; MapShow makes a run for this and returns the tables once
 * it has ended. Starts are indexed by order number, which is not taken to follow time, so the
 * order searches scan them all, while pictures are appended as they come and searched by halves.
 */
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


// Digits with at most one point, and perhaps a power of ten (1e3): no sign, hex, inf or nan.
std::optional<double> Number(std::string_view text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  std::size_t i = 0, digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    if (++i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t from = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    }
    if (i == from) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // strtod also takes signs, hex, inf and nan, so the scan has to settle the form first; the copy
  // gives it the terminating null a string_view may lack.
  const double v = std::strtod(std::string(text).c_str(), nullptr);
  // 1e999 passes the scan but overflows to infinity, and is refused here.
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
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
  const std::string words = "a moment is seconds (95.5), minutes and seconds (1:35.5) or oN, the start of order N, not " + given;
  if (!text.empty() && (text[0] == 'o' || text[0] == 'O')) {
    auto n = Number(text.substr(1));
    if (!n || *n != std::floor(*n) || *n > 255) return words;
    mark = {0, static_cast<int>(*n)};
    return "";
  }
  double seconds = 0;
  std::string_view rest = text;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    auto minutes = Number(text.substr(0, colon));
    if (!minutes || *minutes != std::floor(*minutes)) return words;
    seconds = *minutes * 60;
    rest = text.substr(colon + 1);
  }
  auto s = Number(rest);
  // With a colon the rest is shorter than the text, and its seconds must stay under 60: 1:75 is
  // refused, 1:35.5 gives 60 + 35.5 = 95.5, and a plain 95 passes.
  if (!s || (rest.size() != text.size() && *s >= 60)) return words;
  mark = {std::min(seconds + *s, kLaterThanAnyShow), -1};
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
  // The latest start at or before t wins, and of equal starts the higher order: with starts 0, 40
  // and 20, t = 30 gives order 2.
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
  // With starts at 0, 10 and 20 s, t = 20.5 looks before 19.5 and gives 10, while t = 25 looks
  // before 24 and gives 20.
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
  // Order 5 into an empty table makes six entries, 0 to 4 kNever. The reference below is taken
  // after the resize, which may move them.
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

// Rounding can put the guess off either way, so one loop steps back and the other forward, to the
// smallest n whose start is not before t.
std::uint64_t FrameAtOrAfter(pc::Time t) {
  // Frames start every kDotsPerFrame dots of 25.175 MHz: a first guess, then the exact edge.
  auto n = static_cast<std::uint64_t>(pc::timeToSeconds(t) * pc::Vga::kDotHz / pc::Vga::kDotsPerFrame);
  while (n > 0 && pc::Vga::frameStart(n - 1) >= t) --n;
  while (pc::Vga::frameStart(n) < t) ++n;
  return n;
}

}  // namespace view
