#include "instruments.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "synth.h"

namespace showgen {
namespace {

// Rates that are multiples of 8363 play the drums at their own speed on C-4.
constexpr double DrumRate = 16726;
constexpr double SnareRate = 25089;
constexpr double MetalRate = 33452;
// Tonal samples hold whole cycles of C-4 (or C-5) at these rates, so loops close exactly.
constexpr double ToneRate = 33488;  // 128 samples per cycle of C-4
constexpr double LeadRate = 16744;  // 64 samples per cycle of C-4

std::vector<double> render(double sampleRate, double seconds, const std::function<double(double)>& at) {
  std::vector<double> out(size_t(std::lround(sampleRate * seconds)));
  for (size_t i = 0; i < out.size(); ++i) out[i] = at(double(i) / sampleRate);
  return out;
}

double attack(double t, double seconds) { return std::min(1.0, t / seconds); }

Sample oneShot(const char* name, const char* fileName, std::vector<double> signal, int32_t baseRate,
               uint8_t volume) {
  Sample s;
  s.name = name;
  s.fileName = fileName;
  s.data = toUnsigned8(signal);
  s.baseRate = baseRate;
  s.volume = volume;
  return s;
}

// A sample whose signal repeats exactly from loopBegin - 4 on: a player that counts loop
// points from the block's lead-in plays the same loop four bytes earlier.
Sample looped(const char* name, const char* fileName, std::vector<double> signal, size_t loopBegin,
              int32_t baseRate, uint8_t volume) {
  Sample s = oneShot(name, fileName, std::move(signal), baseRate, volume);
  s.loops = true;
  s.loopBegin = uint32_t(loopBegin);
  s.loopEnd = uint32_t(s.data.size());
  return s;
}

// Six detuned square waves, the classic source of electronic cymbals.
double metal(double t, double scale) {
  static constexpr double Frequencies[] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
  double sum = 0;
  for (double f : Frequencies) sum += std::sin(2 * Pi * f * scale * t) >= 0 ? 1.0 : -1.0;
  return sum / 6;
}

Sample makeCrash() {
  Rng rng(0xC4A5);
  Biquad high = Biquad::highPass(3200, 0.7, SnareRate), high2 = Biquad::highPass(3200, 0.7, SnareRate);
  Biquad body = Biquad::bandPass(1400, 0.9, SnareRate);
  auto s = render(SnareRate, 1.3, [&](double t) {
    const double n = rng.bipolar();
    const double bright = high2(high(0.6 * n + 0.5 * metal(t, 3.1)));
    const double env = attack(t, 0.001) * (decay(t, 0.42) + 1.2 * decay(t, 0.03));
    return env * bright + 0.5 * decay(t, 0.15) * body(n);
  });
  return oneShot("crash", "crash.raw", s, int32_t(SnareRate), 40);
}

Sample makeKick() {
  Rng rng(0x0B0D);
  Biquad clickFilter = Biquad::lowPass(3000, 0.7, DrumRate);
  double phase = 0;
  auto s = render(DrumRate, 0.42, [&](double t) {
    const double f = 47 + 110 * decay(t, 0.035) + 260 * decay(t, 0.005);
    phase += f / DrumRate;
    const double body = std::sin(2 * Pi * phase) * attack(t, 0.0015) * decay(t, 0.2);
    const double click = clickFilter(rng.bipolar()) * decay(t, 0.004) * 0.6;
    return std::tanh(1.8 * (body + click));
  });
  return oneShot("kick", "kick.raw", s, int32_t(DrumRate), 64);
}

Sample makeClap() {
  Rng rng(0xC1A9);
  Biquad band = Biquad::bandPass(1250, 0.9, SnareRate), high = Biquad::highPass(700, 0.7, SnareRate);
  static constexpr double Bursts[] = {0.0, 0.010, 0.021, 0.030};
  auto s = render(SnareRate, 0.32, [&](double t) {
    double env = 0;
    for (double b : Bursts)
      if (t >= b) env = std::max(env, decay(t - b, 0.005));
    if (t >= Bursts[3]) env = std::max(env, 0.7 * decay(t - Bursts[3], 0.085));
    const double n = rng.bipolar();
    return env * (band(n) * 1.5 + 0.4 * high(n));
  });
  return oneShot("clap", "clap.raw", s, int32_t(SnareRate), 44);
}

Sample makeHat(bool open) {
  Rng rng(open ? 0x09E7 : 0xC105);
  Biquad a = Biquad::highPass(7000, 0.7, MetalRate), b = Biquad::highPass(7000, 0.7, MetalRate);
  Biquad sheen = Biquad::bandPass(10500, 1.2, MetalRate);
  auto s = render(MetalRate, open ? 0.3 : 0.08, [&](double t) {
    const double src = 0.8 * metal(t, 4.0) + 0.5 * rng.bipolar();
    const double env = open ? attack(t, 0.003) * (decay(t, 0.09) + 0.5 * decay(t, 0.012))
                            : attack(t, 0.0005) * decay(t, 0.016);
    return env * (b(a(src)) + 0.4 * sheen(src));
  });
  return open ? oneShot("open hat", "openhat.raw", s, int32_t(MetalRate), 30)
              : oneShot("closed hat", "hat.raw", s, int32_t(MetalRate), 24);
}

Sample makeSnare() {
  Rng rng(0x5A4E);
  Biquad high = Biquad::highPass(1300, 0.7, SnareRate), snap = Biquad::bandPass(4200, 1.0, SnareRate);
  auto s = render(SnareRate, 0.28, [&](double t) {
    const double tone = 0.7 * std::sin(2 * Pi * 188 * t) * decay(t, 0.045) +
                        0.35 * std::sin(2 * Pi * 332 * t) * decay(t, 0.03);
    const double n = rng.bipolar();
    const double noise = (high(n) + 0.6 * snap(n)) * decay(t, 0.07);
    return std::tanh(1.4 * attack(t, 0.0008) * (tone + 0.9 * noise));
  });
  return oneShot("snare", "snare.raw", s, int32_t(SnareRate), 48);
}

Sample makeTom() {
  Rng rng(0x7031);
  Biquad clickFilter = Biquad::lowPass(2500, 0.7, DrumRate);
  double phase = 0;
  auto s = render(DrumRate, 0.5, [&](double t) {
    const double f = 120 + 70 * decay(t, 0.06);
    phase += f / DrumRate;
    const double body = (std::sin(2 * Pi * phase) + 0.25 * std::sin(4 * Pi * phase)) * decay(t, 0.2);
    const double click = clickFilter(rng.bipolar()) * decay(t, 0.008) * 0.5;
    return std::tanh(1.5 * attack(t, 0.001) * (body + click));
  });
  return oneShot("tom", "tom.raw", s, int32_t(DrumRate), 48);
}

// A warm, plucked bass: bright on the attack, settling on a round, steady cycle that loops.
// A saw through a low-pass that closes after the pluck: its second and third harmonics at
// about -6 and -10 dB, so the bass carries on small speakers too.
Sample makeBass() {
  constexpr int Period = 128, SteadyCycles = 20, LoopBegin = 24 * Period, Length = 26 * Period;
  std::vector<double> s(Length);
  for (int i = 0; i < Length; ++i) {
    const double t = std::min(i, SteadyCycles * Period) / ToneRate;
    const double cutoff = 7 + 30 * decay(t, 0.03);
    const double punch = 1 + 0.3 * decay(t, 0.015);
    s[i] = punch * harmonics(double(i % Period) / Period, 60, [&](int h) {
      const double shape = 1.0 / h + (h == 1 ? 0.3 : 0.0);
      return shape / (1 + std::pow(h / cutoff, 3));
    });
  }
  return looped("bass", "bass.raw", s, LoopBegin, baseRateFor(ToneRate, ToneRate / Period), 48);
}

// Three detuned saws and a quiet octave that drift against each other over one long loop,
// after a slow swell.
Sample makePad() {
  constexpr int Period = 128, Cycles = 160, Loop = Cycles * Period;
  constexpr int Swell = PadSustainOffset * 256;
  static constexpr double Layers[][2] = {{Cycles - 1, 1.0}, {Cycles, 1.0}, {Cycles + 1, 1.0}, {2 * Cycles + 1, 0.3}};
  std::vector<double> s(Swell + Loop);
  for (int i = 0; i < int(s.size()); ++i) {
    double v = 0;
    for (const auto& [cycles, gain] : Layers)
      v += gain * harmonics(std::fmod(i * cycles / Loop, 1.0), 24, [](int h) { return 1.0 / h / (1 + (h / 8.0) * (h / 8.0)); });
    s[i] = v * smoothStep(double(i) / (Swell - 64));
  }
  return looped("pad", "pad.raw", s, Swell, baseRateFor(ToneRate, ToneRate / Period), 20);
}

// A pulse and a saw a hair apart: a singing lead with a slow shimmer, its pulse width
// swaying over the loop. The attack, before the loop, is brighter and scoops up into the
// pitch, so a note speaks before it sings.
Sample makeLead() {
  constexpr int Period = 64, Cycles = 256, Loop = Cycles * Period, Attack = 1024, Scoop = Attack - 64;
  std::vector<double> s(Attack + Loop);
  for (int i = 0; i < int(s.size()); ++i) {
    const double early = i < Scoop ? 1 - double(i) / Scoop : 0;  // 1 at the start, 0 from the scoop's end on
    const double phase = double(i) / Period - 0.4 * early * early * early;
    const double width = 0.4 + 0.1 * std::sin(2 * Pi * i / Loop);
    const double bright = 1 + 3 * early * early;
    const double pulse = harmonics(std::fmod(phase + 4.0, 1.0), 16, [&](int h) {
      return std::sin(Pi * h * width) / h * std::min(1.0, bright / (1 + h / 6.0));
    });
    const double saw = harmonics(std::fmod(i * (Cycles + 1.0) / Loop, 1.0), 12, [](int h) { return 0.8 / h; });
    s[i] = (pulse + saw) * smoothStep(double(i) / 48);
  }
  return looped("lead", "lead.raw", s, Attack, baseRateFor(LeadRate, LeadRate / Period), 36);
}

Sample makePluck() {
  constexpr double Pitch = 2 * MiddleC;
  auto s = render(ToneRate, 0.6, [&](double t) {
    const double phase = std::fmod(Pitch * t, 1.0);
    return attack(t, 0.002) * decay(t, 0.22) *
           harmonics(phase, 14, [&](int h) { return decay(t, 0.45 / (1 + 0.5 * h)) / h; });
  });
  return oneShot("pluck", "pluck.raw", s, baseRateFor(ToneRate, Pitch), 28);
}

Sample makeBell() {
  constexpr double Rate = 20930, Pitch = 2 * MiddleC;
  struct Partial {
    double ratio, gain, seconds;
  };
  static constexpr Partial Partials[] = {{1.0, 1.0, 0.9},  {1.003, 0.5, 0.9},  {2.0, 0.35, 0.5},
                                         {3.0, 0.12, 0.3}, {4.16, 0.22, 0.22}, {5.43, 0.1, 0.14}};
  auto s = render(Rate, 1.5, [&](double t) {
    double v = 0;
    for (const auto& p : Partials) v += p.gain * decay(t, p.seconds) * std::sin(2 * Pi * Pitch * p.ratio * t);
    return attack(t, 0.002) * v;
  });
  return oneShot("bell", "bell.raw", s, baseRateFor(Rate, Pitch), 32);
}

// Root, fifth and octave of a bright saw, choked quickly: fits any root.
Sample makeStab() {
  constexpr double Pitch = MiddleC;
  static constexpr double Ratios[] = {1.0, 1.004, 1.4983, 2.0, 2.006};
  auto s = render(ToneRate, 0.45, [&](double t) {
    const double cutoff = 4 + 22 * decay(t, 0.05);
    double v = 0;
    for (double r : Ratios)
      v += harmonics(std::fmod(Pitch * r * t, 1.0), 20, [&](int h) { return 1.0 / h / (1 + std::pow(h / cutoff, 2)); });
    return attack(t, 0.001) * decay(t, 0.12) * v;
  });
  return oneShot("stab", "stab.raw", s, baseRateFor(ToneRate, Pitch), 40);
}

// Band-limited noise that loops without a seam: it is filtered round the loop twice and the
// second pass kept. Pitch slides sweep it up.
Sample makeRiser() {
  constexpr int Loop = 16384;
  Rng rng(0x415E);
  std::vector<double> noise(Loop);
  for (double& n : noise) n = rng.bipolar();
  Biquad band = Biquad::bandPass(1800, 1.4, DrumRate), air = Biquad::highPass(5000, 0.7, DrumRate);
  std::vector<double> s(Loop + 4);
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < Loop; ++i) {
      const double v = band(noise[i]) + 0.15 * air(noise[i]);
      if (pass == 1) s[i] = v;
    }
  for (int i = 0; i < 4; ++i) s[Loop + i] = s[i];
  return looped("riser", "riser.raw", s, 4, int32_t(DrumRate), 30);
}

}  // namespace

std::vector<Sample> makeInstruments() {
  std::vector<Sample> all(InstrumentCount);
  all[Crash - 1] = makeCrash();
  all[Kick - 1] = makeKick();
  all[Clap - 1] = makeClap();
  all[OpenHat - 1] = makeHat(true);
  all[Bass - 1] = makeBass();
  all[Snare - 1] = makeSnare();
  all[Tom - 1] = makeTom();
  all[ClosedHat - 1] = makeHat(false);
  all[Pad - 1] = makePad();
  all[Stab - 1] = makeStab();
  all[Lead - 1] = makeLead();
  all[Pluck - 1] = makePluck();
  all[Bell - 1] = makeBell();
  all[Riser - 1] = makeRiser();
  return all;
}

}  // namespace showgen
