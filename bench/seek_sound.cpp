// The sound after a seek against an unbroken run's, past the resampler and the level stage:
// the card's output of a whole run (the card's sound after a seek is that of an unbroken
// run, which the tests hold to), through one sound path from the start, and through a path
// made anew at a moment, as a front end makes one after a seek; also through a path fed the
// card's sound of a stretch before the moment first (warmed), its output before the moment
// dropped. The warmed path starts where the resampler's phase is the unbroken run's (a whole
// number of its steps after the card's last change of rate), so output frames line up.
//
//   seek_sound SHOW_DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <vector>

#include "host/audio/audio.h"
#include "host/run/run_show.h"

namespace {

struct RateChange {
  std::size_t at;  // card frames before it
  double hz;
};

class CardTape final : public pc::NullHost {
 public:
  bool listens() const override { return true; }
  void soundRate(double hz) override { rates.push_back({samples.size() / 2, hz}); }
  void sound(const std::int16_t* s, std::size_t n) override { samples.insert(samples.end(), s, s + 2 * n); }
  std::vector<RateChange> rates;
  std::vector<std::int16_t> samples;
};

// The card's frames from `from` on through a new path, in the card's 256-frame chunks; and
// how many frames it had put out at each change of rate.
std::vector<std::int16_t> Path(const CardTape& tape, std::size_t from, bool levelled, std::vector<std::uint64_t>* atChanges = nullptr) {
  std::vector<std::int16_t> out;
  const auto gain = levelled ? std::optional<double>(host::audio::kDefaultGainDb) : std::nullopt;
  host::audio::SoundPath path(host::audio::kOutputRate, 0, [&](const std::int16_t* s, std::size_t n) { out.insert(out.end(), s, s + 2 * n); }, gain);
  std::size_t r = 0;
  while (r + 1 < tape.rates.size() && tape.rates[r + 1].at <= from) ++r;
  path.rate(tape.rates[r++].hz);
  const std::size_t total = tape.samples.size() / 2;
  for (std::size_t at = from; at < total;) {
    std::size_t end = std::min(total, at + 256);
    if (r < tape.rates.size()) end = std::min(end, tape.rates[r].at);
    path.frames(&tape.samples[2 * at], end - at);
    at = end;
    if (r < tape.rates.size() && tape.rates[r].at == at) {
      path.rate(tape.rates[r++].hz);
      path.frames(tape.samples.data(), 0);  // the old rate's last frames come out
      if (atChanges) atChanges->push_back(path.emitted() + (levelled ? host::audio::LevelStage::kLookahead : 0));
    }
  }
  path.finish();
  return out;
}

struct Difference {
  int most = 0;
  std::size_t samples = 0;
  double lastSeconds = 0;
};

// 10 s of `part` from its frame `skip` against `whole` from its frame `at`.
Difference Compare(const std::vector<std::int16_t>& whole, std::size_t at, const std::vector<std::int16_t>& part, std::size_t skip) {
  Difference d;
  for (std::size_t k = 0; k < 2 * 10 * host::audio::kOutputRate && 2 * skip + k < part.size() && 2 * at + k < whole.size(); ++k) {
    const int e = std::abs(part[2 * skip + k] - whole[2 * at + k]);
    if (e == 0) continue;
    d.most = std::max(d.most, e);
    ++d.samples;
    d.lastSeconds = static_cast<double>(k / 2) / host::audio::kOutputRate;
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seek_sound SHOW_DIR\n");
    return 2;
  }
  CardTape tape;
  host::RunShow(host::ShowSetup(argv[1]), tape);
  if (tape.rates.size() < 2) {
    std::fprintf(stderr, "seek_sound: the card never took the show's rate\n");
    return 1;
  }
  // The show's rate: the change before the longest stretch.
  std::size_t change = 1;
  for (std::size_t r = 1; r + 1 < tape.rates.size(); ++r)
    if (tape.rates[r + 1].at - tape.rates[r].at > tape.rates[change + 1].at - tape.rates[change].at) change = r;
  const RateChange rate = tape.rates[change];
  const auto in = static_cast<long>(rate.hz), out = static_cast<long>(host::audio::kOutputRate);
  if (static_cast<double>(in) != rate.hz) {
    std::fprintf(stderr, "seek_sound: the card's rate %.3f Hz is not a whole number\n", rate.hz);
    return 1;
  }
  const long g = std::gcd(in, out);
  const std::size_t stepIn = static_cast<std::size_t>(in / g), stepOut = static_cast<std::size_t>(out / g);
  std::printf("the card at %ld Hz from its frame %zu: the resampler's phase repeats every %zu frames in, %zu out\n", in, rate.at, stepIn, stepOut);
  for (bool levelled : {false, true}) {
    std::vector<std::uint64_t> changes;
    const std::vector<std::int16_t> whole = Path(tape, 0, levelled, &changes);
    const std::uint64_t base = changes[change - 1];  // out frames at the change
    std::printf("%s (%llu frames out at the change):\n", levelled ? "after the level stage" : "after the resampler alone", static_cast<unsigned long long>(base));
    for (double seconds : {30.0, 61.3, 95.0}) {
      // The moment on the phase's grid, so that its first frame has an output frame of its own.
      const std::size_t steps = static_cast<std::size_t>(seconds * rate.hz) / stepIn;
      const std::size_t target = rate.at + steps * stepIn, targetOut = base + steps * stepOut;
      const Difference fresh = Compare(whole, targetOut, Path(tape, target, levelled), 0);
      std::printf("  at %.1f s, a new path: at most %d apart, %zu of 10 s differ, the last %.3f s after\n", seconds, fresh.most,
                  fresh.samples, fresh.lastSeconds);
      for (double warm : {0.05, 0.2, 0.5, 1.0}) {
        const std::size_t back = static_cast<std::size_t>(warm * rate.hz) / stepIn + 1;
        const Difference d = Compare(whole, targetOut, Path(tape, target - back * stepIn, levelled), back * stepOut);
        std::printf("  at %.1f s, warmed %.2f s before: at most %d apart, %zu of 10 s differ, the last %.3f s after\n", seconds, warm,
                    d.most, d.samples, d.lastSeconds);
      }
    }
  }
  return 0;
}
