// The door started in a background process group of its terminal, as
// timeout(1) without --foreground starts it: it must not stop on SIGTTOU,
// and leaves the terminal's settings as they were.
#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/door_process.h"

namespace korvante {
namespace {

using test::DoorOptions;
using test::DoorProcess;

using test::kWaitMs;

std::string ReadText(const std::string& path) { return test::ReadFileText(path); }

pid_t FirstChild(pid_t pid) {
  std::istringstream children(
      ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  pid_t child = 0;
  return children >> child ? child : 0;
}

// The process state letter (R, S, T, ...) of the door: pid's grandchild
// (shell, timeout, door), or 0.
char DoorState(pid_t pid) {
  pid_t door = FirstChild(FirstChild(pid));
  if (door == 0) return 0;
  std::string stat = ReadText("/proc/" + std::to_string(door) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool TerminalIsCooked(const std::string& name) {
  int fd = open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios t{};
  bool ok = tcgetattr(fd, &t) == 0;
  close(fd);
  return ok && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

TEST(BackgroundE2eTest, UnderTimeoutTheDoorRunsAndLeavesTheTerminalAlone) {
  if (access("/usr/bin/timeout", X_OK) != 0) GTEST_SKIP() << "timeout(1) is not installed";
  test::DemoBbs demo = test::MakeDemoBbs(std::vector<std::string>{});
  ASSERT_TRUE(demo.ok) << demo.output;
  const std::string& dir = demo.dir;
  const std::string notePath = dir + "/stderr.txt";
  struct Case {
    const char* name;
    bool stderrToFile;
  };
  for (const Case& c :
       {Case{"standard error is the terminal", false}, Case{"standard error is a file", true}}) {
    SCOPED_TRACE(c.name);
    DoorOptions o = test::DemoDoorOptions(demo);
    // timeout puts itself and the door into a process group of their own,
    // which is not the terminal's foreground group (the shell's).
    std::string command =
        "/usr/bin/timeout 60 '" + test::DoorBinary() + "' '" + demo.argument + "'";
    if (c.stderrToFile) command += " 2>'" + notePath + "'";
    o.program = "/bin/sh";
    o.args = {"-c", command};
    DoorProcess door(o);
    ASSERT_TRUE(door.started()) << door.startError();
    ASSERT_TRUE(door.WaitForText("Begin Bimodem Transfer", kWaitMs)) << door.ScreenText();
    door.WaitForQuiet(200, kWaitMs);
    const char state = DoorState(door.pid());
    EXPECT_NE(state, 'T');  // not stopped
    EXPECT_NE(state, 0);
    EXPECT_TRUE(TerminalIsCooked(door.TerminalName()));
    EXPECT_EQ(door.ScreenText().find("foreground"), std::string::npos) << door.ScreenText();
    if (c.stderrToFile) {
      // One sysop's-log line: time stamp and process, then the note.
      const std::string note = ReadText(notePath);
      EXPECT_NE(
          note.find("] not in the foreground of its terminal; terminal settings left alone\n"),
          std::string::npos)
          << note;
      EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 1) << note;
    }
    // The door may not read the terminal from the background: the line (the
    // terminal is still line by line) ends the session as a lost line would,
    // instead of stopping the door.
    ASSERT_TRUE(door.Send("Q\r"));
    EXPECT_EQ(door.WaitExit(kWaitMs), 0);
    EXPECT_TRUE(TerminalIsCooked(door.TerminalName()));
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace korvante
