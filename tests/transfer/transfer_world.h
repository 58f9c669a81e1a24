// A node of a small BBS on the fake platform for the transfer tests: the
// home directory C:\BBS\NODE1 (VORUR and the current directory), the data
// directory C:\BBS\DATA with USER.SL2, FILEDIR.SL2 and the areas' directory
// files, each area's files under C:\FILES\<name>, and BIMODEM.CFG. Every
// file is built from the documented offsets by the fixture builder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/record_file.h"
#include "bbsdata/resident.h"
#include "bbsdata/user_file.h"
#include "platform/exit.h"
#include "platform/fake_platform.h"
#include "platform/multitasker.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "terminal/console.h"
#include "terminal/menu.h"
#include "terminal/modules.h"
#include "tests/support/test_kit.h"
#include "tools/fixture/bbs_builder.h"
#include "transfer/result_file.h"
#include "transfer/run_state.h"

namespace korvante::transfer_test {

namespace fx = korvante::fixture;
namespace fs = std::filesystem;

struct Area {
  fx::AreaLayout area;
  fx::DirectoryLayout directory;
  std::vector<fx::EntryLayout> entries;
  bool writeDirectoryFile = true;
};

class TransferWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    ASSERT_FALSE(root_.empty());
    for (const char* dir : {"BBS/NODE1", "BBS/DATA", "FILES", "DOORS"}) {
      fs::create_directories(Host(dir));
    }
    fake = std::make_unique<test::FaultPlatform>(root_);
    InstallPlatform(fake.get());
    ResetExitHandlers();
    fake->SetCurrentDirectory("C:\\BBS\\NODE1");
    fake->SetEnv("VORUR", "C:\\BBS\\NODE1");
    fake->SetArguments({"/C"});
    fake->SetClock(DosDate{1992, 3, 7}, DosTime{12, 0, 0, 0});

    config.systemName = "Test BBS";
    config.dataPath = "C:\\BBS\\DATA\\";
    config.textPath = "C:\\BBS\\DATA\\";
    config.logFileName = "C:\\BBS\\DATA\\BBS.LOG";
    config.ansiGraphics = 0;
    config.logonHour = 12;
    config.logonMinute = 0;
    config.timeLimit = 30;
    config.inactivityTimeout = 0;
    users.resize(1);
    users[0].name = "John Smith";
  }

  void TearDown() override {
    FreeFileAreas();
    ResetExitHandlers();
    fake.reset();
  }

  Area& AddArea(const std::string& name, const std::string& filePath = "") {
    Area a;
    a.area.name = name;
    a.area.dirFilePath = "C:\\BBS\\DATA\\";
    a.area.description = name + " files";
    a.area.filePath = filePath.empty() ? "C:\\FILES\\" + name + "\\" : filePath;
    a.directory.description = a.area.description;
    a.directory.filePath = a.area.filePath;
    areas.push_back(a);
    if (filePath.empty()) fs::create_directories(Host("FILES/" + name));
    return areas.back();
  }

  void WriteFiles() {
    fx::WriteFileBytes(Host(home + "/CONFIG.SL2"), fx::BuildConfig(config));
    fx::WriteFileBytes(Host("BBS/DATA/NODES.SL2"), fx::BuildNodesFile(config.nodeCount + 1));
    fx::WriteFileBytes(Host("BBS/DATA/USER.SL2"), fx::BuildUserFile(users));
    std::vector<fx::AreaLayout> specs;
    for (const Area& a : areas) specs.push_back(a.area);
    fx::WriteFileBytes(Host("BBS/DATA/FILEDIR.SL2"), fx::BuildFileDir(specs));
    for (const Area& a : areas) {
      if (!a.writeDirectoryFile) continue;
      fx::WriteFileBytes(Host("BBS/DATA/" + a.area.name + ".SL2"),
                         fx::BuildDirectoryFile(a.directory, a.entries));
    }
    if (writeBimodemConfig) {
      fx::WriteFileBytes(Host(home + "/BIMODEM.CFG"), fx::BuildBimodemConfig(bimodem));
    }
  }

  // The door's start-up, as far as the transfer needs it: modules, the home
  // directory, CONFIG.SL2, USER.SL2 and the caller's record, the work window.
  void Start() {
    WriteFiles();
    InitModules();
    // The session's ShutDown, installed at start-up, gives the window back
    // its 25 rows; the transfer's ends reach it through the exit path.
    InstallExitHandler([] { SetWindow(1, 1, 80, 25); });
    SetDirectVideo(false);
    std::optional<std::string> vorur = fake->GetEnv("VORUR");
    SetHomeDirectory(vorur && !vorur->empty() ? WithBackslash(*vorur) : std::string());
    ASSERT_TRUE(LoadBbsFiles());
    ASSERT_TRUE(OpenUserFile());
    CurrentRun() = RunState{};  // each test is a run of its own
    ReadUser(CurrentRun().caller, Config().currentUserNumber);
    SetWindow(1, 1, 80, 24);
    LoadFileAreas();
    fake->ClearCallerOutput();
  }

  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
  const std::string& root() const { return root_; }

  std::string ReadHostFile(const std::string& relative) const {
    return test::ReadFileText(Host(relative));
  }
  void WriteHostFile(const std::string& relative, const std::string& bytes) const {
    fs::create_directories(fs::path(Host(relative)).parent_path());
    std::ofstream out(Host(relative), std::ios::binary);
    out << bytes;
  }
  bool Exists(const std::string& relative) const { return fs::exists(Host(relative)); }

  void WriteResults(const std::vector<fx::ResultLayout>& records, size_t extraBytes = 0) {
    fx::Bytes bytes = fx::BuildTransferResults(records);
    bytes.insert(bytes.end(), extraBytes, 0x41);
    fx::WriteFileBytes(Host("BBS/NODE1/KORVANTE.LOG"), bytes);
  }

  // An executable BIMODEM.COM in the home (current) directory: FindProgram
  // finds it and Execute calls onExecute.
  void InstallBimodem() {
    WriteHostFile("BBS/NODE1/BIMODEM.COM", "#!/bin/sh\nexit 0\n");
    chmod(Host("BBS/NODE1/BIMODEM.COM").c_str(), 0755);
  }

  // The caller's record as USER.SL2 holds it now.
  UserRecord StoredUser(int n = 1) {
    fx::Bytes bytes = fx::ReadFileBytes(Host("BBS/DATA/USER.SL2"));
    UserRecord user;
    size_t offset = 12 + static_cast<size_t>(n - 1) * 256;
    if (bytes.size() >= offset + 256) {
      std::copy_n(bytes.begin() + static_cast<long>(offset), 256, user.raw.begin());
    }
    return user;
  }

  // The entries of an area's directory file, newest first.
  std::vector<FileEntry> Entries(const std::string& area) {
    std::vector<FileEntry> out;
    if (!OpenDirectory(area)) return out;
    int guard = 0;
    for (int32_t n = NewestEntry(); n != 0 && guard < 1000; ++guard) {
      FileEntry e;
      ReadEntry(n, e);
      out.push_back(e);
      n = e.next();
    }
    CloseDirectory();
    return out;
  }

  std::string Row(int row) const {
    std::string text = fake->screen().RowText(row);
    size_t end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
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

  // Files are opened through fault wrappers when a test scripts them by name.
  std::unique_ptr<test::FaultPlatform> fake;
  fx::ConfigLayout config;
  std::vector<fx::UserLayout> users;
  std::vector<Area> areas;
  fx::BimodemLayout bimodem;
  bool writeBimodemConfig = true;
  // Where CONFIG.SL2 and BIMODEM.CFG go: the directory VORUR names.
  std::string home = "BBS/NODE1";

 private:
  test::TempDir dir_{"korvante-transfer"};
  std::string root_;
};

using test::CountOf;
using test::ExitCodeOf;

}  // namespace korvante::transfer_test
