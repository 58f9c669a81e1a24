// The transfer tests' fixture: the test kit's BbsWorld with the transfer's
// defaults (each area's files under C:\FILES\<name>, BIMODEM.CFG written,
// no inactivity limit) and the start-up as far as the transfer needs it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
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
#include "tests/support/bbs_world.h"
#include "tests/support/test_kit.h"
#include "tools/fixture/bbs_builder.h"
#include "formats/result_file.h"
#include "transfer/run_state.h"

namespace korvante::transfer_test {

namespace fx = korvante::fixture;
namespace fs = std::filesystem;

// The record the door reads for a result record the fixture builds.
inline TransferResult ResultFrom(const fx::ResultLayout& layout) {
  TransferResult r;
  fx::Bytes bytes = fx::BuildTransferResult(layout);
  std::copy(bytes.begin(), bytes.end(), r.raw.begin());
  return r;
}

// A result record of 6 March 1992, 23:59, as the transfer program writes one.
inline fx::ResultLayout Record(char direction, char status, int32_t size, const std::string& name,
                               const std::string& description = "") {
  fx::ResultLayout layout;
  layout.day = 6;
  layout.month = 3;
  layout.year = 1992;
  layout.hour = 23;
  layout.minute = 59;
  layout.direction = direction;
  layout.status = status;
  layout.size = size;
  layout.name = name;
  layout.description = description;
  return layout;
}

using Area = test::WorldArea;

class TransferWorld : public ::testing::Test, public test::BbsWorld {
 protected:
  TransferWorld() : test::BbsWorld("korvante-transfer") {}

  void SetUp() override {
    ASSERT_FALSE(root().empty());
    fs::create_directories(Host("FILES"));
    // The door at the drive root: nothing of the transfer lies beside it.
    fake->SetProgramPath("C:\\KORVANTE.EXE");
    config = fx::ConfigLayout{};
    config.systemName = "Test BBS";
    config.dataPath = "C:\\BBS\\DATA\\";
    config.textPath = "C:\\BBS\\DATA\\";
    config.logFileName = "C:\\BBS\\DATA\\BBS.LOG";
    config.ansiGraphics = 0;
    config.logonHour = 12;
    config.logonMinute = 0;
    config.timeLimit = 30;
    config.inactivityTimeout = 0;
    users.assign(1, fx::UserLayout{});
    users[0].name = "John Smith";
    writeBimodemConfig = true;
  }

  void TearDown() override {
    FreeFileAreas();
    ResetExitHandlers();
    fake.reset();
  }

  // The area's directory header names its files' path; a default path is
  // made on the host.
  Area& AddArea(const std::string& name, const std::string& filePath = "") {
    Area& a = test::BbsWorld::AddArea(name);
    if (!filePath.empty()) a.area.filePath = filePath;
    a.directory.description = a.area.description;
    a.directory.filePath = a.area.filePath;
    if (filePath.empty()) fs::create_directories(Host("FILES/" + name));
    return a;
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
};

using test::CountOf;
using test::ExitCodeOf;

}  // namespace korvante::transfer_test
