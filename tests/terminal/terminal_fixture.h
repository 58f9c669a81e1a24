// A fake node for the terminal tests: a platform over a scratch directory,
// the console at its start state and a configuration with distinct colours.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "bbsdata/config.h"
#include "platform/exit.h"
#include "platform/fake_platform.h"
#include "platform/multitasker.h"
#include "platform/screen.h"
#include "terminal/console.h"
#include "terminal/menu.h"
#include "terminal/modules.h"
#include "tests/support/test_kit.h"

namespace korvante {

namespace test {

inline constexpr uint8_t kNormal = 0x07;
inline constexpr uint8_t kHighlight = 0x0F;
inline constexpr uint8_t kAlert = 0x0C;
inline constexpr uint8_t kPrompt = 0x0B;
inline constexpr uint8_t kBarFg = 0x0E;
inline constexpr uint8_t kBarBg = 0x01;
inline constexpr uint8_t kBar = kBarFg + 16 * kBarBg;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    ASSERT_FALSE(root_.empty());
    platform_ = std::make_unique<FakePlatform>(root_);
    InstallPlatform(platform_.get());
    ResetExitHandlers();
    SetClock(10, 0, 0);
    InitModules();
    // What the session installs at start-up: its ShutDown gives the window
    // back all 25 rows, so a test can see that an end ran the exit handlers.
    InstallExitHandler([] { SetWindow(1, 1, 80, 25); });

    SystemConfig& config = MutableConfig();
    config = SystemConfig{};
    config.logonHour = 10;
    config.logonMinute = 0;
    config.timeLimit = 60;
    config.inactivityTimeout = 0;
    config.normalColor = kNormal;
    config.highlightColor = kHighlight;
    config.alertColor = kAlert;
    config.promptColor = kPrompt;
    config.barForeground = kBarFg;
    config.barBackground = kBarBg;
    config.textPath = "C:\\TEXT\\";
    std::filesystem::create_directories(root_ + "/TEXT");
  }

  void TearDown() override {
    FreeMenu();
    ResetExitHandlers();
    platform_.reset();
  }

  FakePlatform& fake() { return *platform_; }
  // The session's clean-up ran: it gives the window back all 25 rows (the
  // tests that check this work in the 24-row window of a session).
  bool ShutDownRan() { return WindowHeight() == kScreenRows; }
  Screen& screen() { return platform_->screen(); }
  std::string Row(int row) { return screen().RowText(row); }
  // A row without its trailing blanks.
  std::string RowTrimmed(int row) {
    std::string text = Row(row);
    size_t end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
  }
  const Cell& At(int row, int column) { return screen().At(row, column); }

  void SetClock(int hour, int minute, int second) {
    platform_->SetClock(DosDate{1992, 6, 1},
                        DosTime{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
                                static_cast<uint8_t>(second), 0});
  }

  // A file on drive C: (the scratch directory).
  void WriteHostFile(const std::string& relative, const std::string& bytes) {
    std::filesystem::path path = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }

  test::TempDir dir_{"korvante-terminal"};
  std::string root_;
  std::unique_ptr<FakePlatform> platform_;
};

}  // namespace test
}  // namespace korvante
