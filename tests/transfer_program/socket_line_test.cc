// korvante-transfer run on its own, as a relay would run it: the caller's
// line a socket pair, the lists and BIMODEM.CFG written as the door writes
// them, lrzsz's sz and rz on the caller's end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/door_process.h"
#include "tests/support/fork.h"
#include "tests/support/temp_dir.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
namespace fx = korvante::fixture;
using test::DosPath;

using test::kWaitMs;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// BIMODEM.CFG with the fields the door writes for a call, at their offsets.
fx::Bytes PatchedConfig(const std::string& home, const std::string& uploadDir, int16_t wait) {
  fx::BimodemLayout layout;
  layout.waitSeconds = wait;
  fx::Bytes bytes = fx::BuildBimodemConfig(layout);
  auto put = [&](size_t offset, const std::string& text) {
    for (size_t i = 0; i < 80; ++i) bytes[offset + i] = i < text.size() ? text[i] : ' ';
  };
  put(41, home + "KORVANTE.DIR");
  put(121, uploadDir);
  put(394, home + "KORVANTE.REJ");
  put(474, uploadDir + "ABORT");
  return bytes;
}

// The program on one end of a socket pair; the test is the caller on the other.
class SocketCaller {
 public:
  SocketCaller(const std::string& nodeDir, const std::string& home,
               const std::vector<std::pair<std::string, std::string>>& env) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    mine_ = fds[0];
    const std::string program = test::BinaryDir() + "/korvante-transfer";
    const std::string result = DosPath(nodeDir + "/KORVANTE.LOG");
    pid_ = test::ForkChild();
    if (pid_ == 0) {
      dup2(fds[1], 0);
      dup2(fds[1], 1);
      if (chdir(nodeDir.c_str()) != 0) _exit(126);
      setenv("VORUR", home.c_str(), 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      execl(program.c_str(), "BIMODEM.COM", "/E0", "/T", "29", "/I", result.c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
  }
  ~SocketCaller() {
    if (pid_ > 0 && !code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (mine_ >= 0) close(mine_);
  }

  bool WaitFor(const std::string& text, int timeoutMs = kWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t at = output_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      pollfd p{mine_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(mine_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<size_t>(n));
    }
  }
  void Send(const std::string& text) {
    ASSERT_EQ(write(mine_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The caller's program on this end of the line.
  std::optional<int> Run(const std::vector<std::string>& argv, const std::string& cwd) {
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t child = test::ForkChild();
    if (child == 0) {
      dup2(mine_, 0);
      dup2(mine_, 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execvp(pointers[0], pointers.data());
      _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::optional<int> Exit() {
    int status = 0;
    if (!code_ && waitpid(pid_, &status, 0) == pid_) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return code_;
  }
  const std::string& output() const { return output_; }

 private:
  int mine_ = -1;
  pid_t pid_ = -1;
  std::optional<int> code_;
  std::string output_;
  size_t seen_ = 0;
};

class SocketLineTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) {
      GTEST_SKIP() << "lrzsz (sz, rz) is not installed";
    }
    root_ = dir_.path();
    for (const char* d : {"node", "FILES", "SECRET", "UPLOADS", "recv", "send"}) {
      fs::create_directories(root_ + "/" + d);
    }
    home_ = DosPath(root_ + "/node") + "\\";
    WriteFile(root_ + "/FILES/Game.Zip", std::string(5000, 'g'));
    WriteFile(root_ + "/FILES/.hidden", "h");
    WriteFile(root_ + "/SECRET/S.BIN", "s");
    // Downloads from FILES and SECRET, but SECRET's drive is not offered.
    WriteFile(root_ + "/node/KORVANTE.DIR",
              DosPath(root_ + "/FILES/") + "\r\n" + DosPath(root_ + "/SECRET/") + "\r\n");
    WriteFile(root_ + "/node/KORVANTE.REJ", DosPath(root_ + "/SECRET/") + "\r\n");
    fx::WriteFileBytes(root_ + "/node/BIMODEM.CFG",
                       PatchedConfig(home_, DosPath(root_ + "/UPLOADS/"), 20));
  }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  test::TempDir dir_{"kvts"};
  std::string root_, home_;
};

// What the caller sees at the prompt, and a transfer each way on a socket.
TEST_F(SocketLineTest, PromptOffersOnlyTheAllowedFilesAndTransfersGoBothWays) {
  SocketCaller caller(Path("node"), home_, {{"KORVANTE_LOG", Path("sysop.log")}});
  ASSERT_TRUE(caller.WaitFor("Korvante ZMODEM transfer: 29 minutes left.")) << caller.output();
  const char* const prompt = "File to download (Enter when done): ";
  ASSERT_TRUE(caller.WaitFor(prompt)) << caller.output();
  struct {
    const char* typed;
    std::string answer;
  } cases[] = {
      {"S.BIN", "No file matches S.BIN."},      // only in a rejected directory
      {".hidden", "No file matches .hidden."},  // dot files are never offered
      {"..\\SECRET\\S.BIN", "without a drive or directory"},
      {"C:GAME.ZIP", "without a drive or directory"},
      {"g?me.*", DosPath(Path("FILES/")) + "Game.Zip  5000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    caller.Send(std::string(c.typed) + "\r\n");
    ASSERT_TRUE(caller.WaitFor(c.answer)) << caller.output();
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.output();
  }
  // Line editing of the program's own: a wrong letter taken back.
  caller.Send(
      "gamx\x7f"
      "e.zip\r");
  ASSERT_TRUE(caller.WaitFor("gamx\b \be.zip")) << caller.output();
  ASSERT_TRUE(caller.WaitFor(prompt)) << caller.output();
  EXPECT_EQ(caller.output().find("Game.Zip  5000 bytes", caller.output().find("gamx")),
            std::string::npos)
      << "a file chosen twice is sent once";
  caller.Send("\r");
  ASSERT_TRUE(caller.WaitFor("Start your ZMODEM download now.")) << caller.output();
  EXPECT_EQ(caller.Run({"rz", "-b"}, Path("recv")), 0);
  ASSERT_TRUE(caller.WaitFor("Start your ZMODEM upload now, or press Enter to finish."));
  WriteFile(Path("send/UP.TXT"), "up");
  EXPECT_EQ(caller.Run({"sz", "-b", "UP.TXT"}, Path("send")), 0);
  EXPECT_EQ(caller.Exit(), 0);
  EXPECT_EQ(test::ReadFileText(Path("recv/Game.Zip")), std::string(5000, 'g'));
  EXPECT_EQ(test::ReadFileText(Path("UPLOADS/UP.TXT")), "up");
  fx::Bytes results = fx::ReadFileBytes(Path("node/KORVANTE.LOG"));
  ASSERT_EQ(results.size(), 512u);
  EXPECT_EQ(results[8], 'S');
  EXPECT_EQ(results[88], ' ');
  EXPECT_EQ(fx::PeekU32(results, 245), 5000u);
  EXPECT_EQ(results[256 + 8], 'R');
  EXPECT_EQ(results[256 + 88], ' ');
  EXPECT_EQ(fx::PeekU32(results, 256 + 245), 2u);
  // The run's line for the sysop: how it ended, each way, the errors.
  const std::string log = test::ReadFileText(Path("sysop.log"));
  EXPECT_NE(log.find("korvante-transfer: done, exit 0; sent 1 file, 5000 bytes; received 1 file, "
                     "2 bytes; 0 errors, 0 retries; "),
            std::string::npos)
      << log;
}

// With nothing offered the caller goes straight to the upload, and Enter
// there ends the transfer.
TEST_F(SocketLineTest, EmptyDownloadListGoesStraightToTheUploadAndEnterEnds) {
  WriteFile(Path("node/KORVANTE.DIR"), "");
  SocketCaller caller(Path("node"), home_, {});
  ASSERT_TRUE(caller.WaitFor("only uploads are possible.")) << caller.output();
  ASSERT_TRUE(caller.WaitFor("Start your ZMODEM upload now, or press Enter to finish."));
  EXPECT_EQ(caller.output().find("File to download"), std::string::npos);
  caller.Send("\r\n");
  EXPECT_EQ(caller.Exit(), 0);
  EXPECT_EQ(fs::file_size(Path("node/KORVANTE.LOG")), 0u);
  // The staging directory is gone.
  for (const auto& e : fs::directory_iterator(Path("UPLOADS"))) ADD_FAILURE() << e.path();
}

// The line drops at a prompt: 100, at once.
TEST_F(SocketLineTest, LineDroppedAtThePromptEndsWithLossOfCarrier) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  pid_t pid = test::ForkChild();
  if (pid == 0) {
    dup2(fds[1], 0);
    dup2(fds[1], 1);
    if (chdir(Path("node").c_str()) != 0) _exit(126);
    setenv("VORUR", home_.c_str(), 1);
    const std::string result = DosPath(Path("node/KORVANTE.LOG"));
    const std::string program = test::BinaryDir() + "/korvante-transfer";
    execl(program.c_str(), "BIMODEM.COM", "/E0", "/T", "29", "/I", result.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  char buffer[4096];
  std::string seen;
  while (seen.find("File to download") == std::string::npos) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    seen.append(buffer, static_cast<size_t>(n));
  }
  auto hungUp = std::chrono::steady_clock::now();
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  auto took = std::chrono::steady_clock::now() - hungUp;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 100);
  EXPECT_LT(took, std::chrono::seconds(1));
}

// Bad command tails and a missing BIMODEM.CFG: exit 1 and a reason, nothing written.
TEST_F(SocketLineTest, WhatItCannotStartWithEndsWithOne) {
  const std::string program = test::BinaryDir() + "/korvante-transfer";
  struct {
    std::string args;
    std::string why;
  } cases[] = {
      {"/E0 /T 29", "no result file given (/I)"},
      {"/E0 /I X.LOG", "no minutes given (/T)"},
      {"/E0 /T many /I X.LOG", "not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    std::string command = "cd " + Path("node") + " && VORUR='" + home_ + "' " + program + " " +
                          c.args + " < /dev/null 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(out.find(c.why), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(Path("node/X.LOG")));
  }
  // Without BIMODEM.CFG, or with a result file it cannot write: 1, and the
  // reason in the sysop's log.
  const std::string log = Path("sysop.log");
  auto run = [&](const std::string& result) {
    std::string command = "cd " + Path("node") + " && VORUR='" + home_ + "' KORVANTE_LOG=" + log +
                          " " + program + " /E0 /T 29 /I " + result +
                          " < /dev/null > /dev/null 2>&1";
    return WEXITSTATUS(std::system(command.c_str()));
  };
  fs::create_directories(Path("node/ADIR"));
  EXPECT_EQ(run("ADIR"), 1);
  EXPECT_NE(test::ReadFileText(log).find("cannot write the result file " + Path("node/ADIR")),
            std::string::npos)
      << test::ReadFileText(log);
  fs::remove(Path("node/BIMODEM.CFG"));
  EXPECT_EQ(run("X.LOG"), 1);
  EXPECT_NE(test::ReadFileText(log).find("BIMODEM.CFG cannot be read"), std::string::npos)
      << test::ReadFileText(log);
}

// A download that opens but cannot be read (a kernel file with no read):
// the file is "A", the caller is told, the program ends with 1 and the
// sysop's log has the failure and the session's line.
TEST_F(SocketLineTest, UnreadableDownloadIsAnErrorEnd) {
  const int probe = open("/proc/self/clear_refs", O_RDONLY);
  if (probe < 0) GTEST_SKIP() << "no file here opens without being readable";
  close(probe);
  WriteFile(Path("node/KORVANTE.DIR"), DosPath("/proc/self/") + "\r\n");
  WriteFile(Path("node/KORVANTE.REJ"), "");
  const std::string log = Path("sysop.log");
  SocketCaller caller(Path("node"), home_, {{"KORVANTE_LOG", log}});
  ASSERT_TRUE(caller.WaitFor("File to download (Enter when done): ")) << caller.output();
  caller.Send("clear_refs\r");
  ASSERT_TRUE(caller.WaitFor("File to download (Enter when done): ")) << caller.output();
  caller.Send("\r");
  ASSERT_TRUE(caller.WaitFor("Start your ZMODEM download now.")) << caller.output();
  caller.Run({"rz", "-b"}, Path("recv"));
  ASSERT_TRUE(caller.WaitFor("A file could not be read: the download stopped.")) << caller.output();
  EXPECT_EQ(caller.Exit(), 1);
  fx::Bytes results = fx::ReadFileBytes(Path("node/KORVANTE.LOG"));
  ASSERT_EQ(results.size(), 256u);
  EXPECT_EQ(results[8], 'S');
  EXPECT_EQ(results[88], 'A');
  const std::string text = test::ReadFileText(log);
  // The host path, as the program saw it, and the reason.
  EXPECT_NE(text.find("cannot read a download /proc/"), std::string::npos) << text;
  EXPECT_NE(text.find("/clear_refs: "), std::string::npos) << text;
  EXPECT_NE(text.find("korvante-transfer: download file unreadable, exit 1; sent 0 files, 0 bytes; "
                      "received 0 files, 0 bytes;"),
            std::string::npos)
      << text;
}

// A file larger than the upload directory's free space (a sparse file
// says so without taking any) is refused before any data; the next comes.
TEST_F(SocketLineTest, UploadLargerThanTheFreeSpaceIsRefusedBeforeAnyData) {
  WriteFile(Path("node/KORVANTE.DIR"), "");
  const fs::space_info space = fs::space(Path("UPLOADS"));
  { std::ofstream huge(Path("send/HUGE.BIN"), std::ios::binary); }
  fs::resize_file(Path("send/HUGE.BIN"), space.available + (1ull << 30));
  WriteFile(Path("send/AFTER.TXT"), "after");
  SocketCaller caller(Path("node"), home_, {});
  ASSERT_TRUE(caller.WaitFor("Start your ZMODEM upload now, or press Enter to finish."));
  EXPECT_EQ(caller.Run({"sz", "-b", "HUGE.BIN", "AFTER.TXT"}, Path("send")), 0);
  EXPECT_EQ(caller.Exit(), 0);
  EXPECT_EQ(test::ReadFileText(Path("UPLOADS/AFTER.TXT")), "after");
  EXPECT_FALSE(fs::exists(Path("UPLOADS/HUGE.BIN")));
  fx::Bytes results = fx::ReadFileBytes(Path("node/KORVANTE.LOG"));
  ASSERT_EQ(results.size(), 512u);
  EXPECT_EQ(results[8], 'R');
  EXPECT_EQ(results[88], 'A');
  const std::string name = DosPath(Path("UPLOADS/")) + "HUGE.BIN";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(results.data() + 9), name.size()), name);
  EXPECT_EQ(results[256 + 88], ' ');
  for (const auto& e : fs::directory_iterator(Path("UPLOADS"))) {
    EXPECT_EQ(e.path().filename(), "AFTER.TXT");
  }
}

// A hex header of a frame type with four zero bytes, as a sender writes it.
std::string HexHeader(uint8_t type) {
  const uint8_t header[5] = {type, 0, 0, 0, 0};
  uint16_t crc = 0;  // CRC-16, polynomial 0x1021
  for (uint8_t byte : header) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "%02x00000000%04x", type, crc);
  return std::string(
             "**\x18"
             "B") +
         hex + "\r\n";
}

// A sender whose every file header comes with damaged data: after the
// error count the caller's program is stopped (cancel bytes and a ZFIN
// header) and the program ends with 104.
TEST_F(SocketLineTest, DamagedFramesPastTheErrorCountEndWith104) {
  WriteFile(Path("node/KORVANTE.DIR"), "");
  SocketCaller caller(Path("node"), home_, {});
  ASSERT_TRUE(caller.WaitFor("Start your ZMODEM upload now, or press Enter to finish."));
  std::string damaged = HexHeader(0);  // ZRQINIT: the session has started
  // ZFILE, then its name in a subpacket whose CRC is wrong.
  for (int i = 0; i < 40; ++i)
    damaged += HexHeader(4) + std::string("X.ZIP\0", 6) + "\x18k\x01\x02";
  caller.Send(damaged);
  EXPECT_EQ(caller.Exit(), 104);
  ASSERT_TRUE(caller.WaitFor("\x18\x18\x18\x18\x18")) << caller.output();
  EXPECT_TRUE(
      caller.WaitFor("**\x18"
                     "B08"))
      << "a hex ZFIN";
  EXPECT_EQ(fs::file_size(Path("node/KORVANTE.LOG")), 0u);
}

// No minutes left (the door passes one less than it has): nothing is
// offered, nothing waited for, a normal end.
TEST_F(SocketLineTest, NoMinutesLeftEndsAtOnce) {
  for (const char* minutes : {"0", "-1"}) {
    SCOPED_TRACE(minutes);
    const std::string command = "cd " + Path("node") + " && VORUR='" + home_ + "' " +
                                test::BinaryDir() + "/korvante-transfer /E0 /T " + minutes +
                                " /I KORVANTE.LOG < /dev/null 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    EXPECT_EQ(WEXITSTATUS(pclose(p)), 0);
    EXPECT_NE(out.find("Korvante ZMODEM transfer: 0 minutes left."), std::string::npos) << out;
    EXPECT_NE(out.find("No time is left for a transfer."), std::string::npos) << out;
    EXPECT_EQ(out.find("File to download"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(Path("node/KORVANTE.LOG")), 0u);
  }
}

}  // namespace
}  // namespace korvante
