// An install as cmake --install makes it, into a prefix of its own: the installed programs,
// run from other folders, find the default show under that prefix (never the build's), and
// the manual pages, completions, menu entry and icons are where the system looks for them.
#if defined(RETRACE_BUILD_DIR) && defined(RETRACE_CMAKE)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/run/run_show.h"
#include "host_tools.h"

namespace {

namespace fs = std::filesystem;

const char* const kPrograms[] = {"retrace", "retrace-record", "retrace-check", "retrace-make", "retrace-loudness"};

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = -1;
    const std::string log = CommandOutput(std::string("'") + RETRACE_CMAKE + "' --install '" + RETRACE_BUILD_DIR + "' --prefix '" +
                                              prefix.path.string() + "' 2>&1",
                                          &status);
    ASSERT_EQ(status, 0) << log;
  }
  // An installed program, run in `folder` with `args`; what it said on standard error.
  std::string Run(const char* program, const fs::path& folder, const std::string& args, int* status) const {
    return CommandOutput("cd '" + folder.string() + "' && '" + (prefix.path / "bin" / program).string() + "' " + args + " 2>&1 >/dev/null",
                         status);
  }
  TempDir prefix;
};

TEST_F(Installed, TheWindowAndTheRecorderFromAnotherFolderPlayTheDefaultShowUnderTheirPrefix) {
  const fs::path show = fs::canonical(prefix.path) / "share/retrace/show";
  struct Case {
    const char* name;
    const char* holds;  // one of the show's files, in any case, or nothing
    const char* options;
    bool defaultShow;
  };
  const Case cases[] = {
      {"an empty folder", nullptr, "", true},
      {"a folder of other files", "notes.txt", "", true},
      {"a folder with a picture of the show's", "E.TGA", "", false},  // found as DOS finds it: still the show
      {"an empty folder, --strict", nullptr, "--strict", false},
  };
  // The window's --check goes as far as the show it chose, and opens no window.
  const std::pair<const char*, const char*> programs[] = {{"retrace-record", "--wav x.wav --seconds 2"}, {"retrace", "--check"}};
  for (const auto& [program, args] : programs)
    for (const Case& c : cases) {
      TempDir folder;
      if (c.holds) std::ofstream(folder / c.holds) << "x";
      int status = -1;
      const std::string said = Run(program, folder.path, std::string(args) + " " + c.options, &status);
      const std::string line =
          std::string(program) + ": the current folder holds none of the show's files: playing the default show, " + show.string() + "\n";
      if (c.defaultShow) {
        EXPECT_EQ(status, 0) << program << ", " << c.name << ": " << said;
        EXPECT_EQ(said.rfind(line, 0), 0u) << program << ", " << c.name << ": " << said;
      } else {  // the folder is the show, and it has no module
        EXPECT_EQ(status, 1) << program << ", " << c.name << ": " << said;
        EXPECT_EQ(said.find("playing the default show"), std::string::npos) << program << ", " << c.name << ": " << said;
        EXPECT_NE(said.find("happo.s3m"), std::string::npos) << program << ", " << c.name << ": " << said;
      }
    }
  // What the recorder recorded there is the default show, as the build's own records it.
  TempDir here, build;
  int status = -1;
  Run("retrace-record", here.path, "--wav x.wav --seconds 2 --quiet", &status);
  ASSERT_EQ(status, 0);
  CommandOutput("cd '" + build.path.string() + "' && '" RETRACE_RECORD "' --dir '" SHOWGEN_SHOW_DIR "' --wav x.wav --seconds 2 --quiet", &status);
  ASSERT_EQ(status, 0);
  EXPECT_GT(fs::file_size(here / "x.wav"), 300'000u);
  EXPECT_EQ(ReadBytes(here / "x.wav"), ReadBytes(build / "x.wav"));
}

TEST_F(Installed, EveryPartIsWhereTheSystemLooks) {
  const fs::path p = prefix.path;
  for (const char* program : kPrograms) {
    EXPECT_EQ(fs::status(p / "bin" / program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << program;
    // The page is the program's own, as it prints it.
    int status = -1;
    const std::string page = CommandOutput("gzip -dc '" + (p / "share/man/man1" / (std::string(program) + ".1.gz")).string() + "'", &status);
    EXPECT_EQ(status, 0) << program;
    EXPECT_EQ(page, CommandOutput((p / "bin" / program).string() + " --manpage")) << program;
    const std::string completion = CommandOutput("cat '" + (p / "share/bash-completion/completions" / program).string() + "'");
    EXPECT_NE(completion.find(std::string(" ") + program + "\n"), std::string::npos) << program;
  }
  for (const char* name : host::kShowFileNames)
    EXPECT_EQ(ReadBytes(p / "share/retrace/show" / name), ReadBytes(fs::path(SHOWGEN_SHOW_DIR) / name)) << name;
  const std::string entry = CommandOutput("cat '" + (p / "share/applications/retrace.desktop").string() + "'");
  EXPECT_NE(entry.find("\nExec=retrace"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=retrace\n"), std::string::npos) << entry;
  // Each icon is a PNG of the size its folder names (its IHDR: width and height, big-endian).
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    const auto png = ReadBytes(p / "share/icons/hicolor" / dir / "apps/retrace.png");
    ASSERT_GT(png.size(), 24u) << dir;
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG") << dir;
    auto word = [&](int at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
    EXPECT_EQ(word(16), size) << dir;
    EXPECT_EQ(word(20), size) << dir;
  }
}

}  // namespace

#endif
