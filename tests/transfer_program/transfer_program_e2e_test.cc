// korvante-transfer as BIMODEM.COM behind the real door, with lrzsz's sz and
// rz as the caller's ZMODEM program, on pipes and on a pseudo-terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/door_process.h"
#include "tests/support/host_bbs.h"
#include "tests/support/param_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transfer_texts.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante {
namespace {

namespace fx = korvante::fixture;
namespace fs = std::filesystem;
using test::DoorOptions;
using test::DoorProcess;
using test::DosPath;

using test::kWaitMs;
constexpr int kPeerMs = 120000;
const char* const kMenu = "B)egin, N)ew, H)elp, Q)uit";
using test::kDownloadPrompt;
using test::kStartDownload;
using test::kStartUpload;

bool HaveLrzsz() { return access("/usr/bin/sz", X_OK) == 0 && access("/usr/bin/rz", X_OK) == 0; }

std::string Bytes(const std::string& path) { return test::ReadFileText(path); }

// The end of the caller's program's messages, for a failure's report.
std::string Tail(const std::string& path) {
  std::string text = Bytes(path);
  return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

std::string AllByteValues() {
  std::string out;
  for (int i = 0; i < 256; ++i) out.push_back(static_cast<char>(i));
  return out;
}

using fx::ListedFileNames;

struct Record {
  char direction;
  char status;
  std::string name;
  uint32_t size;
};

// The result file the program wrote, read at the documented offsets.
std::vector<Record> ResultRecords(const std::string& path) {
  fx::Bytes bytes = fx::ReadFileBytes(path);
  std::vector<Record> records;
  for (size_t at = 0; at + 256 <= bytes.size(); at += 256) {
    std::string name(reinterpret_cast<const char*>(bytes.data() + at + 9), 79);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    records.push_back({static_cast<char>(bytes[at + 8]), static_cast<char>(bytes[at + 88]), name,
                       fx::PeekU32(bytes, at + 245)});
  }
  return records;
}

// Waits for a condition on the host that the door's child brings about
// (a file growing), sleeping between looks.
template <class F>
bool Eventually(F condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    poll(nullptr, 0, 10);
  }
  return true;
}

double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

enum class Line { kPipes, kPty };

// A BBS with a download area FILES and an upload area UPLOADS (holding
// DUP.ZIP); the node runs korvante-transfer as BIMODEM.COM through a small
// wrapper that keeps its exit status and end time.
class TransferProgramBbs {
 public:
  TransferProgramBbs() : dir_("kvtp") {
    root_ = dir_.path();
    test::MakeHostBbsDirs(root_, {"FILES", "UPLOADS", "recv", "send", "outside"});
    config = test::HostBbsConfig(root_);
    config.ansiGraphics = 0;
    config.connectSpeed = 7;
    config.timeLimit = 60;
    user.name = "Zed Caller";
    user.downloadKilobytes = 100;
    user.uploadKilobytes = 200;
    user.downloadCount = 3;
    user.uploadCount = 4;
    bimodem.waitSeconds = 20;
    WriteFile(Path("UPLOADS/DUP.ZIP"), "listed before");
  }

  void WriteFiles() {
    int logon = test::MinuteOfDay();
    config.logonHour = static_cast<uint8_t>(logon / 60);
    config.logonMinute = static_cast<uint8_t>(logon % 60);
    fx::WriteFileBytes(Path("node1/CONFIG.SL2"), fx::BuildConfig(config));
    fx::WriteFileBytes(Path("data/NODES.SL2"), fx::BuildNodesFile(2));
    fx::WriteFileBytes(Path("data/USER.SL2"), fx::BuildUserFile({user}));
    std::vector<fx::AreaLayout> areas;
    for (const char* name : {"FILES", "UPLOADS"}) {
      fx::AreaLayout a;
      a.name = name;
      a.dirFilePath = DosPath(Path("data/"));
      a.description = std::string(name) + " files";
      a.filePath = DosPath(Path(std::string(name) + "/"));
      areas.push_back(a);
      fx::DirectoryLayout header;
      header.description = a.description;
      header.filePath = a.filePath;
      std::vector<fx::EntryLayout> entries;
      if (a.name == "UPLOADS") entries.push_back({"DUP.ZIP", "Listed before", 1, 1, {92, 1, 1}});
      fx::WriteFileBytes(Path("data/" + a.name + ".SL2"), fx::BuildDirectoryFile(header, entries));
    }
    fx::WriteFileBytes(Path("data/FILEDIR.SL2"), fx::BuildFileDir(areas));
    fx::WriteFileBytes(Path("node1/BIMODEM.CFG"), fx::BuildBimodemConfig(bimodem));
    // The wrapper ignores the hang-up itself, so it outlives the line and
    // notes how the program ended.
    const std::string wrapper = Path("node1/BIMODEM.COM");
    WriteFile(wrapper, "#!/bin/sh\ntrap '' HUP\n" + test::BinaryDir() +
                           "/korvante-transfer \"$@\"\ncode=$?\ndate +%s.%N > " +
                           Path("transfer.end") + "\necho $code > " + Path("transfer.exit") +
                           "\nexit $code\n");
    chmod(wrapper.c_str(), 0755);
    fs::remove(Path("transfer.exit"));
    fs::remove(Path("transfer.end"));
  }

  DoorOptions Options(Line line) const {
    DoorOptions o;
    o.args = {"/C"};
    o.cwd = Path("node1");
    o.usePty = line == Line::kPty;
    o.env = {{"VORUR", DosPath(Path("node1"))},
             {"KORVANTE_LOCAL", ""},
             {"KORVANTE_TELNET", "0"},
             {"PATH", "/usr/bin:/bin"}};
    return o;
  }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  uint32_t UserField(size_t offset) const {
    return fx::PeekU32(fx::ReadFileBytes(Path("data/USER.SL2")), 12 + offset);
  }
  int TransferExit() const {
    std::string text = Bytes(Path("transfer.exit"));
    return text.empty() ? -1 : std::stoi(text);
  }
  double TransferEnd() const {
    std::string text = Bytes(Path("transfer.end"));
    return text.empty() ? 0 : std::stod(text);
  }
  std::vector<Record> Results() const { return ResultRecords(Path("node1/KORVANTE.LOG")); }

  fx::ConfigLayout config;
  fx::UserLayout user;
  fx::BimodemLayout bimodem;

 private:
  test::TempDir dir_;
  std::string root_;
};

// The caller at the door: reads the door's output from where it last looked.
class Caller {
 public:
  Caller(TransferProgramBbs& bbs, Line line) : bbs_(bbs) {
    bbs.WriteFiles();
    door = std::make_unique<DoorProcess>(bbs.Options(line));
  }

  bool WaitFor(const std::string& text, int timeoutMs = kWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t at = door->Output().find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (door->OutputEnded()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      door->Pump(static_cast<int>(std::min<long>(left.count(), 200)));
    }
  }
  std::string Since() const { return door->Output().substr(seen_); }

  // From the menu to the program's first prompt, uploads going to UPLOADS.
  void BeginTransfer(bool downloadsOffered = true) {
    ASSERT_TRUE(WaitFor(kMenu)) << door->Output();
    door->Send("B");
    ASSERT_TRUE(WaitFor("Enter Dir Name [? for List]:")) << door->Output();
    door->Send("UPLOADS\r");
    ASSERT_TRUE(WaitFor("ZMODEM transfer: ")) << door->Output();
    if (downloadsOffered) {
      ASSERT_TRUE(WaitFor(kDownloadPrompt)) << door->Output();
    }
  }
  // Names typed at the download prompt, then Enter.
  void Choose(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      door->Send(name + "\r");
      ASSERT_TRUE(WaitFor(kDownloadPrompt)) << door->Output();
    }
    door->Send("\r");
  }
  // The caller's program on the line, to its end.
  std::optional<int> Run(const std::vector<std::string>& argv, const std::string& cwd) {
    pid_t pid = door->StartOnLine(argv, cwd, bbs_.Path("peer.err"));
    return door->WaitOnLine(pid, kPeerMs);
  }
  // Starts the caller's program, kills it once `under_way` holds, and
  // drops the line: the transfer program must notice within a second and
  // end with 100, leaving the one file it was busy with "A".
  template <class F>
  void KillMidTransfer(const std::vector<std::string>& argv, const std::string& cwd, F under_way,
                       char direction) {
    pid_t program = door->StartOnLine(argv, cwd, bbs_.Path("peer.err"));
    ASSERT_TRUE(Eventually(under_way, kWaitMs));
    kill(program, SIGKILL);
    door->WaitOnLine(program, kWaitMs);
    const double hungUp = WallSeconds();
    door->HangUp();
    EXPECT_TRUE(door->WaitExit(kWaitMs).has_value());
    EXPECT_LE(bbs_.TransferEnd() - hungUp, 1.0) << "the lost line noticed within a second";
    EXPECT_EQ(bbs_.TransferExit(), 100);
    std::vector<Record> records = bbs_.Results();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].direction, direction);
    EXPECT_EQ(records[0].status, 'A');
  }
  // After the program: descriptions for the uploads, the pause, the menu, Quit.
  void FinishAtDoor(const std::string& description = "From the test") {
    for (;;) {
      door->Pump(100);
      const std::string rest = Since();
      size_t ask = rest.find("Enter Description for ");
      size_t pause = rest.find("Press [ENTER]:");
      if (ask != std::string::npos && (pause == std::string::npos || ask < pause)) {
        ASSERT_TRUE(WaitFor("Enter Description for "));
        door->Send(description + "\r");
        continue;
      }
      if (pause != std::string::npos) break;
      ASSERT_FALSE(door->OutputEnded()) << door->Output();
    }
    ASSERT_TRUE(WaitFor("Press [ENTER]:"));
    door->Send("\r");
    ASSERT_TRUE(WaitFor(kMenu)) << door->Output();
    door->Send("Q");
    ASSERT_TRUE(WaitFor("Press [ENTER]:")) << door->Output();
    door->Send("\r");
    EXPECT_EQ(door->WaitExit(kWaitMs), 0);
  }

  std::unique_ptr<DoorProcess> door;

 private:
  TransferProgramBbs& bbs_;
  size_t seen_ = 0;
};

class TransferProgramTest : public testing::TestWithParam<Line> {
 protected:
  void SetUp() override {
    if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz (sz, rz) is not installed";
  }
};

const struct Sample {
  const char* name;
  std::string content;
} kSamples[] = {
    {"EMPTY.BIN", ""},
    {"ONE.BIN", "x"},
    {"ALL256.BIN", AllByteValues()},
    {"RANDOM.BIN", RandomBytes(10 << 20, 15)},
};

// Both directions in one call: every sample down and up, byte for byte,
// then logged, credited and listed by the door.
TEST_P(TransferProgramTest, SamplesGoBothWaysByteForByte) {
  TransferProgramBbs bbs;
  std::vector<std::string> uploads = {"-b"};
  for (const Sample& s : kSamples) {
    WriteFile(bbs.Path(std::string("FILES/D") + s.name), s.content);
    WriteFile(bbs.Path(std::string("send/U") + s.name), s.content);
    uploads.push_back(std::string("U") + s.name);
  }
  Caller caller(bbs, GetParam());
  caller.BeginTransfer();
  caller.Choose({"d*.bin"});
  ASSERT_TRUE(caller.WaitFor(kStartDownload)) << caller.door->Output();
  EXPECT_EQ(caller.Run({"rz", "-b"}, bbs.Path("recv")), 0) << Tail(bbs.Path("peer.err"));
  ASSERT_TRUE(caller.WaitFor(kStartUpload)) << caller.door->Output();
  uploads.insert(uploads.begin(), "sz");
  EXPECT_EQ(caller.Run(uploads, bbs.Path("send")), 0) << Tail(bbs.Path("peer.err"));
  caller.FinishAtDoor();
  EXPECT_EQ(bbs.TransferExit(), 0);

  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(Bytes(bbs.Path(std::string("recv/D") + s.name)) == s.content);
    EXPECT_TRUE(Bytes(bbs.Path(std::string("UPLOADS/U") + s.name)) == s.content);
  }
  std::string log = Bytes(bbs.Path("data/BBS.LOG"));
  for (const Sample& s : kSamples) {
    std::string name = s.name;
    EXPECT_NE(log.find(" D/L D" + name), std::string::npos) << log;
    EXPECT_NE(log.find(" U/L U" + name), std::string::npos) << log;
  }
  EXPECT_EQ(bbs.UserField(232), 3u + 4u);  // downloadCount
  EXPECT_EQ(bbs.UserField(224), 4u + 4u);  // uploadCount
  const uint32_t kilobytes = (1 + 1 + 256 + (10u << 20)) / 1024;
  EXPECT_EQ(bbs.UserField(228), 100u + kilobytes);
  EXPECT_EQ(bbs.UserField(220), 200u + kilobytes);
  std::set<std::string> listed = ListedFileNames(bbs.Path("data/UPLOADS.SL2"));
  for (const Sample& s : kSamples) EXPECT_EQ(listed.count(std::string("U") + s.name), 1u) << s.name;
  // Nothing but the uploads and the earlier file is left in the area.
  std::set<std::string> present;
  for (const auto& e : fs::directory_iterator(bbs.Path("UPLOADS")))
    present.insert(e.path().filename());
  EXPECT_EQ(present, (std::set<std::string>{"DUP.ZIP", "UEMPTY.BIN", "UONE.BIN", "UALL256.BIN",
                                            "URANDOM.BIN"}));
}

// Every regular file under dir (relative paths and sizes), for "nothing
// else was written".
std::set<std::string> FilesUnder(const std::string& dir) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      files.insert(fs::relative(e.path(), dir).string() + " " + std::to_string(e.file_size()));
    }
  }
  return files;
}

std::set<std::string> EntriesOf(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// Refused names between good ones: each refused one is skipped alone, the
// good ones after it arrive, a name already in the area keeps its file, and
// nothing is written anywhere else.
TEST_P(TransferProgramTest, RefusedNamesSkipOnlyThemselves) {
  TransferProgramBbs bbs;
  WriteFile(bbs.Path("outside/EVIL.TXT"), "outside");
  for (const char* name :
       {"GOOD1.TXT", ".hidden", "con", "DUP.ZIP", "a long name.text", "GOOD2.TXT"}) {
    WriteFile(bbs.Path(std::string("send/") + name), std::string("content of ") + name);
  }
  Caller caller(bbs, GetParam());
  caller.BeginTransfer();
  caller.Choose({});
  ASSERT_TRUE(caller.WaitFor(kStartUpload)) << caller.door->Output();
  const std::set<std::string> before = FilesUnder(bbs.Path("outside"));
  // With -f the names go as given: a path up and out, an absolute path.
  EXPECT_EQ(
      caller.Run({"sz", "-b", "-f", "GOOD1.TXT", "../outside/EVIL.TXT", bbs.Path("send/GOOD1.TXT"),
                  ".hidden", "con", "DUP.ZIP", "a long name.text", "GOOD2.TXT"},
                 bbs.Path("send")),
      0)
      << Tail(bbs.Path("peer.err"));
  caller.FinishAtDoor();
  EXPECT_EQ(bbs.TransferExit(), 0);
  EXPECT_NE(caller.door->Output().find("DUP.ZIP already exists..."), std::string::npos);
  // Refused names whole, with their extensions, and as refused.
  for (const char* shown : {"EVIL.TXT", "GOOD1.TXT", "_HIDDEN", "CON"}) {
    EXPECT_NE(caller.door->Output().find(std::string(shown) +
                                         " was refused: its name cannot be stored here."),
              std::string::npos)
        << shown << "\n"
        << caller.door->Output();
  }

  EXPECT_EQ(EntriesOf(bbs.Path("UPLOADS")),
            (std::set<std::string>{"DUP.ZIP", "GOOD1.TXT", "A_LONG_N.TEX", "GOOD2.TXT"}));
  EXPECT_EQ(Bytes(bbs.Path("UPLOADS/GOOD1.TXT")), "content of GOOD1.TXT");
  EXPECT_EQ(Bytes(bbs.Path("UPLOADS/GOOD2.TXT")), "content of GOOD2.TXT");
  EXPECT_EQ(Bytes(bbs.Path("UPLOADS/A_LONG_N.TEX")), "content of a long name.text");
  EXPECT_EQ(Bytes(bbs.Path("UPLOADS/DUP.ZIP")), "listed before");
  EXPECT_EQ(FilesUnder(bbs.Path("outside")), before);
  EXPECT_EQ(Bytes(bbs.Path("outside/EVIL.TXT")), "outside");

  std::string statuses;
  for (const Record& r : bbs.Results()) {
    EXPECT_EQ(r.direction, 'R');
    // Refused or stored, a record names a file of the upload area only.
    EXPECT_EQ(r.name.rfind(DosPath(bbs.Path("UPLOADS/")), 0), 0u) << r.name;
    EXPECT_EQ(r.name.find_first_of("/", DosPath(bbs.Path("UPLOADS/")).size()), std::string::npos)
        << r.name;
    statuses.push_back(r.status == ' ' ? '_' : r.status);
  }
  // GOOD1, EVIL, the absolute path, .hidden, con, DUP.ZIP, the long name, GOOD2.
  EXPECT_EQ(statuses, "_AAAAD__");
  EXPECT_EQ(ListedFileNames(bbs.Path("data/UPLOADS.SL2")),
            (std::set<std::string>{"DUP.ZIP", "GOOD1.TXT", "A_LONG_N.TEX", "GOOD2.TXT"}));
}

// The caller's program dies in the middle and the line drops: the file is
// "A", the program ends with 100, nothing is credited and no part of the
// file is in the area. The same caller then takes it up where it stopped.
TEST_P(TransferProgramTest, KilledDownloadIsAbortedThenResumed) {
  TransferProgramBbs bbs;
  const std::string content = RandomBytes(40 << 20, 7);
  WriteFile(bbs.Path("FILES/DBIG.BIN"), content);
  {
    Caller caller(bbs, GetParam());
    caller.BeginTransfer();
    caller.Choose({"dbig.bin"});
    ASSERT_TRUE(caller.WaitFor(kStartDownload)) << caller.door->Output();
    caller.KillMidTransfer(
        {"rz", "-b"}, bbs.Path("recv"),
        [&] {
          std::error_code ec;
          return fs::file_size(bbs.Path("recv/DBIG.BIN"), ec) > (1u << 20) && !ec;
        },
        'S');
  }
  EXPECT_EQ(bbs.UserField(232), 3u);  // downloadCount unchanged
  EXPECT_EQ(Bytes(bbs.Path("data/BBS.LOG")).find("D/L"), std::string::npos);
  const uintmax_t partial = fs::file_size(bbs.Path("recv/DBIG.BIN"));
  ASSERT_LT(partial, content.size());

  Caller again(bbs, GetParam());
  again.BeginTransfer();
  again.Choose({"DBIG.BIN"});
  ASSERT_TRUE(again.WaitFor(kStartDownload)) << again.door->Output();
  EXPECT_EQ(again.Run({"rz", "-b", "-r"}, bbs.Path("recv")), 0) << Tail(bbs.Path("peer.err"));
  ASSERT_TRUE(again.WaitFor(kStartUpload)) << again.door->Output();
  again.door->Send("\r");
  again.FinishAtDoor();
  EXPECT_EQ(bbs.TransferExit(), 0);
  EXPECT_TRUE(Bytes(bbs.Path("recv/DBIG.BIN")) == content);
  EXPECT_EQ(bbs.UserField(232), 4u);
  EXPECT_NE(Bytes(bbs.Path("data/BBS.LOG")).find("D/L DBIG.BIN"), std::string::npos);
}

// The caller cancels a download (the cancel sequence, Ctrl-X five times or
// more): the file is "A", the transfer goes on to the uploads and ends
// normally.
TEST_P(TransferProgramTest, CancelledDownloadGoesOnToTheUploads) {
  TransferProgramBbs bbs;
  WriteFile(bbs.Path("FILES/DBIG.BIN"), RandomBytes(40 << 20, 3));
  WriteFile(bbs.Path("send/AFTER.TXT"), "after");
  Caller caller(bbs, GetParam());
  caller.BeginTransfer();
  caller.Choose({"DBIG.BIN"});
  ASSERT_TRUE(caller.WaitFor(kStartDownload)) << caller.door->Output();
  pid_t rz = caller.door->StartOnLine({"rz", "-b"}, bbs.Path("recv"), bbs.Path("peer.err"));
  ASSERT_TRUE(Eventually(
      [&] {
        std::error_code ec;
        return fs::file_size(bbs.Path("recv/DBIG.BIN"), ec) > (1u << 20) && !ec;
      },
      kWaitMs));
  // The caller's program gone, the caller types Ctrl-X until it stops, as
  // at a terminal.
  kill(rz, SIGKILL);
  caller.door->WaitOnLine(rz, kWaitMs);
  caller.door->Send(std::string(10, '\x18') + std::string(10, '\b'));
  ASSERT_TRUE(caller.WaitFor(kStartUpload)) << caller.door->Output().substr(0, 2000);
  EXPECT_EQ(caller.Run({"sz", "-b", "AFTER.TXT"}, bbs.Path("send")), 0)
      << Tail(bbs.Path("peer.err"));
  caller.FinishAtDoor();
  EXPECT_EQ(bbs.TransferExit(), 0);
  std::string statuses;
  for (const Record& r : bbs.Results()) statuses += std::string(1, r.direction) + r.status;
  EXPECT_EQ(statuses, "SAR ");
  EXPECT_EQ(Bytes(bbs.Path("UPLOADS/AFTER.TXT")), "after");
  EXPECT_EQ(bbs.UserField(232), 3u);  // the cancelled download is not credited
}

TEST_P(TransferProgramTest, KilledUploadIsKeptApartThenResumed) {
  TransferProgramBbs bbs;
  const std::string content = RandomBytes(40 << 20, 9);
  WriteFile(bbs.Path("send/UBIG.BIN"), content);
  auto staged = [&] {
    for (const auto& e : fs::directory_iterator(bbs.Path("UPLOADS"))) {
      std::error_code ec;
      if (e.path().filename().string().rfind(".korvante-staging-", 0) == 0 &&
          fs::file_size(e.path() / "UBIG.BIN", ec) > (1u << 20) && !ec) {
        return true;
      }
    }
    return false;
  };
  {
    Caller caller(bbs, GetParam());
    caller.BeginTransfer();
    caller.Choose({});
    ASSERT_TRUE(caller.WaitFor(kStartUpload)) << caller.door->Output();
    caller.KillMidTransfer({"sz", "-b", "UBIG.BIN"}, bbs.Path("send"), staged, 'R');
  }
  std::vector<Record> records = bbs.Results();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, DosPath(bbs.Path("UPLOADS/UBIG.BIN")));
  // In the area only what was there, and the abort path; the part received
  // is kept there, apart for this caller (user 1).
  EXPECT_EQ(EntriesOf(bbs.Path("UPLOADS")), (std::set<std::string>{"DUP.ZIP", "ABORT"}));
  ASSERT_EQ(EntriesOf(bbs.Path("UPLOADS/ABORT")), (std::set<std::string>{"U1"}));
  ASSERT_EQ(EntriesOf(bbs.Path("UPLOADS/ABORT/U1")).size(), 1u);
  const std::string kept =
      bbs.Path("UPLOADS/ABORT/U1/") + *EntriesOf(bbs.Path("UPLOADS/ABORT/U1")).begin();
  const std::string part = Bytes(kept);
  ASSERT_GT(part.size(), 0u);
  EXPECT_TRUE(content.compare(0, part.size(), part) == 0);
  EXPECT_EQ(bbs.UserField(224), 4u);  // uploadCount unchanged

  Caller again(bbs, GetParam());
  again.BeginTransfer();
  again.Choose({});
  ASSERT_TRUE(again.WaitFor(kStartUpload)) << again.door->Output();
  EXPECT_EQ(again.Run({"sz", "-b", "UBIG.BIN"}, bbs.Path("send")), 0) << Tail(bbs.Path("peer.err"));
  again.FinishAtDoor();
  EXPECT_EQ(bbs.TransferExit(), 0);
  EXPECT_TRUE(Bytes(bbs.Path("UPLOADS/UBIG.BIN")) == content);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(bbs.UserField(224), 5u);
  EXPECT_EQ(ListedFileNames(bbs.Path("data/UPLOADS.SL2")),
            (std::set<std::string>{"DUP.ZIP", "UBIG.BIN"}));
}

// A caller who starts nothing: the program stops the caller's side (cancel
// bytes and a ZFIN header) and ends with 103 within the wait time and a
// second, at the download and at the upload.
TEST_P(TransferProgramTest, CallerWhoNeverStartsEndsWithinTheWaitTime) {
  for (bool download : {true, false}) {
    SCOPED_TRACE(download ? "download" : "upload");
    TransferProgramBbs bbs;
    bbs.bimodem.waitSeconds = 3;
    WriteFile(bbs.Path("FILES/ONE.BIN"), "1");
    Caller caller(bbs, GetParam());
    caller.BeginTransfer();
    caller.Choose(download ? std::vector<std::string>{"ONE.BIN"} : std::vector<std::string>{});
    ASSERT_TRUE(caller.WaitFor(download ? kStartDownload : kStartUpload)) << caller.door->Output();
    const double started = WallSeconds();
    ASSERT_TRUE(caller.WaitFor("Transfer aborted.  3 seconds elapsed without a connection..."))
        << caller.door->Output();
    EXPECT_EQ(bbs.TransferExit(), 103);
    EXPECT_LE(bbs.TransferEnd() - started, 3.0 + 1.0);
    EXPECT_GE(bbs.TransferEnd() - started, 3.0 - 0.2);
    const std::string& out = caller.door->Output();
    EXPECT_NE(out.find("\x18\x18\x18\x18\x18"), std::string::npos);
    EXPECT_NE(out.find("**\x18"
                       "B08"),
              std::string::npos)
        << "a hex ZFIN";
    caller.FinishAtDoor();
    if (download) {
      std::vector<Record> records = bbs.Results();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].status, 'A');
    }
  }
}

// The minutes of /T are a hard limit, shorter here than the wait time: the
// program ends when they are used up, with 0.
TEST(TransferProgramLimitTest, MinutesOfTheCommandTailEndTheTransfer) {
  if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz (sz, rz) is not installed";
  TransferProgramBbs bbs;
  bbs.config.timeLimit = 2;  // the door passes one minute less
  bbs.bimodem.waitSeconds = 300;
  Caller caller(bbs, Line::kPipes);
  caller.BeginTransfer(false);
  const double started = WallSeconds();
  ASSERT_TRUE(caller.WaitFor(" left.")) << caller.door->Output();
  const std::string shown = caller.door->Output();
  if (shown.find("ZMODEM transfer: 1 minute left.") == std::string::npos) {
    // The door's minute turned between writing the call and starting.
    ASSERT_NE(shown.find("ZMODEM transfer: 0 minutes left."), std::string::npos) << shown;
    ASSERT_TRUE(caller.WaitFor("No time is left for a transfer.")) << shown;
    GTEST_SKIP() << "the minute turned at the start";
  }
  ASSERT_TRUE(caller.WaitFor(kDownloadPrompt)) << caller.door->Output();
  caller.door->Send("\r");
  ASSERT_TRUE(caller.WaitFor(kStartUpload)) << caller.door->Output();
  ASSERT_TRUE(caller.WaitFor("Your time is up.", 75000)) << caller.door->Output();
  ASSERT_TRUE(Eventually([&] { return bbs.TransferExit() >= 0; }, kWaitMs));
  EXPECT_EQ(bbs.TransferExit(), 0);
  EXPECT_GE(bbs.TransferEnd() - started, 60.0 - 1.0);
  EXPECT_LE(bbs.TransferEnd() - started, 60.0 + 2.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferProgramTest, testing::Values(Line::kPipes, Line::kPty),
                         [](const testing::TestParamInfo<Line>& info) {
                           return std::string(info.param == Line::kPty ? "Pty" : "Pipes");
                         });

}  // namespace
}  // namespace korvante
