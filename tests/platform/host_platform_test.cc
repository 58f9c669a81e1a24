// The host platform in a child process whose standard input and output are a
// pseudo-terminal (or a pipe), the way the BBS connects a caller.
#include "platform/host_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/exit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/test_kit.h"

namespace korvante {
namespace {

using test::TempDir;
using test::VtermScreen;

// Writes the keys the door reads as "ch,scan;" until 'q', then ends with 5.
[[noreturn]] void EchoKeysDoor(const std::string& marker) {
  char arg0[] = "door";
  char* argv[] = {arg0, nullptr};
  HostPlatform host(1, argv);
  InstallPlatform(&host);
  InstallExitHandler([marker] {
    if (!marker.empty()) {
      int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) ::close(fd);
    }
  });
  struct termios t;
  const bool raw = ::tcgetattr(0, &t) == 0 && (t.c_lflag & (ECHO | ICANON | ISIG)) == 0;
  Screen& s = host.screen();
  auto say = [&](const std::string& text) {
    for (char c : text) {
      s.WriteCharAttr(static_cast<uint8_t>(c), 0x07);
      s.SetCursor(s.CursorRow(), s.CursorColumn() + 1);
    }
  };
  say(raw ? "[raw]" : "[cooked]");
  for (;;) {
    KeyPress k = host.ReadKey();
    if (k.ch == 'q') ExitProgram(5);
    say(std::to_string(k.ch) + "," + std::to_string(k.scan) + ";");
  }
}

struct PtyChild {
  int master = -1;
  int slave = -1;
  pid_t pid = -1;
  std::string output;

  explicit PtyChild(const std::function<void()>& body) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    pid = test::ForkChild();
    if (pid == 0) {
      ::close(master);
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);  // the controlling terminal, for local mode
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      body();
      ::_exit(99);
    }
  }
  ~PtyChild() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void Send(const std::string& bytes) const {
    ssize_t n = ::write(master, bytes.data(), bytes.size());
    (void)n;  // a short write shows as the reply the test waits for not coming
  }
  // Reads what the door sent until text appears (or a few seconds pass).
  bool WaitFor(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      struct pollfd p {
        master, POLLIN, 0
      };
      if (::poll(&p, 1, 100) > 0) {
        char buf[512];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return output.find(text) != std::string::npos;
        output.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return test::ExitStatusOf(status);
  }
};

TEST(HostPlatformTest, RawModeKeysAndTerminalRestoredAtTheEnd) {
  PtyChild child([] { EchoKeysDoor(""); });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.WaitFor("[raw]")) << child.output;
  child.Send("a\r\n\x1b[A\x7f\x03");
  ASSERT_TRUE(child.WaitFor("97,0;13,0;0,72;8,0;3,0;")) << child.output;
  child.Send("\x1b");  // a lone ESC: the Escape key once nothing follows
  ASSERT_TRUE(child.WaitFor("27,0;")) << child.output;
  child.Send("q");
  EXPECT_EQ(child.Wait(), 5);
  struct termios t;
  ASSERT_EQ(::tcgetattr(child.slave, &t), 0);
  EXPECT_NE(t.c_lflag & ECHO, 0u) << "echo is back";
  EXPECT_NE(t.c_lflag & ICANON, 0u);
}

TEST(HostPlatformTest, InterruptSignalGivesTheTerminalBackBeforeTheEnd) {
  for (int number : {SIGINT, SIGQUIT}) {
    PtyChild child([] {
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGQUIT, SIG_DFL);
      EchoKeysDoor("");
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.WaitFor("[raw]")) << child.output;
    ::kill(child.pid, number);
    EXPECT_EQ(child.Wait(), 1000 + number);
    struct termios t;
    ASSERT_EQ(::tcgetattr(child.slave, &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u) << "echo is back after signal " << number;
    EXPECT_NE(t.c_lflag & ICANON, 0u);
  }
}

// The terminal is given back before the process is done; a Ctrl-C or
// Ctrl-\ typed then (a signal again in the terminal's own settings) must not
// turn the door's end into a death by signal.
TEST(HostPlatformTest, InterruptTypedWhileTheDoorEndsDoesNotKillIt) {
  for (int number : {SIGINT, SIGQUIT}) {
    static int gTyped;
    gTyped = number;
    PtyChild child([] {
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGQUIT, SIG_DFL);
      // Runs after the platform's end has restored the terminal.
      std::atexit([] { ::kill(::getpid(), gTyped); });
      EchoKeysDoor("");
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.WaitFor("[raw]")) << child.output;
    child.Send("q");
    EXPECT_EQ(child.Wait(), 5) << "signal " << number;
    struct termios t;
    ASSERT_EQ(::tcgetattr(child.slave, &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u);
  }
}

TEST(HostPlatformTest, HangUpEndsLikeInactivityWithHandlers) {
  TempDir dir;
  const std::string marker = dir / "handlers-ran";
  PtyChild child([&] { EchoKeysDoor(marker); });
  ASSERT_TRUE(child.WaitFor("[raw]"));
  ::kill(child.pid, SIGHUP);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(HostPlatformTest, EndOfInputAfterTypedKeysDeliversThemFirst) {
  TempDir dir;
  const std::string marker = dir / "handlers-ran";
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = test::ForkChild();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    EchoKeysDoor(marker);
  }
  ::close(in[0]);
  ::close(out[1]);
  ASSERT_EQ(::write(in[1], "xy", 2), 2);
  ::close(in[1]);  // the caller is gone after typing
  std::string output;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(output.find("[cooked]120,0;121,0;"), std::string::npos) << output;
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(HostPlatformTest, ClosedLineEndsTheDoorWithoutFurtherOutput) {
  PtyChild child([] { EchoKeysDoor(""); });
  ASSERT_TRUE(child.WaitFor("[raw]"));
  ::close(child.master);
  child.master = -1;
  ::close(child.slave);
  child.slave = -1;
  EXPECT_EQ(child.Wait(), 0);
}

// Waits up to about ten seconds for pid to end: its exit code, 1000 + the
// signal that ended it, or -1 when it still runs (then it is killed).
int WaitBounded(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return test::ExitStatusOf(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// A door whose output goes into a pipe that nobody reads any more.
// *inWrite stays open: the caller's input does not end, only the output is stuck.
pid_t DoorOnAStuckLine(const std::function<void(HostPlatform&)>& body, int* outRead, int* inWrite) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return -1;
  pid_t pid = test::ForkChild();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    char arg0[] = "door";
    char* argv[] = {arg0, nullptr};
    HostPlatform host(1, argv);
    InstallPlatform(&host);
    body(host);
    ::_exit(98);
  }
  ::close(in[0]);
  ::close(out[1]);
  *outRead = out[0];
  *inWrite = in[1];
  return pid;
}

void FillScreen(Screen& s, uint8_t ch) {
  for (int r = 1; r <= 24; ++r) {
    for (int c = 1; c <= 80; ++c) {
      s.SetCursor(r, c);
      s.WriteCharAttr(ch, 0x07);
    }
  }
}

TEST(HostPlatformTest, HangUpWhileTheLineTakesNoOutputStillEndsTheDoor) {
  // Blocked in a write when the signal comes.
  int outRead = -1, inWrite = -1;
  pid_t pid = DoorOnAStuckLine(
      [](HostPlatform& host) {
        // The door's waits act on the loss; the platform only notes it.
        for (uint8_t ch = 'A';; ch = ch == 'Z' ? 'A' : ch + 1) {
          FillScreen(host.screen(), ch);
          host.Flush();
          if (host.CarrierLost()) ExitProgram(0);
        }
      },
      &outRead, &inWrite);
  ASSERT_GT(pid, 0);
  char buf[64];
  ASSERT_GT(::read(outRead, buf, sizeof buf), 0);  // it runs; now nobody reads
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitBounded(pid), 0);
  ::close(outRead);
  ::close(inWrite);

  // The line is already full when the hang-up is noticed with output pending.
  pid = DoorOnAStuckLine(
      [](HostPlatform& host) {
        const int flags = ::fcntl(1, F_GETFL);
        ::fcntl(1, F_SETFL, flags | O_NONBLOCK);
        char fill[512] = {};
        while (::write(1, fill, sizeof fill) > 0) {}
        ::fcntl(1, F_SETFL, flags);
        FillScreen(host.screen(), 'X');
        ::raise(SIGHUP);
        host.KeyAvailable();  // notes the loss without blocking on the full line
        if (host.CarrierLost()) ExitProgram(0);
        ::_exit(97);
      },
      &outRead, &inWrite);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitBounded(pid), 0);
  ::close(outRead);
  ::close(inWrite);
}

// Output into a line nobody reads asks the stall check about once a second
// (true on the first ask); a check that abandons the output and ends the
// door ends it, the exit handlers' output dropped instead of waited on.
[[noreturn]] void FillAStalledLine(HostPlatform& host) {
  static int gAsked = 0;
  static bool gBeganFirst = false;
  host.SetOutputStallCheck([&host](bool stallBegins) {
    if (gAsked == 0) gBeganFirst = stallBegins;
    if (++gAsked < 3 || stallBegins) return;
    host.AbandonCallerOutput();
    ExitProgram(gBeganFirst ? 7 : 8);
  });
  InstallExitHandler([&host] {
    FillScreen(host.screen(), '!');
    host.Flush();
  });
  for (uint8_t ch = 'A';; ch = ch == 'Z' ? 'A' : ch + 1) {
    FillScreen(host.screen(), ch);
    host.Flush();
  }
}

TEST(HostPlatformTest, OutputToALineNobodyReadsAsksTheStallCheck) {
  int outRead = -1, inWrite = -1;
  pid_t pid =
      DoorOnAStuckLine([](HostPlatform& host) { FillAStalledLine(host); }, &outRead, &inWrite);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitBounded(pid), 7) << "on a pipe";
  ::close(outRead);
  ::close(inWrite);

  // A terminal reports room before it has enough for a whole write.
  PtyChild child([] {
    char arg0[] = "door";
    char* argv[] = {arg0, nullptr};
    HostPlatform host(1, argv);
    InstallPlatform(&host);
    FillAStalledLine(host);
  });
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(WaitBounded(child.pid), 7) << "on a terminal";
  child.pid = -1;
}

TEST(HostPlatformTest, LocalModeDrawsTheWholeScreenOnTheTerminal) {
  PtyChild child([] {
    ::setenv("KORVANTE_LOCAL", "1", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    char arg0[] = "door";
    char* argv[] = {arg0, nullptr};
    HostPlatform host(1, argv);
    InstallPlatform(&host);
    host.SetCallerAnsi(true);
    Screen& s = host.screen();
    const std::string status = "Sysop status \xC4\xC4 line";
    for (size_t i = 0; i < status.size(); ++i) {
      s.WriteDirect(25, static_cast<int>(i) + 1, static_cast<uint8_t>(status[i]), 0x70);
    }
    s.SetCursor(3, 5);
    s.WriteCharAttr('K', 0x1E);
    s.SetCursor(3, 6);
    host.Flush();
    KeyPress k = host.ReadKey();
    ExitProgram(k.ch == 'q' ? 7 : 8);
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.WaitFor("line"));
  child.Send("q");
  EXPECT_EQ(child.Wait(), 7);
  VtermScreen term;
  term.FeedUtf8(child.output);
  EXPECT_EQ(term.RowText(25).substr(0, 20), "Sysop status \xC4\xC4 line");
  EXPECT_EQ(term.At(25, 1).attr, 0x70);
  EXPECT_EQ(term.At(3, 5).ch, 'K');
  EXPECT_EQ(term.At(3, 5).attr, 0x1E);
}

TEST(HostPlatformTest, PathsDriveMapAndChildPrograms) {
  TempDir dir;
  dir.MakeDir("Node1");
  dir.MakeDir("bin");
  dir.Write("bin/BiModem.Com", "#!/bin/sh\nexit 3\n", 0755);
  dir.Write("Node1/Data.Txt", "abc");
  pid_t pid = test::ForkChild();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::setenv("KORVANTE_DRIVE_D", dir.path().c_str(), 1);
    ::setenv("PATH", (dir / "none:" + dir / "bin").c_str(), 1);
    if (::chdir((dir / "Node1").c_str()) != 0) ::_exit(90);
    char arg0[] = "door";
    char arg1[] = "/CD";
    char* argv[] = {arg0, arg1, nullptr};
    HostPlatform host(2, argv);
    int code = 0;
    if (host.CurrentDrive() != 4) code |= 1;
    if (host.CurrentDirectory() != "D:\\Node1") code |= 2;
    uint32_t size = 0;
    if (host.FindFile("DATA.TXT", &size) != 0 || size != 3) code |= 4;
    if (host.Argument(1) != "/CD" || host.Argument(2) != "") code |= 8;
    const std::string program = host.FindProgram("BIMODEM.COM");
    if (program != "D:\\bin\\BiModem.Com") code |= 16;
    ExecResult r = host.Execute(program, {"/E0", "/T", "29"});
    if (r.dosError != 0 || r.exitStatus != 3) code |= 32;
    if (host.Execute("", {}).dosError != 2) code |= 64;
    if (host.ProgramPath().size() < 3 || host.ProgramPath()[1] != ':') code |= 128;
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits)";
}

TEST(HostPlatformTest, ClockAndAnswersOfAHostWithoutBbsOrMultitasker) {
  pid_t pid = test::ForkChild();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    char arg0[] = "door";
    char* argv[] = {arg0, nullptr};
    HostPlatform host(1, argv);
    int code = 0;
    DosTime t = host.TimeOfDay();
    const uint32_t ticks = host.ReadTimer().ticks;
    const double seconds = t.hour * 3600.0 + t.minute * 60 + t.second;
    if (ticks + 40 < seconds * kTicksPerSecond || ticks > (seconds + 2) * kTicksPerSecond)
      code |= 1;
    if (host.DoubleDosQuery() != 0 || host.DesqviewQuery() != 0xFF) code |= 2;
    size_t length = 5;
    if (host.ResidentBlock(&length) != nullptr || length != 0) code |= 4;
    host.SetVector(0x16, 0x12345678);
    if (host.GetVector(0x16) != 0x12345678) code |= 8;
    if (host.Version().major != 5 || host.Version().minor != 0) code |= 16;
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits)";
}

}  // namespace
}  // namespace korvante
