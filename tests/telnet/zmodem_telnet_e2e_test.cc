// Real ZMODEM transfers through the real door on a TCP socket with telnet
// on: korvante-transfer is BIMODEM.COM, lrzsz's sz and rz are the caller's
// program behind a telnet client that doubles 255, sends CR NUL where its
// direction is not binary and sends window-size messages during the
// transfer; once with a client that agrees to BINARY and once with one that
// refuses it. Then the BBS log, USER.SL2 and the upload area's entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "tests/support/door_process.h"
#include "tests/support/param_names.h"
#include "tests/support/socat_door.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/socket_bbs.h"
#include "tests/support/transfer_texts.h"
#include "tools/fixture/bbs_builder.h"
#include "tools/fixture/layout.h"

namespace korvante {
namespace {

namespace fx = korvante::fixture;
namespace fs = std::filesystem;
using test::SocketBbs;
using test::TelnetClient;

using test::kDownloadPrompt;
using test::kStartDownload;
using test::kStartUpload;
using test::kWaitMs;
// Waits on the raw stream use runs of text that no colour change cuts.
const char* const kPressEnter = "ENTER";

// Every byte value, with the sequences a telnet line treats specially: CR
// before NUL, before LF and before nothing, and runs of 255.
std::string AllByteValues() {
  std::string bytes;
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>((b + round) & 0xFF));
    bytes += std::string("\r\0\r\n\r\xff\xff\xff\r", 9);
  }
  return bytes;
}

std::string RandomBytes(size_t size) {
  std::mt19937 random(1992);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string BinaryName(TelnetClient::Binary b) {
  return test::CaseName(b == TelnetClient::Binary::kAgree ? "agrees to binary" : "refuses binary");
}

class ZmodemTelnetE2eTest : public ::testing::TestWithParam<TelnetClient::Binary> {
 protected:
  void SetUp() override {
    socat_ = test::FindTool("socat");
    sz_ = test::FindTool("sz");
    rz_ = test::FindTool("rz");
    transfer_ = test::BinaryDir() + "/korvante-transfer";
    if (socat_.empty() || sz_.empty() || rz_.empty()) {
      GTEST_SKIP() << "socat and lrzsz are needed (tools/install-build-deps.sh installs them)";
    }
    ASSERT_EQ(::access(transfer_.c_str(), X_OK), 0) << transfer_;
    fs::create_directories(bbs_.Path("caller"));
    bbs_.user.downloadKilobytes = 100;
    bbs_.user.uploadKilobytes = 200;
    bbs_.user.downloadCount = 3;
    bbs_.user.uploadCount = 4;
    port_ = bbs_.Listen(socat_, transfer_);
    ASSERT_GT(port_, 0) << bbs_.door().Errors();
  }

  // From the menu to korvante-transfer's download prompt; *at: where the
  // transfer program's text starts.
  void ToDownloadPrompt(TelnetClient& caller, size_t* at) {
    ASSERT_TRUE(caller.ok());
    ASSERT_TRUE(SocketBbs::Begin(caller, "UPLOADS", kWaitMs)) << caller.data();
    *at = caller.data().size();
    ASSERT_TRUE(caller.WaitFor(kDownloadPrompt, kWaitMs, *at)) << caller.data().substr(*at);
  }

  // The results screen, back to the menu and out of the door.
  void FinishAndQuit(TelnetClient& caller, size_t from) {
    ASSERT_TRUE(caller.WaitFor(kPressEnter, kWaitMs, from)) << caller.data().substr(from);
    size_t at = caller.data().size();
    ASSERT_TRUE(caller.Send("\r"));
    ASSERT_TRUE(caller.WaitFor("Begin Bimodem Transfer", kWaitMs, at));
    at = caller.data().size();
    ASSERT_TRUE(caller.Send("Q"));
    ASSERT_TRUE(caller.WaitFor("Thank you for using Korvante!", kWaitMs, at));
    ASSERT_TRUE(caller.WaitFor(kPressEnter, kWaitMs, at));
    ASSERT_TRUE(caller.Send("\r"));
    EXPECT_EQ(bbs_.door().DoorExit(kWaitMs), 0) << bbs_.door().Errors();
  }

  std::string Log() const { return test::ReadFileText(bbs_.Path("data/BBS.LOG")); }
  std::string CallerErrors() const { return test::ReadFileText(bbs_.Path("caller.err")); }

  std::string socat_, sz_, rz_, transfer_;
  // A download area and an upload area.
  SocketBbs bbs_{"kvt-zm", {{"GAMES", {}}, {"UPLOADS", {}}}};
  int port_ = 0;
};

TEST_P(ZmodemTelnetE2eTest, DownloadOfEveryByteValueArrivesWhole) {
  const std::string content = AllByteValues();
  bbs_.WriteFile("GAMES/ALL.BIN", content);
  TelnetClient caller(port_, GetParam());
  size_t at = 0;
  ASSERT_NO_FATAL_FAILURE(ToDownloadPrompt(caller, &at));
  ASSERT_TRUE(caller.Send("all.bin\r"));
  ASSERT_TRUE(caller.WaitFor("ALL.BIN", kWaitMs, at)) << caller.data().substr(at);
  at = caller.data().size();
  ASSERT_TRUE(caller.Send("\r"));
  ASSERT_TRUE(caller.WaitFor(kStartDownload, kWaitMs, at)) << caller.data().substr(at);
  const size_t from = caller.data().find(kStartDownload, at) + std::string(kStartDownload).size();
  TelnetClient::Run run = caller.RunProgram({rz_, "-b", "-y"}, bbs_.Path("caller"),
                                            bbs_.Path("caller.err"), from, 4096);
  ASSERT_EQ(run.status, 0) << CallerErrors();
  EXPECT_EQ(caller.doorBinary(), GetParam() == TelnetClient::Binary::kAgree);
  EXPECT_TRUE(test::ReadFileText(bbs_.Path("caller/ALL.BIN")) == content) << "the file differs";

  at = caller.data().size();
  ASSERT_TRUE(caller.WaitFor(kStartUpload, kWaitMs, from)) << caller.data().substr(from);
  ASSERT_TRUE(caller.Send("\r"));  // no uploads
  ASSERT_TRUE(caller.WaitFor(" downloaded successfully..", kWaitMs, at))
      << caller.data().substr(at);
  FinishAndQuit(caller, at);

  EXPECT_NE(Log().find(" D/L ALL.BIN      Demo Caller\r\n"), std::string::npos) << Log();
  EXPECT_EQ(Log().find(" U/L "), std::string::npos) << Log();
  EXPECT_EQ(bbs_.UserField(228), 100u + content.size() / 1024);  // download kilobytes
  EXPECT_EQ(bbs_.UserField(232), 4u);                            // downloads
  EXPECT_EQ(bbs_.UserField(220), 200u);                          // upload kilobytes as they were
}

TEST_P(ZmodemTelnetE2eTest, UploadOfAMegabyteArrivesWholeAndIsListed) {
  const std::string content = RandomBytes(1 << 20);
  bbs_.WriteFile("caller/NEWDATA.BIN", content);
  TelnetClient caller(port_, GetParam());
  size_t at = 0;
  ASSERT_NO_FATAL_FAILURE(ToDownloadPrompt(caller, &at));
  ASSERT_TRUE(caller.Send("\r"));  // no downloads
  ASSERT_TRUE(caller.WaitFor(kStartUpload, kWaitMs, at)) << caller.data().substr(at);
  const size_t from = caller.data().find(kStartUpload, at) + std::string(kStartUpload).size();
  TelnetClient::Run run = caller.RunProgram({sz_, "-b", "NEWDATA.BIN"}, bbs_.Path("caller"),
                                            bbs_.Path("caller.err"), from, 65536);
  ASSERT_EQ(run.status, 0) << CallerErrors();
  EXPECT_EQ(caller.ourBinary(), GetParam() == TelnetClient::Binary::kAgree);
  EXPECT_TRUE(test::ReadFileText(bbs_.Path("UPLOADS/NEWDATA.BIN")) == content)
      << "the file differs";

  at = caller.data().size();
  ASSERT_TRUE(caller.WaitFor(" uploaded successfully...", kWaitMs, from))
      << caller.data().substr(from);
  ASSERT_TRUE(caller.WaitFor("Enter Description for ", kWaitMs, from))
      << caller.data().substr(from);
  ASSERT_TRUE(caller.Send("A random megabyte\r"));
  FinishAndQuit(caller, at);

  EXPECT_NE(Log().find(" U/L NEWDATA.BIN  Demo Caller\r\n"), std::string::npos) << Log();
  EXPECT_EQ(bbs_.UserField(220), 200u + 1024u);  // upload kilobytes
  EXPECT_EQ(bbs_.UserField(224), 5u);            // uploads
  EXPECT_EQ(bbs_.UserField(228), 100u);          // download kilobytes as they were
  // The upload area's entry: the name and its description.
  const std::string area = bbs_.Path("data/UPLOADS.SL2");
  EXPECT_EQ(fx::ListedFileNames(area), std::set<std::string>{"NEWDATA.BIN"});
  namespace d = fx::layout::directory;
  const fx::Bytes dir = fx::ReadFileBytes(area);
  for (size_t rec = d::kFirstRecord; rec + d::kRecordSize <= dir.size(); rec += d::kRecordSize) {
    if (fx::PeekString(dir, rec + fx::layout::index::kName, d::kFileNameMax) != "NEWDATA.BIN")
      continue;
    EXPECT_EQ(fx::PeekString(dir, rec + d::kDescriptionText, d::kDescriptionMax),
              "A random megabyte");
  }
}

// The caller hangs up in the middle of an upload: the door's relay closes
// the transfer program's line, the program ends as on a lost line, and
// nothing of the file is in the area, the BBS log or the caller's record.
TEST_P(ZmodemTelnetE2eTest, HangUpMidUploadLeavesNothingInTheArea) {
  bbs_.WriteFile("caller/CUT.BIN", RandomBytes(4 << 20));
  TelnetClient caller(port_, GetParam());
  size_t at = 0;
  ASSERT_NO_FATAL_FAILURE(ToDownloadPrompt(caller, &at));
  ASSERT_TRUE(caller.Send("\r"));
  ASSERT_TRUE(caller.WaitFor(kStartUpload, kWaitMs, at)) << caller.data().substr(at);
  const size_t from = caller.data().find(kStartUpload, at) + std::string(kStartUpload).size();
  TelnetClient::Run run = caller.RunProgram({sz_, "-b", "CUT.BIN"}, bbs_.Path("caller"),
                                            bbs_.Path("caller.err"), from, 65536, 1 << 20);
  EXPECT_NE(run.status, 0) << "sz was to be killed midway";
  caller.Close();
  EXPECT_EQ(bbs_.door().DoorExit(kWaitMs), 0) << bbs_.door().Errors();

  EXPECT_FALSE(fs::exists(bbs_.Path("UPLOADS/CUT.BIN")));
  for (const auto& entry : fs::directory_iterator(bbs_.Path("UPLOADS"))) {
    EXPECT_TRUE(entry.is_directory()) << "left in the area: " << entry.path();
  }
  EXPECT_EQ(Log().find(" U/L "), std::string::npos) << Log();
  EXPECT_EQ(bbs_.UserField(220), 200u);
  EXPECT_EQ(bbs_.UserField(224), 4u);
  const std::string sysop = test::ReadFileText(bbs_.Path("sysop.log"));
  EXPECT_NE(sysop.find("lost carrier"), std::string::npos) << sysop;
}

INSTANTIATE_TEST_SUITE_P(Cases, ZmodemTelnetE2eTest,
                         ::testing::Values(TelnetClient::Binary::kAgree,
                                           TelnetClient::Binary::kRefuse),
                         [](const ::testing::TestParamInfo<TelnetClient::Binary>& info) {
                           return BinaryName(info.param);
                         });

}  // namespace
}  // namespace korvante
