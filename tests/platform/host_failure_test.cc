// The host's side of a failed file operation, as the sysop's log words it.
#include "platform/host_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/fake_platform.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace korvante {
namespace {

using testing::TempDir;

class HostFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_unique<FakePlatform>(dir_.path());
    InstallPlatform(fake_.get());
    ClearHostFailure();
  }
  void TearDown() override { InstallPlatform(nullptr); }
  // The text for a failed open of dosPath, as the door would log it.
  std::string OpenFailure(const std::string& dosPath, OpenMode mode) {
    std::unique_ptr<File> file;
    int error = fake_->Open(dosPath, mode, &file);
    EXPECT_NE(error, 0) << dosPath;
    return HostFailureText(dosPath, error);
  }

  test::TempDir dir_;
  std::unique_ptr<FakePlatform> fake_;
};

TEST_F(HostFailureTest, OpenFailuresNameTheHostPathAndTheReason) {
  std::filesystem::create_directories(dir_.path() + "/BBS/SUBDIR");
  const std::string root = dir_.path();
  const struct {
    const char* dosPath;
    OpenMode mode;
    std::string text;
  } cases[] = {
      {"C:\\BBS\\MISSING.SL2", OpenMode::kReadWrite,
       root + "/BBS/MISSING.SL2: " + std::strerror(ENOENT)},
      {"C:\\NODIR\\USER.SL2", OpenMode::kReadWrite,
       root + "/NODIR/USER.SL2: its directory does not exist"},
      {"C:\\BBS\\SUBDIR", OpenMode::kReadOnly, root + "/BBS/SUBDIR: not a regular file"},
      {"E:\\NODE1\\CONFIG.SL2", OpenMode::kReadWrite,
       "E:\\NODE1\\CONFIG.SL2: drive E: is not mapped (KORVANTE_DRIVE_E is not set)"},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenFailure(c.dosPath, c.mode), c.text) << c.dosPath;
}

TEST_F(HostFailureTest, FindFileAndRemoveNoteTheirFailuresToo) {
  uint32_t size = 0;
  int error = fake_->FindFile("C:\\CONFIG.SL2", &size);
  EXPECT_EQ(HostFailureText("C:\\CONFIG.SL2", error),
            dir_.path() + "/CONFIG.SL2: " + std::strerror(ENOENT));
  error = fake_->Remove("Q:\\KORVANTE.LOG");
  EXPECT_EQ(HostFailureText("Q:\\KORVANTE.LOG", error),
            "Q:\\KORVANTE.LOG: drive Q: is not mapped (KORVANTE_DRIVE_Q is not set)");
}

// A failure noted for another operation is not passed off as this one's:
// the path and the DOS error number are given instead.
TEST_F(HostFailureTest, AStaleRecordIsNotUsed) {
  uint32_t size = 0;
  (void)fake_->FindFile("C:\\OTHER.SL2", &size);  // only what it notes is checked: error 2
  std::ofstream(dir_.path() + "/USER.SL2") << "x";
  EXPECT_EQ(HostFailureText("C:\\USER.SL2", 100),
            dir_.path() + "/USER.SL2: the file ends before the data (DOS error 100)");
  EXPECT_EQ(HostFailureText("C:\\USER.SL2", 25), dir_.path() + "/USER.SL2: DOS error 25");
}

TEST_F(HostFailureTest, ReadAndLockFailuresOfAnOpenFile) {
  std::ofstream(dir_.path() + "/FILE.SL2") << "0123456789";
  std::unique_ptr<File> reader, holder;
  ASSERT_EQ(fake_->Open("C:\\FILE.SL2", OpenMode::kReadOnly, &reader), 0);
  ASSERT_EQ(fake_->Open("C:\\FILE.SL2", OpenMode::kReadWrite, &holder), 0);
  uint32_t done = 0;
  int error = reader->WriteAt(0, "x", 1, &done);  // read-only handle: refused before the host
  EXPECT_EQ(error, dos::kAccessDenied);
  ASSERT_EQ(holder->LockRegion(true, 0, 4), 0);
  error = reader->LockRegion(true, 0, 4);
  EXPECT_EQ(error, dos::kLockViolation);
  EXPECT_EQ(HostFailureText("C:\\FILE.SL2", error),
            dir_.path() + "/FILE.SL2: another process (node) holds the region");
}

}  // namespace
}  // namespace korvante
