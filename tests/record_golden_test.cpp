// The default show's whole output, pinned: the CRC-32 of the recorder's trace and of its WAV
// for the whole show, and of a few of its frames, in golden/default-show.txt. A change that
// claims "output identical" is checked here. One that changes the output on purpose writes
// the new figures with
//
//   RETRACE_UPDATE_GOLDEN=1 build/tests/retrace_tests --gtest_filter='Golden.*'
//
// and the difference shows in review. Beside the checksums, golden/default-show-trace.txt
// keeps a thinned trace (every row, every 70th frame callback and draw), so that a change
// is named by the first event it moves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demo_fixtures.h"
#include "host/trace/trace.h"

#ifdef RETRACE_RECORD

namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(RETRACE_SOURCE_DIR) / "tests" / "golden" / "default-show.txt";
const fs::path kGoldenTrace = fs::path(RETRACE_SOURCE_DIR) / "tests" / "golden" / "default-show-trace.txt";
constexpr int kEveryNth = 70;

std::vector<std::string> Lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The trace's rows, and its frame callbacks and draws thinned to every kEveryNth of each.
std::vector<std::string> Thinned(const std::vector<std::string>& trace) {
  std::vector<std::string> kept;
  std::map<std::string, int> seen;
  for (const std::string& line : trace) {
    const bool row = line.starts_with(R"({"ev":"row")");
    for (const char* kind : {R"({"ev":"frame")", R"({"ev":"draw")"})
      if (line.starts_with(kind) && seen[kind]++ % kEveryNth == 0) kept.push_back(line);
    if (row) kept.push_back(line);
  }
  return kept;
}

std::string CrcOfFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.empty()) return "missing";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", host::Crc32(bytes.data(), bytes.size()));
  return hex;
}

int Record(const std::string& args) {
  const std::string command = std::string(RETRACE_RECORD) + " --dir " + SHOWGEN_SHOW_DIR + " --quiet " + args + " >/dev/null";
  return std::system(command.c_str());
}

TEST(Golden, TheDefaultShowsOutputIsAsPinned) {
  fixture::ScratchDir dir;
  ASSERT_EQ(Record("--trace " + (dir / "trace.jsonl").string() + " --wav " + (dir / "show.wav").string()), 0);
  // The frames of the opening: the zoom, in its picture's colours.
  ASSERT_EQ(Record("--seconds 2 --frames " + (dir / "frames").string()), 0);
  std::map<std::string, std::string> got;
  got["trace"] = CrcOfFile(dir / "trace.jsonl");
  got["wav"] = CrcOfFile(dir / "show.wav");
  for (const char* frame : {"frame-000020.png", "frame-000070.png", "frame-000139.png"})
    got[frame] = CrcOfFile(dir / "frames" / frame);

  const std::vector<std::string> thinned = Thinned(Lines(dir / "trace.jsonl"));
  ASSERT_GT(thinned.size(), 1000u);

  if (std::getenv("RETRACE_UPDATE_GOLDEN")) {
    std::ofstream out(kGolden);
    out << "# The default show's output as CRC-32s: see tests/record_golden_test.cpp.\n";
    for (const auto& [what, crc] : got) out << what << ' ' << crc << '\n';
    ASSERT_TRUE(out.flush()) << kGolden;
    std::ofstream trace(kGoldenTrace);
    for (const std::string& line : thinned) trace << line << '\n';
    ASSERT_TRUE(trace.flush()) << kGoldenTrace;
    GTEST_SKIP() << "wrote " << kGolden << " and " << kGoldenTrace;
  }
  const std::vector<std::string> pinnedTrace = Lines(kGoldenTrace);
  ASSERT_FALSE(pinnedTrace.empty()) << kGoldenTrace;
  std::size_t first = 0;
  while (first < thinned.size() && first < pinnedTrace.size() && thinned[first] == pinnedTrace[first]) ++first;
  if (first < thinned.size() || first < pinnedTrace.size())
    ADD_FAILURE() << "the thinned trace differs first at its line " << first + 1 << "\n  pinned: "
                  << (first < pinnedTrace.size() ? pinnedTrace[first] : "(its end)") << "\n  now:    "
                  << (first < thinned.size() ? thinned[first] : "(its end)");
  std::map<std::string, std::string> pinned;
  std::ifstream in(kGolden);
  ASSERT_TRUE(in) << kGolden;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string what, crc;
    words >> what >> crc;
    pinned[what] = crc;
  }
  EXPECT_EQ(got, pinned) << "the output changed; if on purpose, regenerate " << kGolden;
}

}  // namespace

#endif  // RETRACE_RECORD
