// Modules cut short or damaged, and files that are no module's file: each named so, with what
// is missing, by the walk of its headers and by every program alike, before it is read whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/files/input_file.h"
#include "host/files/module_file.h"
#include "host/import/import.h"
#include "host_tools.h"
#include "module_writers.h"

namespace {

namespace fs = std::filesystem;
using modwriter::Cell;
using modwriter::Song;

// Nine instruments of 2,000 frames each, each struck once.
Song NineSamples() {
  Song song;
  // Two orders, one for each of the two patterns filled below.
  song.orders = {0, 1};
  for (int i = 0; i < 9; ++i) {
    modwriter::Instrument ins;
    // The values run from -25600 to 25400, and since 37 is odd they take 256 different levels
    // before repeating.
    for (int k = 0; k < 2000; ++k) ins.sample.data.push_back(static_cast<std::int16_t>((k * 37 % 256 - 128) * 200));
    song.instruments.push_back(ins);
  }
  for (int p = 0; p < 2; ++p)
    for (int r = 0; r < 9; ++r) song.at(p, r * 4, 0) = Cell{49, r + 1, -1, -1, 0};
  return song;
}

// Works on its own copy, so one whole module can be cut several ways.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> b, std::size_t keep) {
  b.resize(keep);
  return b;
}

void Write(const fs::path& p, const std::vector<std::uint8_t>& b) {
  // The temporary stream closes at the end of the statement, so the file is complete when a
  // program opens it.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Damaged {
  const char* name;
  std::vector<std::uint8_t> bytes;
  // Compared as a prefix of the reported damage, so a case can stop before a size it does not pin
  // down.
  const char* says;  // the whole of what is wrong, "" for a whole module
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Damaged.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Damaged& d, std::ostream* os) { *os << d.name; }

std::vector<Damaged> Cases() {
  const Song song = NineSamples();
  const auto mod = modwriter::WriteMod(song), xm = modwriter::WriteXm(song), it = modwriter::WriteIt(song);
  // Each format's sample data ends the file: 2,000 bytes a sample, 8-bit.
  std::vector<std::uint8_t> wrongTable = it;  // the second sample's place in the table, moved into its first's data
  // The IT header takes 0xC0 bytes, then come the two orders and an end marker, so the table
  // starts at 0xC3. Its entries are four bytes each, which puts the second at table + 4.
  const std::size_t table = 0xC0 + song.orders.size() + 1;
  const std::uint32_t second = wrongTable[table + 4] | wrongTable[table + 5] << 8 | wrongTable[table + 6] << 16;
  // Only the low byte is rewritten. Adding 7 modulo 256 always changes it, so the entry cannot
  // still point at the real header.
  wrongTable[table + 4] = static_cast<std::uint8_t>(second + 7);
  // The whole MOD is 1084 + 2 * 1024 + 9 * 2000 = 21,132 bytes. Cut to 14,632 it keeps 11,500 of
  // sample data: five whole samples, 1,500 bytes of the sixth and nothing of the last three. The
  // XM case loses two instruments of 2,303 bytes and 1,000 bytes of the seventh's data. The total
  // asked for is 19,064, not the 23,641 of the whole file, as headers that are gone cannot say
  // what data they describe.
  return {
      {"ModWhole", mod, ""},
      {"XmWhole", xm, ""},
      {"ItWhole", it, ""},
      {"ModSamplesCut", Cut(mod, mod.size() - 3 * 2000 - 500),
       "cut short: 3 of 9 samples have no data and 1 has only part of its data (the file has 14,632 bytes, its headers ask for "
       "21,132)"},
      {"ModPatternsCut", Cut(mod, 1084 + 1500),
       "cut short: 1 of 2 patterns has only part of its data and 9 of 9 samples have no data (the file has 2,584 bytes, its "
       "headers ask for 21,132)"},
      {"XmInstrumentsCut", Cut(xm, xm.size() - 2 * (2000 + 263 + 40) - 1000),
       "cut short: 2 of 9 instruments have no header and 1 sample has only part of its data (the file has 18,035 bytes, its "
       "headers ask for 19,064)"},
      {"ItSamplesCut", Cut(it, it.size() - 3 * 2000 - 1),
       "cut short: 3 of 9 samples have no data and 1 has only part of its data (the file has "},
      {"ItHeaderCut", Cut(it, 0xC0 + 2), "cut short: its headers end past the file (the file has 194 bytes, its headers ask for "},
      {"ItTableWrong", wrongTable, "damaged: sample 2's header is not where the file's table says"},
  };
}

class DamagedModule : public testing::TestWithParam<Damaged> {};

TEST_P(DamagedModule, IsNamedWithWhatIsMissingAndNeverConverted) {
  const Damaged& d = GetParam();
  // Walks the headers only; the converter is called separately below and must agree with it.
  const host::ModuleLayout layout = host::InspectModule(d.bytes.data(), d.bytes.size());
  ASSERT_TRUE(layout.kind);
  EXPECT_TRUE(layout.checked);
  // A whole module must both show no damage and convert.
  if (*d.says == 0) {
    EXPECT_EQ(layout.damage, "");
    EXPECT_NO_THROW(host::import::ImportModule(d.bytes.data(), d.bytes.size()));
    return;
  }
  EXPECT_EQ(layout.damage.rfind(d.says, 0), 0u) << layout.damage;
  try {
    host::import::ImportModule(d.bytes.data(), d.bytes.size());
    ADD_FAILURE() << "converted";
  } catch (const host::import::ModuleRefused& e) {
    // The refusal must carry the very text of the inspection, so both ways report one wording.
    EXPECT_EQ(std::string(e.what()), layout.damage);
  }
}

// The name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores and each must be unique.
INSTANTIATE_TEST_SUITE_P(Modules, DamagedModule, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Damaged>& param) { return std::string(param.param.name); });

// An IT sample that says it decodes to far more than the file could account for: refused
// before it is decoded.
TEST(ImportBound, AModuleThatWouldExpandFarBeyondItsSizeIsRefusedBeforeDecoding) {
  Song song = NineSamples();
  song.instruments.resize(1);
  std::vector<std::uint8_t> b = modwriter::WriteIt(song);
  const std::size_t header = b[0xC0 + 3] | b[0xC0 + 4] << 8 | b[0xC0 + 5] << 16;  // the one sample's, after 3 orders
  // Makes sure the offset leads to a sample header before bytes are patched relative to it.
  ASSERT_TRUE(b[header] == 'I' && b[header + 1] == 'M' && b[header + 2] == 'P' && b[header + 3] == 'S');
  const std::uint32_t frames = 32u << 20;  // 1,024 blocks of 32,768 frames, each block an empty one
  // Marks the sample as compressed in its IT flags; its length then goes to 0x30, least
  // significant byte first.
  b[header + 0x12] |= 8;
  for (int i = 0; i < 4; ++i) b[header + 0x30 + i] = static_cast<std::uint8_t>(frames >> (8 * i));
  const std::size_t data = b[header + 0x48] | b[header + 0x49] << 8 | b[header + 0x4A] << 16;
  // Cuts the real data off first, so that the next resize fills the whole data area with zeros.
  // Each two-byte zero is the length of an empty block, and 1,024 of them are 2,048 bytes claiming
  // 33,554,432 frames.
  b.resize(data);
  b.resize(data + 2 * 1024, 0);
  // The headers count as undamaged, so the refusal below can only come from the limit on size.
  EXPECT_EQ(host::InspectModule(b.data(), b.size()).damage, "");
  EXPECT_EQ(host::InspectModule(b.data(), b.size()).sampleBytes, frames);
  try {
    host::import::ImportModule(b.data(), b.size());
    ADD_FAILURE() << "converted";
  } catch (const host::import::ModuleRefused& e) {
    EXPECT_EQ(std::string(e.what()).rfind("too large to convert: it would take 32.1 MB, more than the 16.0 MB allowed for a file of ", 0), 0u)
        << e.what();
  }
  // Within the bound, the same sample converts.
  for (int i = 0; i < 4; ++i) b[header + 0x30 + i] = static_cast<std::uint8_t>((1u << 20) >> (8 * i));
  // 1 << 20 frames are 32 blocks of 32,768, so 64 zero bytes are enough.
  b.resize(data + 2 * 32, 0);
  EXPECT_NO_THROW(host::import::ImportModule(b.data(), b.size()));
}

// What a file is and how large it is are known before a byte is read.
TEST(OddFiles, OnlyARegularFileWithinItsKindsSizeIsRead) {
  TempDir tmp;
  // Opening a pipe for reading normally waits for a writer, and this one has none, so a reader
  // that opened it without looking first would hang.
  ASSERT_EQ(::mkfifo((tmp / "pipe.mod").c_str(), 0600), 0);
  fs::create_directory(tmp / "folder.mod");
  {
    const int fd = ::open((tmp / "huge.xm").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // off_t{3} makes the shift 64 bits wide where off_t is; 3 << 30 does not fit an int.
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);  // sparse: nothing written
    ::close(fd);
  }
  struct Case {
    fs::path path;
    const char* reason;
  };
  const Case cases[] = {
      {tmp / "pipe.mod", "a named pipe, not a file"},
      {"/dev/zero", "a device, not a file"},
      {tmp / "folder.mod", "Is a directory"},
      {tmp / "huge.xm", "3.0 GB (3,221,225,472 bytes), far larger than any module (at most 128.0 MB is read)"},
      {tmp / "missing.mod", "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes;
    // ReadInput returns a problem on failure and nothing on success. On failure the buffer must
    // still be empty.
    const auto problem = host::ReadInput(c.path, bytes);
    ASSERT_TRUE(problem) << c.path;
    EXPECT_EQ(problem->reason, c.reason);
    EXPECT_TRUE(bytes.empty()) << c.path;
  }
  // Its first bytes only are within any limit.
  std::vector<std::uint8_t> head;
  // With a limit of 96 bytes the file's full size no longer matters, and the same file that was
  // refused above gives its head.
  EXPECT_FALSE(host::ReadInput(tmp / "huge.xm", head, 96));
  EXPECT_EQ(head.size(), 96u);
}

struct Program {
  const char* name;
  std::string command;  // with IN for the file, OUT for what it would write
};

std::vector<Program> Programs() {
  return {
#ifdef RETRACE_WINDOW
      {"retrace", std::string(RETRACE_WINDOW) + " --no-sound IN"},
#endif
#ifdef RETRACE_RECORD
      {"retrace-record", std::string(RETRACE_RECORD) + " IN --wav OUT"},
#endif
#ifdef RETRACE_CHECK
      {"retrace-check", std::string(RETRACE_CHECK) + " IN"},
#endif
#ifdef RETRACE_MAKE
      {"retrace-make", std::string(RETRACE_MAKE) + " module IN OUT"},
#endif
  };
}

std::string RunProgram(const Program& p, const fs::path& in, const fs::path& out, int* status) {
  std::string command = p.command;
  command.replace(command.find("IN"), 2, in.string());
  // A command without OUT is left as it is.
  if (const auto at = command.find("OUT"); at != std::string::npos) command.replace(at, 3, out.string());
  // A program that waits on a pipe is ended, and fails the test by its status.
  return CommandOutput("DISPLAY= timeout 60 " + command + " 2>&1 </dev/null", status);
}

TEST(DamagedFiles, EveryProgramRefusesOneAlikeWithStatusOneAndWritesNothing) {
  ASSERT_FALSE(Programs().empty());
  TempDir tmp;
  const Song song = NineSamples();
  const auto mod = modwriter::WriteMod(song), xm = modwriter::WriteXm(song);
  Write(tmp / "cut.mod", Cut(mod, mod.size() - 3 * 2000 - 500));
  // The ninth instrument takes 2,303 bytes, so cutting 2,500 removes it whole, header included,
  // and 197 bytes of the eighth's data.
  Write(tmp / "cut.xm", Cut(xm, xm.size() - 2000 - 500));
  {
    const int fd = ::open((tmp / "huge.xm").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
    ::close(fd);
  }
  struct Case {
    const char* file;
    const char* says;
  };
  const Case cases[] = {
      {"cut.mod", ": a MOD module, cut short: 3 of 9 samples have no data and 1 has only part of its data (the file has 14,632 bytes"},
      {"cut.xm", ": an XM module, cut short: 1 of 9 instruments has no header and 1 sample has only part of its data"},
      {"huge.xm", ": 3.0 GB (3,221,225,472 bytes), far larger than any module"},
  };
  for (const Case& c : cases)
    for (const Program& p : Programs()) {
      int status = -1;
      const std::string said = RunProgram(p, tmp / c.file, tmp / "out", &status);
      // A damaged or oversized module gives 1; the pipes and devices in the next test give 2.
      EXPECT_EQ(status, 1) << p.name << " " << c.file << "\n" << said;
      EXPECT_NE(said.find(std::string(p.name) + ": " + (tmp / c.file).string() + c.says), std::string::npos) << p.name << "\n" << said;
      EXPECT_NE(said.find("nothing converts it as it is"), std::string::npos) << p.name << "\n" << said;
      // The advice to convert the file with retrace-make would lead nowhere here, so it must not
      // appear.
      EXPECT_EQ(said.find("retrace-make module makes one"), std::string::npos) << p.name << "\n" << said;
      EXPECT_FALSE(fs::exists(tmp / "out")) << p.name;
    }
}

TEST(OddFiles, EveryProgramRefusesAPipeADeviceAndAFolderAlike) {
  ASSERT_FALSE(Programs().empty());
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "pipe.mod").c_str(), 0600), 0);
  struct Case {
    fs::path file;
    const char* kind;
  };
  const Case cases[] = {{tmp / "pipe.mod", "a named pipe"}, {"/dev/zero", "a device"}};
  for (const Case& c : cases)
    for (const Program& p : Programs()) {
      int status = -1;
      const std::string said = RunProgram(p, c.file, tmp / "out", &status);
      EXPECT_EQ(status, 2) << p.name << " " << c.file << "\n" << said;
      // The message is checked only up to "not a", so the programs may name differently what they
      // wanted instead.
      EXPECT_NE(said.find(std::string(p.name) + ": " + c.file.string() + ": " + c.kind + ", not a"), std::string::npos) << p.name << "\n" << said;
      EXPECT_FALSE(fs::exists(tmp / "out")) << p.name;
    }
#ifdef RETRACE_MAKE
  int status = -1;
  // The folder is tried with the module command alone, as retrace-record below takes a folder for
  // a show.
  fs::create_directory(tmp / "folder.mod");
  const std::string said = CommandOutput(std::string(RETRACE_MAKE) + " module " + (tmp / "folder.mod").string() + " " +
                                             (tmp / "out.s3m").string() + " 2>&1",
                                         &status);
  EXPECT_EQ(status, 2) << said;
  EXPECT_NE(said.find("folder.mod: Is a directory"), std::string::npos) << said;
#endif
#ifdef RETRACE_RECORD
  // A show's own file that is a pipe: the show's DOS refuses it as a folder, never waits on it.
  fs::create_directory(tmp / "show");
  ASSERT_EQ(::mkfifo((tmp / "show" / "happo.s3m").c_str(), 0600), 0);
  const std::string recorded =
      CommandOutput("timeout 60 " + std::string(RETRACE_RECORD) + " " + (tmp / "show").string() + " --wav " + (tmp / "out.wav").string() + " 2>&1",
                    &status);
  // Status 1 also shows that the program ended by itself, since timeout would have given 124.
  EXPECT_EQ(status, 1) << recorded;
  EXPECT_NE(recorded.find("happo.s3m: cannot be read (a named pipe, not a file)"), std::string::npos) << recorded;
#endif
}

}  // namespace
