// Running a child program on the host: arguments, exit status, the terminal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_kit.h"

namespace korvante {
namespace {

using test::TempDir;

TEST(CommandTailTest, IsTheJoinOfTheArguments) {
  EXPECT_EQ(JoinCommandTail({"/E0", "/T", "29", "/I", "C:\\MY BBS\\KORVANTE.LOG"}),
            " /E0 /T 29 /I C:\\MY BBS\\KORVANTE.LOG");
  EXPECT_EQ(JoinCommandTail({}), "");
}

TEST(RunChildTest, AnArgumentWithBlanksStaysOne) {
  TempDir dir;
  dir.Write("child.sh", "#!/bin/sh\n[ $# = 2 ] && [ \"$2\" = 'C:\\MY BBS\\K.LOG' ] && exit 5\nexit 9\n",
            0755);
  ExecResult r = RunChild(dir / "child.sh", {"/I", "C:\\MY BBS\\K.LOG"});
  EXPECT_EQ(r.dosError, 0);
  EXPECT_EQ(r.exitStatus, 5);
}

TEST(RunChildTest, ExitCodeAndArguments) {
  TempDir dir;
  dir.Write("child.sh", "#!/bin/sh\n[ \"$1\" = /E0 ] && [ \"$2\" = 29 ] && exit 4\nexit 9\n", 0755);
  ExecResult r = RunChild(dir / "child.sh", {"/E0", "29"});
  EXPECT_EQ(r.dosError, 0);
  EXPECT_EQ(r.exitStatus, 4);
  r = RunChild(dir / "child.sh", {});
  EXPECT_EQ(r.exitStatus, 9);
  dir.Write("zero.sh", "#!/bin/sh\nexit 0\n", 0755);
  EXPECT_EQ(RunChild(dir / "zero.sh", {}).exitStatus, 0);
}

TEST(RunChildTest, SignalEndHasANonZeroTerminationType) {
  TempDir dir;
  dir.Write("die.sh", "#!/bin/sh\nkill -KILL $$\n", 0755);
  ExecResult r = RunChild(dir / "die.sh", {});
  EXPECT_EQ(r.dosError, 0);
  EXPECT_NE(r.exitStatus >> 8, 0);
  EXPECT_EQ(r.exitStatus & 0xFF, SIGKILL);
  EXPECT_FALSE(r.exitStatus >= 100 && r.exitStatus <= 104);
}

TEST(RunChildTest, InterruptDuringTheChildIsTheChildsAlone) {
  TempDir dir;
  // What Ctrl-C and Ctrl-\ on the terminal do: the whole foreground group
  // gets the signal, the door as well as its child.
  dir.Write("group.sh", "#!/bin/sh\nkill -INT $PPID\nkill -QUIT $PPID\nexit 6\n", 0755);
  dir.Write("self.sh", "#!/bin/sh\nkill -INT $$\nexit 7\n", 0755);
  pid_t pid = test::ForkChild();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    int code = 0;
    ExecResult r = RunChild(dir / "group.sh", {});
    if (r.dosError != 0 || r.exitStatus != 6) code |= 1;
    // The child itself still ends by the signal as usual.
    r = RunChild(dir / "self.sh", {});
    if (r.dosError != 0 || r.exitStatus != (0x0100 | SIGINT)) code |= 2;
    // And the door's own reaction is back once the child has ended.
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler != SIG_DFL) code |= 4;
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits)";
}

// The door ignores SIGXFSZ (a file-size limit is a short write to it); the
// transfer program gets the usual disposition back, as with SIGPIPE.
TEST(RunChildTest, ChildGetsTheFileSizeSignalBack) {
  TempDir dir;
  dir.Write("grow.sh", "#!/bin/sh\nulimit -f 1\nexec head -c 4096 /dev/zero > \"$1\"\n", 0755);
  pid_t pid = test::ForkChild();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    ExecResult r = RunChild(dir / "grow.sh", {dir / "big"});
    ::_exit(r.dosError == 0 && r.exitStatus == (0x0100 | SIGXFSZ) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(test::ExitStatusOf(status), 0) << "the child did not end by SIGXFSZ";
}

TEST(RunChildTest, StartErrors) {
  TempDir dir;
  dir.Write("plain.txt", "not a program", 0644);
  dir.Write("garbage", "\x01\x02\x03\x04 not an executable format", 0755);
  dir.MakeDir("adir");
  EXPECT_EQ(RunChild(dir / "missing", {}).dosError, 2);
  EXPECT_EQ(RunChild(dir / "plain.txt/x", {}).dosError, 3);
  EXPECT_EQ(RunChild(dir / "plain.txt", {}).dosError, 5);
  EXPECT_EQ(RunChild(dir / "garbage", {}).dosError, 11);
  EXPECT_EQ(RunChild(dir / "adir", {}).dosError, 5);
  EXPECT_EQ(RunChild("", {}).dosError, 2);
}

TEST(ExitStatusWordTest, NormalAndSignalled) {
  EXPECT_EQ(ExitStatusWord(3 << 8), 3);   // exited with 3
  EXPECT_EQ(ExitStatusWord(SIGTERM), 0x0100 | SIGTERM);
}

TEST(FindExecutableTest, FirstExecutableRegularFileIgnoringCase) {
  TempDir a, b, c;
  a.Write("BIMODEM.COM", "", 0644);  // not executable
  b.MakeDir("bimodem.com");          // a directory
  c.Write("BiModem.Com", "#!/bin/sh\n", 0755);
  EXPECT_EQ(FindExecutable("BIMODEM.COM", {a.path(), b.path(), c.path()}), c / "BiModem.Com");
  EXPECT_EQ(FindExecutable("BIMODEM.COM", {a.path(), b.path()}), "");
  EXPECT_EQ(FindExecutable("", {c.path()}), "");
  EXPECT_EQ(FindExecutable("../x", {c.path()}), "");
}

}  // namespace
}  // namespace korvante
