// The modes of created files: the umask's share of 0666 and 0777, and a
// replaced file's group and mode handed to the file that replaces it.
#include "platform/file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace korvante {
namespace {

TEST(FileModeTest, NewFilesAndDirectoriesGetWhatTheUmaskAllows) {
  const mode_t saved = ::umask(022);
  for (const mode_t mask : {022, 007, 027, 077, 0}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    EXPECT_EQ(NewFileMode(), 0666 & ~mask);
    EXPECT_EQ(NewDirectoryMode(), 0777 & ~mask);
    EXPECT_EQ(::umask(mask), mask);  // looked at, not changed
  }
  ::umask(saved);
}

TEST(FileModeTest, AReplacementTakesTheGroupAndModeOfTheFileItReplaces) {
  test::TempDir dir;
  const std::string old = dir / "OLD", replacement = dir / "NEW";
  const int oldFd = ::open(old.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(oldFd, 0);
  // A group of this process's own, so the change is one any user may make.
  const gid_t group = ::getegid();
  ASSERT_EQ(::fchown(oldFd, static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::fchmod(oldFd, 0664), 0);
  ::close(oldFd);
  struct stat like {};
  ASSERT_EQ(::stat(old.c_str(), &like), 0);
  const int fd = ::open(replacement.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TakeOwnershipOf(fd, like), 0);
  struct stat now {};
  ASSERT_EQ(::fstat(fd, &now), 0);
  ::close(fd);
  EXPECT_EQ(now.st_mode & 07777, 0664u);
  EXPECT_EQ(now.st_gid, like.st_gid);
  EXPECT_EQ(now.st_uid, like.st_uid);
  if (::geteuid() != 0) return;
  // Root gives it the owner and group of the sysop's file too.
  ASSERT_EQ(::chown(old.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::stat(old.c_str(), &like), 0);
  const int again = ::open(replacement.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(TakeOwnershipOf(again, like), 0);
  ASSERT_EQ(::fstat(again, &now), 0);
  ::close(again);
  EXPECT_EQ(now.st_uid, 65534u);
  EXPECT_EQ(now.st_gid, 65534u);
  EXPECT_EQ(now.st_mode & 07777, 0664u);
}

}  // namespace
}  // namespace korvante
