// A small BBS on the fake platform for the session, new-files and transfer
// tests: a node directory (C:\BBS\NODE1, VORUR and the current directory)
// with CONFIG.SL2 and, when asked, BIMODEM.CFG; a data directory with
// NODES.SL2, USER.SL2, FILEDIR.SL2 and the areas' directory files, all built
// from the documented offsets by the fixture builder.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bbsdata/config.h"
#include "bbsdata/user_file.h"
#include "platform/exit.h"
#include "platform/fake_platform.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "terminal/console.h"
#include "terminal/modules.h"
#include "tests/support/test_kit.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante::test {

namespace fx = korvante::fixture;

struct WorldArea {
  fx::AreaLayout area;
  fx::DirectoryLayout directory;
  std::vector<fx::EntryLayout> entries;
  bool writeDirectoryFile = true;
  // Applied to the built directory file before it is written (damage).
  std::function<void(fx::Bytes&)> damage;
};

// Record n of a directory file starts here (header 12 + directory header 256).
inline size_t DirectoryRecordOffset(int n) { return 268 + static_cast<size_t>(n - 1) * 256; }

class BbsWorld {
 public:
  explicit BbsWorld(const std::string& prefix = "korvante-session") : dir_(prefix) {
    root_ = dir_.path();
    for (const char* dir : {"BBS", "BBS/NODE1", "BBS/DATA", "BBS/TEXT", "DOORS"}) {
      std::filesystem::create_directories(root_ + "/" + dir);
    }
    fake = std::make_unique<FaultPlatform>(root_);
    InstallPlatform(fake.get());
    ResetExitHandlers();
    fake->SetCurrentDirectory("C:\\BBS\\NODE1");
    fake->SetEnv("VORUR", "C:\\BBS\\NODE1");
    fake->SetProgramPath("C:\\DOORS\\KORVANTE.EXE");
    fake->SetArguments({"/C"});

    config.systemName = "Test BBS";
    config.dataPath = "C:\\BBS\\DATA\\";
    config.textPath = "C:\\BBS\\TEXT\\";
    config.logFileName = "C:\\BBS\\DATA\\BBS.LOG";
    config.lastCallDate = {92, 3, 5};
    config.ansiGraphics = 0;
    config.logonHour = 12;
    config.logonMinute = 0;
    config.timeLimit = 60;
    config.inactivityTimeout = 5;
    users.resize(1);
    SetClock(12, 0);
  }

  ~BbsWorld() { ResetExitHandlers(); }

  BbsWorld(const BbsWorld&) = delete;
  BbsWorld& operator=(const BbsWorld&) = delete;

  void SetClock(int hour, int minute, int second = 0) {
    fake->SetClock(DosDate{1992, 3, 7},
                   DosTime{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
                           static_cast<uint8_t>(second), 0});
  }

  // Logon `used` minutes before 12:00 with the given limit.
  void SetMinutesLeft(int minutesLeft) {
    config.logonHour = 12;
    config.logonMinute = 0;
    config.timeLimit = static_cast<int16_t>(minutesLeft);
    SetClock(12, 0);
  }

  WorldArea& AddArea(const std::string& name) {
    WorldArea a;
    a.area.name = name;
    a.area.dirFilePath = "C:\\BBS\\DATA\\";
    a.area.description = name + " files";
    a.area.filePath = "C:\\FILES\\" + name + "\\";
    areas.push_back(std::move(a));
    return areas.back();
  }

  // Writes every file of the BBS as the fields stand now.
  void WriteFiles() {
    fx::WriteFileBytes(Host(home + "/CONFIG.SL2"), fx::BuildConfig(config));
    fx::WriteFileBytes(Host("BBS/DATA/NODES.SL2"), fx::BuildNodesFile(config.nodeCount + 1));
    if (writeUserFile) fx::WriteFileBytes(Host("BBS/DATA/USER.SL2"), fx::BuildUserFile(users));
    std::vector<fx::AreaLayout> specs;
    for (const WorldArea& a : areas) specs.push_back(a.area);
    if (writeFileDir) fx::WriteFileBytes(Host("BBS/DATA/FILEDIR.SL2"), fx::BuildFileDir(specs));
    for (const WorldArea& a : areas) {
      if (!a.writeDirectoryFile) continue;
      fx::Bytes bytes = fx::BuildDirectoryFile(a.directory, a.entries);
      if (a.damage) a.damage(bytes);
      fx::WriteFileBytes(Host("BBS/DATA/" + a.area.name + ".SL2"), bytes);
    }
    if (writeBimodemConfig) {
      fx::WriteFileBytes(Host(home + "/BIMODEM.CFG"), fx::BuildBimodemConfig(bimodem));
    }
  }

  // The door's start-up as far as a test of one of its pieces needs it: the
  // files, every module, CONFIG.SL2 and NODES.SL2, USER.SL2 and the caller's
  // record into *caller, the caller's terminal type and the work window.
  void StartPieces(UserRecord& caller) {
    WriteFiles();
    InitModules();
    SetDirectVideo(false);
    SetHomeDirectory("C:\\BBS\\NODE1\\");
    ASSERT_TRUE(LoadBbsFiles());
    ASSERT_TRUE(OpenUserFile());
    ReadUser(caller, 1);
    fake->SetCallerAnsi(Config().ansiGraphics != 0);
    SetWindow(1, 1, 80, 24);
    fake->ClearCallerOutput();
  }

  void WriteTextFile(const std::string& relative, const std::string& text) {
    std::ofstream out(Host(relative), std::ios::binary);
    out << text;
  }

  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
  const std::string& root() const { return root_; }

  std::string ReadHostFile(const std::string& relative) const {
    return ReadFileText(Host(relative));
  }
  // Makes the file's directory first.
  void WriteHostFile(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
    std::ofstream out(Host(relative), std::ios::binary);
    out << bytes;
  }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Host(relative)); }

  // A screen row without its trailing blanks.
  std::string Row(int row) const {
    std::string text = fake->screen().RowText(row);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
  }

  std::string ScreenText() const {
    std::string all;
    for (int r = 1; r <= kScreenRows; ++r) all += Row(r) + "\n";
    return all;
  }
  // The row holding text, 0 when none does.
  int RowOf(const std::string& text) const {
    for (int r = 1; r <= kScreenRows; ++r) {
      if (fake->screen().RowText(r).find(text) != std::string::npos) return r;
    }
    return 0;
  }

  // Files opened by a scripted name fail on command (fake->Script).
  std::unique_ptr<FaultPlatform> fake;
  fx::ConfigLayout config;
  std::vector<fx::UserLayout> users;
  std::vector<WorldArea> areas;
  bool writeUserFile = true;
  bool writeFileDir = true;
  fx::BimodemLayout bimodem;
  bool writeBimodemConfig = false;
  // Where CONFIG.SL2 and BIMODEM.CFG go: the directory VORUR names.
  std::string home = "BBS/NODE1";

 private:
  test::TempDir dir_;
  std::string root_;
};

}  // namespace korvante::test
