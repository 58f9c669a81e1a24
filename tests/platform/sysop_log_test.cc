// The sysop's log: where its lines go, what each carries, and that nodes
// writing at the same time never tear each other's lines.
#include "platform/sysop_log.h"

#include <stdlib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "tests/support/temp_dir.h"

namespace korvante {
namespace {

using testing::TempDir;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class SysopLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSysopLog();
    log_ = dir_ / "sysop.log";
    fallback_ = dir_ / "stderr.txt";
    fallbackFd_ = ::open(fallback_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fallbackFd_, 0);
    SetSysopLogFallback(fallbackFd_);
  }
  void TearDown() override {
    unsetenv("KORVANTE_LOG");
    ResetSysopLog();
    ::close(fallbackFd_);
  }

  test::TempDir dir_;
  std::string log_, fallback_;
  int fallbackFd_ = -1;
};

TEST_F(SysopLogTest, LinesCarryTimeProcessAndNode) {
  setenv("KORVANTE_LOG", log_.c_str(), 1);
  SysopLog("before the node is known");
  SetSysopLogNode(3);
  SysopFailure("cannot open CONFIG.SL2", "/srv/bbs/node3/CONFIG.SL2", ENOENT);
  SysopLog("two\nlines\rin one");
  const std::vector<std::string> lines = Lines(log_);
  ASSERT_EQ(lines.size(), 3u);
  const std::string pid = "korvante[" + std::to_string(getpid()) + "] ";
  // "YYYY-MM-DD HH:MM:SS korvante[pid] "
  for (const std::string& line : lines) {
    ASSERT_GE(line.size(), 20u);
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line.substr(20, pid.size()), pid) << line;
  }
  EXPECT_EQ(lines[0].substr(20 + pid.size()), "before the node is known");
  EXPECT_EQ(lines[1].substr(20 + pid.size()),
            "node 3: cannot open CONFIG.SL2 /srv/bbs/node3/CONFIG.SL2: No such file or directory");
  EXPECT_EQ(lines[2].substr(20 + pid.size()), "node 3: two lines in one");
  EXPECT_EQ(Lines(fallback_).size(), 0u);
}

// Failure lines go to the fallback without KORVANTE_LOG, or when the file
// cannot be opened; the session's lines only ever go to the file.
TEST_F(SysopLogTest, FallbackTakesFailureLinesOnly) {
  SysopLog("failure one");
  SysopSessionLine("session start: not for the fallback");
  setenv("KORVANTE_LOG", (dir_ / "no/such/dir/sysop.log").c_str(), 1);
  SysopLog("failure two");
  SysopSessionLine("session end: not either");
  const std::vector<std::string> lines = Lines(fallback_);
  // A log that cannot be opened is said once, with the system's reason.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("failure one"), std::string::npos);
  EXPECT_NE(lines[1].find("the sysop's log cannot be opened at " +
                          (dir_ / "no/such/dir/sysop.log") + ": No such file or directory"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("failure two"), std::string::npos);
  // Nowhere at all.
  SetSysopLogFallback(-1);
  unsetenv("KORVANTE_LOG");
  SysopLog("failure three");
  EXPECT_EQ(Lines(fallback_).size(), 3u);
}

TEST_F(SysopLogTest, EndReasonIsTheLastNotedOrALaterFatalReport) {
  ResetExitHandlers();
  SetReportSink([](std::string_view) {});  // the reports go nowhere else
  EXPECT_EQ(EndReasonFor(0), "ended");
  ReportLine("Version mismatch -- Please run CONFIG program");
  EXPECT_EQ(EndReasonFor(1), "Version mismatch -- Please run CONFIG program");
  NoteEndReason("time limit");
  NoteEndReason("quit");
  EXPECT_EQ(EndReason(), "quit");
  EXPECT_EQ(EndReasonFor(0), "quit");
  EXPECT_EQ(EndReasonFor(1), "quit");  // the report came before
  ReportLine("WRITE Error 5 on file C:\\BBS\\USER.SL2");
  EXPECT_EQ(EndReasonFor(2), "WRITE Error 5 on file C:\\BBS\\USER.SL2");
  EXPECT_EQ(EndReasonFor(0), "quit");  // a report on a normal end is no reason
  SetReportSink(nullptr);
  ResetExitHandlers();
}

// Standard error that is also standard output and a terminal or socket is
// the caller's line, and so is anything but a file under sshd: the lines go
// to the system log instead.
TEST(SysopLogFallbackTest, StandardErrorThatIsTheCallersLineGivesWayToTheSystemLog) {
  test::TempDir dir;
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int file = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  struct Case {
    int out, err;
    bool ssh;
    bool used;
  };
  const Case cases[] = {
      {sockets[0], sockets[0], false, false},  // one socket: the caller's connection
      {sockets[0], pipeFds[1], false, true},   // a pipe of its own
      {pipeFds[1], pipeFds[1], false, true},   // shared, but a pipe: not a caller's line
      {sockets[0], pipeFds[1], true, false},   // sshd's channel to the client
      {sockets[0], file, true, true},          // under sshd, redirected to a file
  };
  std::vector<int> results;
  for (const Case& c : cases) {
    if (c.ssh) setenv("SSH_CONNECTION", "127.0.0.1 50000 127.0.0.1 22", 1);
    dup2(c.out, STDOUT_FILENO);
    dup2(c.err, STDERR_FILENO);
    results.push_back(DefaultSysopLogFallback());
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    unsetenv("SSH_CONNECTION");
  }
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], cases[i].used ? STDERR_FILENO : kSystemLog) << i;
  }
  for (int fd : {sockets[0], sockets[1], pipeFds[0], pipeFds[1], savedOut, savedErr, file})
    close(fd);
}

std::vector<std::string> gSystemLogLines;
void CatchSystemLogLine(const std::string& text) { gSystemLogLines.push_back(text); }

// Failure lines that cannot reach the file go to the system log, the log
// file's own failure said once; the session's lines never go there.
TEST_F(SysopLogTest, SystemLogTakesFailureLinesTheFileCannot) {
  gSystemLogLines.clear();
  SetSystemLogWriter(CatchSystemLogLine);
  SetSysopLogFallback(kSystemLog);
  SetSysopLogNode(2);
  const std::string unopenable = dir_ / "no/such/dir/sysop.log";
  setenv("KORVANTE_LOG", unopenable.c_str(), 1);
  SysopLog("failure one");
  SysopLog("failure\ntwo");
  SysopSessionLine("session start: not for the system log");
  unsetenv("KORVANTE_LOG");
  SysopLog("failure three");
  SetSystemLogWriter(nullptr);
  const std::vector<std::string> expected = {
      "node 2: the sysop's log cannot be opened at " + unopenable +
          ": No such file or directory; its failure lines go to the system log",
      "node 2: failure one", "node 2: failure two", "node 2: failure three"};
  EXPECT_EQ(gSystemLogLines, expected);
  EXPECT_EQ(Lines(fallback_).size(), 0u);
}

// Several nodes append to one log at once: every line arrives whole.
TEST_F(SysopLogTest, NodesWritingAtOnceNeverTearALine) {
  setenv("KORVANTE_LOG", log_.c_str(), 1);
  constexpr int kNodes = 6, kLines = 300;
  const std::string payload(300, 'x');
  std::vector<pid_t> children;
  for (int node = 0; node < kNodes; ++node) {
    pid_t pid = fork();
    if (pid == 0) {
      SetSysopLogNode(node);
      for (int i = 0; i < kLines; ++i) SysopLog("line " + std::to_string(i) + " " + payload);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = Lines(log_);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kNodes * kLines));
  for (const std::string& line : lines) {
    ASSERT_EQ(line.substr(line.size() - payload.size() - 1), " " + payload) << line;
    ASSERT_NE(line.find(": line "), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace korvante
