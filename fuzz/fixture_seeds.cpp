// Seeds from the tests' own fixture writers: small modules that reach each part of the
// player, pictures at the edges of the loader's shape, and whole shows made of them, in
// the framing show_fuzz reads; and modules of other formats for the import.
//
//   fixture_seeds OUT   writes OUT/module, OUT/picture, OUT/show and OUT/import
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_fixtures.h"
#include "host/import/import.h"
#include "module_songs.h"
#include "player_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using playertest::Event;
using playertest::Song;

void Put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  fixture::WriteFile(dir / name, bytes);
}

// Every command the row parser and the later ticks know, on a playing note.
Song EveryCommand() {
  const int commands[][2] = {{1, 3},    {3, 0x10}, {4, 0x0F}, {4, 0xF0}, {4, 0x3F}, {5, 0x20}, {5, 0xE3},
                             {5, 0xF2}, {6, 0x20}, {6, 0xF1}, {15, 2},  {17, 0x83}, {17, 0xF1}, {17, 0x60},
                             {19, 0x8C}, {20, 40},  {20, 0},   {7, 0},   {2, 0}};
  std::map<int, std::vector<Event>> rows;
  int r = 0;
  for (const auto& c : commands) {
    rows[r].push_back(Event{0, 0x40 + r % 12, 1 + r % 2, r % 3 ? 40 : -1, c[0], c[1]});
    rows[r + 1].push_back(Event{1, 254});
    r += 3;
  }
  Song m = playertest::OnePattern(rows);
  m.instruments[1].flags = 1;
  m.instruments[1].loopBegin = 100;
  m.instruments[1].loopEnd = 900;
  m.orders = {0, 0, 255};
  return m;
}

// A show at a fast pace, about 0.63 s an order, that strikes every instrument the director
// watches: each effect and the show's own end within ten seconds.
Song FastShow() {
  Song m;
  for (int i = 0; i < 10; ++i) m.instruments.push_back(playertest::Sample(1500, 48));
  std::map<int, std::vector<Event>> rows;
  const int watched[] = {1, 3, 4, 7, 10};
  for (int n = 0; n < 5; ++n) rows[4 + 12 * n].push_back(Event{static_cast<std::uint8_t>(n), 0x40 + n, watched[n]});
  rows[60].push_back(Event{5, 254});
  m.patterns.push_back(playertest::PackRows(rows));
  m.speed = 1;
  m.tempo = 255;
  m.orders = std::vector<std::uint8_t>(16, 0);
  m.orders.push_back(255);
  return m;
}

// The loader's forms: pan marker, mono, an instrument without data, an absent pattern, a
// sample of length 0, one longer than its data, and a count word shorter than its pattern.
std::vector<std::pair<std::string, Song>> LoaderForms() {
  std::vector<std::pair<std::string, Song>> out;
  Song pan = playertest::OnePattern({{0, {Event{0, 0x30, 1}}}});
  pan.panMarker = 252;
  for (int c = 0; c < 32; ++c) pan.pan[c] = static_cast<std::uint8_t>(c % 2 ? 0x2F : 0x20);
  out.emplace_back("pan-marker", pan);
  Song mono = pan;
  mono.masterVolume = 0x10;
  out.emplace_back("mono", mono);
  Song gaps = playertest::OnePattern({{0, {Event{0, 0x30, 2}, Event{1, 0x32, 3}}}}, 3);
  gaps.instruments[0].kind = 0;
  gaps.instruments[1].data.clear();
  gaps.instruments[2].length = 70000;
  gaps.patterns.insert(gaps.patterns.begin(), std::nullopt);
  gaps.orders = {1, 0, 254, 1, 255};
  gaps.patternLength[1] = 6;
  out.emplace_back("gaps", gaps);
  return out;
}

Bytes Framed(std::uint8_t key, const std::vector<const Bytes*>& files) {
  Bytes out{key};
  for (const Bytes* f : files) {
    if (!f) break;  // what is left out is absent, and so is everything after it
    auto n = static_cast<std::uint32_t>(f->size());
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(n >> 8 * b));
    out.insert(out.end(), f->begin(), f->end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fixture_seeds OUT\n");
    return 2;
  }
  const fs::path out = argv[1];

  std::vector<std::pair<std::string, Bytes>> modules = {{"busy", playertest::BusySong().bytes()},
                                                        {"every-command", EveryCommand().bytes()}};
  for (auto& [name, song] : LoaderForms()) modules.emplace_back(name, song.bytes());
  for (const auto& [name, bytes] : modules) Put(out / "module", name + ".s3m", bytes);

  // Other formats for the import, as their trackers write them.
  const modwriter::Song small = modwriter::BusySong(4, 2, 3, 300), wide = modwriter::BusySong(12, 1, 2, 200);
  Put(out / "import", "small.mod", modwriter::WriteMod(small));
  Put(out / "import", "wide.mod", modwriter::WriteMod(wide));
  Put(out / "import", "small.xm", modwriter::WriteXm(small));
  modwriter::Song longRows = small;
  longRows.rows = 80;
  longRows.instruments[0].volume.points = {{0, 64}, {8, 20}, {30, 0}};
  longRows.instruments[0].fadeout = 512;
  Put(out / "import", "long-rows.xm", modwriter::WriteXm(longRows));
  Put(out / "import", "small.it", modwriter::WriteIt(modwriter::BusySong(4, 2, 3, 300, true)));
  // The player's own seeds of songs with the extension the import writes.
  for (const auto& [name, bytes] : {std::pair{"long-rows-xm", modwriter::WriteXm(longRows)},
                                    std::pair{"small-it", modwriter::WriteIt(modwriter::BusySong(4, 2, 3, 300, true))}})
    Put(out / "module", std::string(name) + ".s3m", host::import::ImportModule(bytes.data(), bytes.size()).s3m);

  std::vector<Bytes> pictures;
  for (int n = 1; n <= 4; ++n) pictures.push_back(fixture::NumberedPicture(n));
  for (int n = 0; n < 4; ++n) Put(out / "picture", "numbered-" + std::to_string(n + 1) + ".tga", pictures[n]);
  Bytes longer = pictures[0];
  longer.resize(longer.size() + 100, 0x5A);
  Put(out / "picture", "longer.tga", longer);
  Bytes shorter(pictures[1].begin(), pictures[1].end() - 1);
  Put(out / "picture", "one-byte-short.tga", shorter);

  const Bytes& busy = modules[0].second;
  const Bytes fast = FastShow().bytes();
  Put(out / "show", "fast-to-its-end", Framed(0xFF, {&fast, &pictures[0], &pictures[1], &pictures[2], &pictures[3]}));
  Put(out / "show", "fast-key-in-the-smear", Framed(0x80, {&fast, &pictures[0], &pictures[1], &pictures[2], &pictures[3]}));
  Put(out / "show", "busy", Framed(0x40, {&busy, &pictures[0], &pictures[1], &pictures[2], &pictures[3]}));
  Put(out / "show", "every-command-key-early", Framed(0x00, {&modules[1].second, &pictures[0], &pictures[1], &pictures[2], &pictures[3]}));
  Bytes notModule = busy;
  notModule[44] = 'X';
  Put(out / "show", "foreign-module", Framed(0xC0, {&notModule, &pictures[0], &pictures[1], &pictures[2], &pictures[3]}));
  Put(out / "show", "short-picture", Framed(0x80, {&busy, &pictures[0], &shorter, &pictures[2], &pictures[3]}));
  Put(out / "show", "pictures-missing", Framed(0x80, {&busy, &pictures[0], nullptr}));
  return 0;
}
