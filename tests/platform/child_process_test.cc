// Running a child program on the host: arguments, exit status, the terminal,
// and the relay to a telnet caller.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "tests/support/param_names.h"
#include "tests/support/telnet_client.h"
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
  dir.Write("child.sh",
            "#!/bin/sh\n[ $# = 2 ] && [ \"$2\" = 'C:\\MY BBS\\K.LOG' ] && exit 5\nexit 9\n", 0755);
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

// A setting for the child replaces the door's value of that name in the
// child alone; the rest of the door's environment is the child's too.
TEST(RunChildTest, SettingsReachTheChildAndLeaveTheDoorsEnvironment) {
  TempDir dir;
  dir.Write("child.sh",
            "#!/bin/sh\n[ \"$KORVANTE_TEST_A\" = new ] && [ \"$KORVANTE_TEST_B\" = kept ] && "
            "[ \"$KORVANTE_TEST_C\" = 'x=y' ] && exit 3\nexit 9\n",
            0755);
  ::setenv("KORVANTE_TEST_A", "old", 1);
  ::setenv("KORVANTE_TEST_B", "kept", 1);
  ExecResult r = RunChild(dir / "child.sh", {}, {"KORVANTE_TEST_A=new", "KORVANTE_TEST_C=x=y"});
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_STREQ(std::getenv("KORVANTE_TEST_A"), "old");
  EXPECT_EQ(std::getenv("KORVANTE_TEST_C"), nullptr);
  ::unsetenv("KORVANTE_TEST_A");
  ::unsetenv("KORVANTE_TEST_B");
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
  EXPECT_EQ(ExitStatusWord(3 << 8), 3);  // exited with 3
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

TEST(SearchPathDirectoriesTest, PartsInOrderEmptyOnesLeftOut) {
  struct Case {
    std::string path;
    char separator;
    std::vector<std::string> dirs;
  } cases[] = {
      {"", ':', {}},
      {"/usr/bin:/bin", ':', {"/usr/bin", "/bin"}},
      {":/a::/b:", ':', {"/a", "/b"}},
      {"C:\\BIN;D:\\TOOLS", ';', {"C:\\BIN", "D:\\TOOLS"}},  // a DOS path keeps its colons
      {";;", ';', {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SearchPathDirectories(c.path, c.separator), c.dirs);
  }
}

// The directories given first, then the host's PATH; a file there that may
// not be run is named for the sysop.
TEST(FindOnPathTest, FirstDirectoriesThenThePath) {
  TempDir first, onPath, locked;
  first.Write("tool", "#!/bin/sh\n", 0755);
  onPath.Write("tool", "#!/bin/sh\n", 0755);
  onPath.Write("other", "#!/bin/sh\n", 0755);
  locked.Write("shut", "", 0644);
  pid_t pid = test::ForkChild();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("PATH", (locked.path() + "::" + onPath.path()).c_str(), 1);
    int code = 0;
    if (FindOnPath("tool", {first.path()}) != first / "tool") code |= 1;
    if (FindOnPath("tool") != onPath / "tool") code |= 2;
    if (FindOnPath("other", {first.path()}) != onPath / "other") code |= 4;
    std::string withoutExecuteBit;
    if (!FindOnPath("shut", {}, &withoutExecuteBit).empty()) code |= 8;
    if (withoutExecuteBit != locked / "shut") code |= 16;
    ::unsetenv("PATH");
    if (FindOnPath("other") != "" || FindOnPath("tool", {first.path()}) != first / "tool")
      code |= 32;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(test::ExitStatusOf(status), 0);
}

// ---- The relay between a telnet caller and a child on a socket pair.
// The caller is a raw loopback socket that speaks telnet as a client does
// (agreeing to BINARY, refusing it, or saying nothing at all); the child is
// a small script that checks what it gets and sends bytes back.

enum class Policy { kAgrees, kRefuses, kSilent };

const char* PolicyName(Policy p) {
  return p == Policy::kAgrees ? "agrees" : p == Policy::kRefuses ? "refuses" : "silent";
}

using namespace test::telnet_client;
using test::TelnetClientDecode;
using test::TelnetClientEncode;
using test::TelnetHeard;

std::string Command(uint8_t verb, uint8_t option) { return test::TelnetCommand(verb, option); }

std::string AllByteValues() {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // CR before NUL, before LF, doubled 255s, and a CR at the very end.
  return all + all + std::string("\r\0\r\n\xff\xff\r\r", 8);
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// A loopback TCP connection: the door's end and the caller's.
struct Connection {
  int door = -1, caller = -1;
  Connection() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      }
    }
    ::close(listener);
  }
  ~Connection() {
    if (door >= 0) ::close(door);
    if (caller >= 0) ::close(caller);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// The door's side on a thread of its own: RunRelayedChild on the
// connection, with a pipe that becomes readable when it returns.
class DoorSide {
 public:
  DoorSide(int fd, const std::string& program, std::vector<std::string> args) {
    if (::pipe2(done_, O_CLOEXEC) != 0) done_[0] = done_[1] = -1;
    thread_ = std::thread([this, fd, program, args] {
      RelayedLine line;
      line.inFd = line.outFd = fd;
      line.telnet = &telnet_;
      line.hangUp = &hangUp_;
      result_ = RunRelayedChild(program, args, line);
      ::shutdown(fd, SHUT_WR);  // the caller reads to the end of what the door sent
      ::close(done_[1]);
    });
  }
  ~DoorSide() {
    if (thread_.joinable()) thread_.join();
    ::close(done_[0]);
  }
  DoorSide(const DoorSide&) = delete;
  DoorSide& operator=(const DoorSide&) = delete;

  int doneFd() const { return done_[0]; }
  void HangUp() { hangUp_ = 1; }
  RelayResult Result() {
    thread_.join();
    return result_;
  }
  TelnetProtocol& telnet() { return telnet_; }  // only once Result returned

 private:
  TelnetProtocol telnet_;
  volatile sig_atomic_t hangUp_ = 0;
  RelayResult result_;
  int done_[2];
  std::thread thread_;
};

// The caller: answers the door's BINARY requests as its policy says, then
// sends its data (window-size messages among it every `nawsEvery` bytes),
// and reads until the door's side has returned.
struct CallerRun {
  std::string wire;  // everything the door sent
  bool sent = false;
};
// afterSending, once all is sent: true to stop at once (the caller hung up).
CallerRun Call(
    int fd, DoorSide& door, Policy policy, const std::string& data, size_t nawsEvery,
    const std::function<bool()>& afterSending = [] { return false; }) {
  const bool nvt = policy != Policy::kAgrees;
  std::string pending;
  auto queueData = [&] {
    for (size_t at = 0; at < data.size(); at += nawsEvery) {
      pending += TelnetClientEncode(data.substr(at, nawsEvery), nvt);
      pending += test::TelnetWindowSize(80 + static_cast<int>(at % 200), 255);
    }
  };
  CallerRun run;
  size_t parsed = 0;
  bool queued = false;
  if (policy == Policy::kSilent) {
    queueData();
    queued = true;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (;;) {
    struct pollfd p[2] = {{fd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
                          {door.doneFd(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
      run.wire.append(buffer, static_cast<size_t>(n));
    // Answer each request once, as the policy says.
    for (; parsed + 3 <= run.wire.size(); ++parsed) {
      if (static_cast<uint8_t>(run.wire[parsed]) != kIac) continue;
      const auto verb = static_cast<uint8_t>(run.wire[parsed + 1]);
      if (verb == kIac) {
        ++parsed;
        continue;
      }
      if (verb < kWill || static_cast<uint8_t>(run.wire[parsed + 2]) != kBinary) continue;
      const bool on = verb == kWill || verb == kDo;
      const bool aboutDoor = verb == kWill || verb == kWont;
      if (policy == Policy::kAgrees) {
        pending += Command(aboutDoor ? (on ? kDo : kDont) : (on ? kWill : kWont), kBinary);
      } else if (policy == Policy::kRefuses && on) {
        pending += Command(aboutDoor ? kDont : kWont, kBinary);
      }
      parsed += 2;
    }
    if (!queued && TelnetClientDecode(run.wire, nvt).commands.size() >= 2) {
      queueData();
      queued = true;
    }
    if (!pending.empty()) {
      n = ::write(fd, pending.data(), pending.size());
      if (n > 0) pending.erase(0, static_cast<size_t>(n));
      if (pending.empty() && queued && !run.sent) {
        run.sent = true;
        if (afterSending()) break;
      }
    }
    if (p[1].revents != 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        run.wire.append(buffer, static_cast<size_t>(n));
      break;
    }
  }
  return run;
}

class RelayTest : public ::testing::TestWithParam<Policy> {};

// All 256 byte values both ways, CR before NUL, LF and nothing, doubled 255s
// and window-size messages among the caller's bytes: the child gets exactly
// the caller's bytes and the caller exactly the child's, whether the client
// agrees to BINARY, refuses it or never answers. The child runs on a socket
// with telnet off in its environment.
TEST_P(RelayTest, EveryByteValueCrossesBothWays) {
  const Policy policy = GetParam();
  TempDir dir;
  const std::string toChild = AllByteValues();
  const std::string fromChild = AllByteValues() + "\r";
  dir.Write("send", fromChild);
  dir.Write("child.sh",
            "#!/bin/sh\n[ \"$KORVANTE_TELNET\" = 0 ] || exit 9\n[ -S /dev/stdin ] || exit 8\n"
            "head -c " +
                std::to_string(toChild.size()) + " > \"$1\"\ncat \"$2\"\nexit 7\n",
            0755);
  Connection connection;
  ASSERT_GE(connection.door, 0);
  DoorSide door(connection.door, dir / "child.sh", {dir / "got", dir / "send"});
  CallerRun run = Call(connection.caller, door, policy, toChild, 100);
  RelayResult result = door.Result();
  EXPECT_EQ(result.exec.dosError, 0);
  EXPECT_EQ(result.exec.exitStatus, 7);
  EXPECT_FALSE(result.lineLost);
  EXPECT_EQ(test::ReadFileText(dir / "got"), toChild);

  const TelnetHeard heard = TelnetClientDecode(run.wire, policy != Policy::kAgrees);
  EXPECT_EQ(heard.data, fromChild);
  if (policy != Policy::kAgrees) {
    // The NVT rule on the wire itself: no CR without NUL or LF after it.
    for (size_t i = 0; i < run.wire.size(); ++i) {
      if (run.wire[i] != '\r') continue;
      ASSERT_LT(i + 1, run.wire.size());
      EXPECT_TRUE(run.wire[i + 1] == '\0' || run.wire[i + 1] == '\n') << "at " << i;
    }
  }
  // BINARY asked for both ways, and given up after the child unless the
  // client refused it (then it never came on).
  std::vector<std::string> expected = {Command(kWill, kBinary), Command(kDo, kBinary)};
  if (policy != Policy::kRefuses) {
    expected.push_back(Command(kWont, kBinary));
    expected.push_back(Command(kDont, kBinary));
  }
  EXPECT_EQ(heard.commands, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayTest,
                         ::testing::Values(Policy::kAgrees, Policy::kRefuses, Policy::kSilent),
                         [](const ::testing::TestParamInfo<Policy>& info) {
                           return test::CaseName(PolicyName(info.param));
                         });

// Megabytes both ways at once, with window-size messages all along: the
// relay neither loses nor reorders bytes when both queues fill up.
TEST(RelayLoadTest, AnEchoOfFourMegabytesArrivesWhole) {
  const std::string data = RandomBytes(4 << 20, 15);
  TempDir dir;
  dir.Write("echo.sh", "#!/bin/sh\nexec head -c " + std::to_string(data.size()) + "\n", 0755);
  Connection connection;
  ASSERT_GE(connection.door, 0);
  DoorSide door(connection.door, dir / "echo.sh", {});
  CallerRun run = Call(connection.caller, door, Policy::kAgrees, data, 100000);
  RelayResult result = door.Result();
  EXPECT_EQ(result.exec.exitStatus, 0);
  const TelnetHeard heard = TelnetClientDecode(run.wire, false);
  ASSERT_EQ(heard.data.size(), data.size());
  EXPECT_TRUE(heard.data == data);
}

// A lost line, a hang-up by the caller or SIGHUP to the door, closes the
// child's end: the child reads end of input and ends as on a lost line.
TEST(RelayHangUpTest, ALostLineClosesTheChildsEnd) {
  for (bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "SIGHUP" : "the caller hangs up");
    TempDir dir;
    dir.Write("child.sh", "#!/bin/sh\ncat > \"$1\"\nexit 100\n", 0755);
    Connection connection;
    ASSERT_GE(connection.door, 0);
    DoorSide door(connection.door, dir / "child.sh", {dir / "got"});
    const int fd = connection.caller;
    CallerRun run = Call(fd, door, Policy::kAgrees, "half a transfer", 1000, [&] {
      if (signal) {
        door.HangUp();
        return false;
      }
      ::shutdown(fd, SHUT_RDWR);
      return true;
    });
    RelayResult result = door.Result();
    EXPECT_TRUE(result.lineLost);
    EXPECT_EQ(result.exec.dosError, 0);
    EXPECT_EQ(result.exec.exitStatus, 100);
    // What came before the hang-up reached the child.
    if (!signal) {
      EXPECT_EQ(test::ReadFileText(dir / "got"), "half a transfer");
    }
  }
}

// A start error after the negotiation is the start's DOS error, and the
// modes are still put back.
TEST(RelayStartTest, AMissingProgramIsAStartError) {
  TempDir dir;
  Connection connection;
  ASSERT_GE(connection.door, 0);
  DoorSide door(connection.door, dir / "missing", {});
  CallerRun run = Call(connection.caller, door, Policy::kAgrees, "", 1);
  RelayResult result = door.Result();
  EXPECT_EQ(result.exec.dosError, 2);
  EXPECT_EQ(TelnetClientDecode(run.wire, false).commands,
            (std::vector<std::string>{Command(kWill, kBinary), Command(kDo, kBinary),
                                      Command(kWont, kBinary), Command(kDont, kBinary)}));
}

}  // namespace
}  // namespace korvante
