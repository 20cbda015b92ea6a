// The default show's whole output, pinned: the CRC-32 of the recorder's trace and of its WAV
// for the whole show, and of a few of its frames, in golden/default-show.txt. A change that
// claims "output identical" is checked here. One that changes the output on purpose writes
// the new figures with
//
//   RETRACE_UPDATE_GOLDEN=1 build/tests/retrace_tests --gtest_filter='Golden.*'
//
// and the difference shows in review.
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

  if (std::getenv("RETRACE_UPDATE_GOLDEN")) {
    std::ofstream out(kGolden);
    out << "# The default show's output as CRC-32s: see tests/record_golden_test.cpp.\n";
    for (const auto& [what, crc] : got) out << what << ' ' << crc << '\n';
    ASSERT_TRUE(out.flush()) << kGolden;
    GTEST_SKIP() << "wrote " << kGolden;
  }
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
