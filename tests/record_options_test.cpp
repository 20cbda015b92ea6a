// The recorder's command line, parsed: values, defaults and the refusals.
#include <gtest/gtest.h>

#include "app/record/options.h"

namespace {

using record::ParseCommandLine;

// Hands argument lists straight to ParseCommandLine and checks the two parts of its answer:
// options, which holds the parsed values, and said, which carries the error or the help text. A
// good line must leave said.error empty before its values are compared, and a bad one must put a
// message there. The parser is called in-process, so nothing is recorded.
TEST(RecordOptions, DefaultsAndValues) {
  auto p = ParseCommandLine({});
  ASSERT_EQ(p.said.error, "");
  EXPECT_EQ(p.options.dir, ".");
  EXPECT_EQ(p.options.card, std::optional<std::uint16_t>(0x240));
  EXPECT_FALSE(p.options.seconds || p.options.keyAt || p.options.trace || p.options.frames || p.options.quiet);

  p = ParseCommandLine({"--dir", "show", "--seconds", "12.5", "--key-at", "0", "--card", "0x210", "--trace", "t.jsonl",
                        "--frames", "f", "--wav", "a.wav", "--video", "v.mp4", "--quiet"});
  ASSERT_EQ(p.said.error, "");
  EXPECT_EQ(p.options.dir, "show");
  EXPECT_EQ(p.options.seconds, 12.5);
  EXPECT_EQ(p.options.keyAt, 0.0);
  EXPECT_EQ(p.options.card, std::optional<std::uint16_t>(0x210));
  EXPECT_EQ(p.options.trace, "t.jsonl");
  EXPECT_EQ(p.options.frames, "f");
  EXPECT_EQ(p.options.wav, "a.wav");
  EXPECT_EQ(p.options.video, "v.mp4");
  EXPECT_TRUE(p.options.quiet);

  // The number beside a text is the port it should give, with -1 for a text that must be refused
  // and 0 for the one that must leave the card unset. So "270" is read as hexadecimal without its
  // prefix and gives 0x270.
  for (auto [text, port] : std::vector<std::pair<const char*, int>>{{"0x200", 0x200}, {"270", 0x270}, {"0X26A0", -1}, {"none", 0}}) {
    p = ParseCommandLine({"--card", text});
    if (port < 0) {
      EXPECT_NE(p.said.error, "") << text;
    } else {
      ASSERT_EQ(p.said.error, "") << text;
      EXPECT_EQ(p.options.card, port ? std::optional<std::uint16_t>(port) : std::nullopt) << text;
    }
  }
  EXPECT_EQ(record::PortName(0x240), "0x240");

  // The show as the first argument, and the = forms.
  p = ParseCommandLine({"myshow", "--seconds=3", "--wav=a.wav", "--card=none", "--gain=-3.5", "--video-size=960x720"});
  ASSERT_EQ(p.said.error, "");
  EXPECT_EQ(p.options.show, "myshow");
  EXPECT_EQ(p.options.seconds, 3.0);
  EXPECT_EQ(p.options.wav, "a.wav");
  EXPECT_FALSE(p.options.card);
  EXPECT_EQ(p.options.gain, -3.5);
  EXPECT_EQ(p.options.videoSettings.size.height, 720);
  p = ParseCommandLine({"--help"});
  EXPECT_TRUE(p.said.help);
  EXPECT_NE(p.said.helpText.find("--video-quality"), std::string::npos);
}

TEST(RecordOptions, Refusals) {
  // Each inner list is a whole command line.
  const std::vector<std::vector<std::string>> bad = {
      {"--frobnicate"}, {"a", "b"},        {"--dir"},         {"--dir", ""},         {"--seconds", "-1"},
      {"--seconds", "ten"}, {"--seconds", "nan"}, {"--seconds", "inf"}, {"--seconds", "1e300"}, {"--key-at", "3s"},
      {"--card", "0x245"}, {"--card", "0x280"}, {"--card", "0x1f0"}, {"--card", "zz"},      {"--card", ""},
      {"--trace"}, {"--dir", "x", "y"}, {"--gain", "loud"}, {"--video-size", "640x480"}, {"--video-quality", "1.5"},
      {"--video-format", "avi"}, {"--threads", "0"},
  };
  for (const auto& args : bad) {
    auto p = ParseCommandLine(args);
    EXPECT_NE(p.said.error, "") << args[0] << (args.size() > 1 ? " " + args[1] : "");
    // The message must hold no line break: the run tests count exactly one newline in what the
    // recorder prints for such a line.
    EXPECT_EQ(p.said.error.find('\n'), std::string::npos);
  }
}

}  // namespace
