// Host files as DOS files: error numbers, positioned I/O, region locks.
#include "platform/posix_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_kit.h"

namespace korvante {
namespace {

using test::TempDir;

// Checks how host file calls come out as DOS results: first the errno tables, then positioned
// reads and writes, appends, open modes, region locks and the adoption of an inherited descriptor.
// Calls answer 0 for success or a DOS error number, and the byte count comes back apart from it.
// The tests change a file through one handle and look at it through the directory or a second
// handle, so that no handle vouches for itself. The lock and append rules are also tried with
// forked children, because they must hold between processes as well as between handles.
TEST(DosErrorTest, FileErrnoMapping) {
  const struct {
    int error;
    int dos;
  } cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5},  {EPERM, 5},
      {EROFS, 5},  {EISDIR, 5},  {EBADF, 6},  {ENOMEM, 8}, {ENOLCK, 36}, {EIO, 31},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DosErrorFromErrno(c.error), c.dos) << std::strerror(c.error);
  // ENOENT alone cannot tell a missing file from a missing directory on the way, so the second
  // argument decides: true gives 2, file not found, and false gives 3, path not found.
  EXPECT_EQ(DosOpenError(ENOENT, true), 2);
  EXPECT_EQ(DosOpenError(ENOENT, false), 3);
}

// EACCES is 5 for a file call but 33, a lock violation, here: POSIX lets fcntl report a region
// held by someone else as either EAGAIN or EACCES.
TEST(DosErrorTest, LockErrnoMapping) {
  const struct {
    int error;
    int dos;
  } cases[] = {{EAGAIN, 33}, {EACCES, 33},    {EBADF, 6}, {ENOLCK, 36},
               {EINVAL, 1},  {EOPNOTSUPP, 1}, {ENOSYS, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(DosLockErrorFromErrno(c.error), c.dos) << std::strerror(c.error);
}

class PosixFileTest : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros cannot leave a function that returns a value. A failed
  // open is recorded with the file's name, and the caller gets whatever Open left in f.
  std::unique_ptr<File> OpenOk(const std::string& rel, OpenMode mode) {
    std::unique_ptr<File> f;
    EXPECT_EQ(PosixFile::Open(dir / rel, mode, &f), 0) << rel;
    return f;
  }
  TempDir dir;
};

TEST_F(PosixFileTest, ReadWriteAtPositionsAndShortRead) {
  dir.Write("f.dat", "0123456789");
  auto f = OpenOk("f.dat", OpenMode::kReadWrite);
  char buf[16] = {};
  // The odd starting value shows up if ReadAt fails to set the count.
  uint32_t done = 99;
  EXPECT_EQ(f->ReadAt(3, buf, 4, &done), 0);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Only "89" is left from position 8 of the 10 bytes. Past the end the count is 0 and the result
  // still 0, so a caller must learn of the end of file from the count.
  EXPECT_EQ(f->ReadAt(8, buf, 10, &done), 0) << "a short read is not an error here";
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(f->ReadAt(50, buf, 10, &done), 0);
  EXPECT_EQ(done, 0u);
  // Starts two bytes past the end: positions 10 and 11 become zeros, and the size is 12 + 2 = 14.
  EXPECT_EQ(f->WriteAt(12, "AB", 2, &done), 0);
  EXPECT_EQ(done, 2u);
  uint32_t size = 0;
  EXPECT_EQ(f->Size(&size), 0);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(f->Commit(), 0);
  EXPECT_EQ(f->Close(), 0);
  // The explicit length is needed because the text holds zero bytes; without it the string would
  // stop after "0123456789".
  EXPECT_EQ(dir.Read("f.dat"), std::string("0123456789\0\0AB", 14));
  EXPECT_EQ(f->ReadAt(0, buf, 1, &done), 6) << "a closed handle";
  EXPECT_EQ(f->Close(), 6);
}

TEST_F(PosixFileTest, WritesAreSeenByAnotherHandleAtOnce) {
  dir.Write("shared", "aaaa");
  auto one = OpenOk("shared", OpenMode::kReadWrite);
  auto two = OpenOk("shared", OpenMode::kReadWrite);
  uint32_t done;
  // No Commit or Close comes between this write and the other handle's read, so a handle may not
  // keep written bytes in a buffer of its own.
  ASSERT_EQ(one->WriteAt(1, "XY", 2, &done), 0);
  char buf[4];
  ASSERT_EQ(two->ReadAt(0, buf, 4, &done), 0);
  EXPECT_EQ(std::string(buf, 4), "aXYa");
}

// An append handle writes at the file's true end, wherever another handle
// moved it meanwhile; it creates a missing file and keeps an existing one.
TEST_F(PosixFileTest, AppendGoesToTheTrueEnd) {
  dir.Write("log", "one\r\n");
  auto log = OpenOk("log", OpenMode::kAppend);
  auto other = OpenOk("log", OpenMode::kReadWrite);
  uint32_t done = 0;
  // The file was 5 bytes long when log was opened and is 10 after this write. An append at the end
  // remembered from the open would overwrite "two".
  ASSERT_EQ(other->WriteAt(5, "two\r\n", 5, &done), 0);
  ASSERT_EQ(log->Append("three\r\n", 7, &done), 0);
  EXPECT_EQ(done, 7u);
  EXPECT_EQ(dir.Read("log"), "one\r\ntwo\r\nthree\r\n");
  auto fresh = OpenOk("new.log", OpenMode::kAppend);
  ASSERT_EQ(fresh->Append("x", 1, &done), 0);
  EXPECT_EQ(dir.Read("new.log"), "x");
  // The count still holds 1 from the append before, so the refusal must set it to 0 itself.
  EXPECT_EQ(other->Append("y", 1, &done), 1) << "only an append handle appends";
  EXPECT_EQ(done, 0u);
  std::unique_ptr<File> f;
  EXPECT_EQ(PosixFile::Open(dir / "nodir/x.log", OpenMode::kAppend, &f), 2);
}

TEST_F(PosixFileTest, OpenModesAndErrors) {
  dir.Write("old", "keep me");
  dir.MakeDir("sub");
  std::unique_ptr<File> f;
  EXPECT_EQ(PosixFile::Open(dir / "missing", OpenMode::kReadWrite, &f), 2);
  EXPECT_EQ(f, nullptr);
  // "old" is a plain file used as a directory, which is ENOTDIR and so 3.
  EXPECT_EQ(PosixFile::Open(dir / "old/x", OpenMode::kReadWrite, &f), 3);
  // The host opens a directory for reading without complaint, so the refusal needs a check of the
  // file's type.
  EXPECT_EQ(PosixFile::Open(dir / "sub", OpenMode::kReadOnly, &f), 5) << "a directory is no file";
  EXPECT_EQ(PosixFile::Open(dir / "sub", OpenMode::kCreate, &f), 5);
  // A plain open of a FIFO for reading waits until a writer comes, and here none ever does.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(PosixFile::Open(dir / "fifo", OpenMode::kReadOnly, &f), 5) << "and must not hang";

  auto ro = OpenOk("old", OpenMode::kReadOnly);
  uint32_t done;
  // The host's write on a read-only descriptor fails with EBADF, which the table above turns into
  // 6; a handle opened read-only has to answer 5 instead.
  EXPECT_EQ(ro->WriteAt(0, "x", 1, &done), 5);
  EXPECT_EQ(dir.Read("old"), "keep me");

  auto created = OpenOk("old", OpenMode::kCreate);
  uint32_t size = 1;
  EXPECT_EQ(created->Size(&size), 0);
  EXPECT_EQ(size, 0u) << "create truncates";
  auto fresh = OpenOk("NewName.Txt", OpenMode::kCreate);
  EXPECT_TRUE(std::filesystem::exists(dir / "NewName.Txt"));

  // An append handle keeps what is there and creates what is not.
  dir.Write("log", "line one\r\n");
  auto kept = OpenOk("log", OpenMode::kAppend);
  EXPECT_EQ(kept->Size(&size), 0);
  EXPECT_EQ(size, 10u) << "an existing file is not truncated";
  EXPECT_EQ(kept->Append("line two\r\n", 10, &done), 0);
  EXPECT_EQ(dir.Read("log"), "line one\r\nline two\r\n");
  auto made = OpenOk("new.log", OpenMode::kAppend);
  EXPECT_EQ(made->Size(&size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(PosixFile::Open(dir / "sub", OpenMode::kAppend, &f), 5);
  EXPECT_EQ(PosixFile::Open(dir / "nodir/new.log", OpenMode::kAppend, &f), 2);

  // Root passes over the permission bits, so the 0400 file would open and the check would mean
  // nothing.
  if (::geteuid() != 0) {
    dir.Write("locked", "x", 0400);
    EXPECT_EQ(PosixFile::Open(dir / "locked", OpenMode::kReadWrite, &f), 5);
  }
}

TEST_F(PosixFileTest, HandlesAreNotInheritedByChildPrograms) {
  dir.Write("f", "x");
  std::unique_ptr<File> f = OpenOk("f", OpenMode::kReadWrite);
  const int fd = static_cast<PosixFile*>(f.get())->fd();
  // The flag acts at exec, not at fork: a started program loses the descriptor, but a merely
  // forked copy of this process keeps it.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(PosixFileTest, RegionLockConflictsBetweenHandlesOfOneProcess) {
  dir.Write("user.sl2", std::string(100, '\0'));
  auto node1 = OpenOk("user.sl2", OpenMode::kReadWrite);
  auto node2 = OpenOk("user.sl2", OpenMode::kReadWrite);
  // Ordinary fcntl locks belong to the process and would never conflict here, so the lock has to
  // belong to the open handle. node1 now holds bytes 0 to 11: a region from 11 shares one byte
  // with it, a region from 12 none.
  EXPECT_EQ(node1->LockRegion(true, 0, 12), 0);
  EXPECT_EQ(node2->LockRegion(true, 0, 12), 33);
  EXPECT_EQ(node2->LockRegion(true, 11, 5), 33) << "overlap conflicts";
  EXPECT_EQ(node2->LockRegion(true, 12, 4), 0) << "the next bytes are free";
  EXPECT_EQ(node1->LockRegion(false, 0, 12), 0);
  EXPECT_EQ(node2->LockRegion(true, 0, 12), 0);
  EXPECT_EQ(node2->LockRegion(false, 0, 12), 0);
  // To fcntl a length of 0 means up to the end of the file and beyond, which would run into bytes
  // 12 to 15 that node2 still holds. A zero length must therefore not be passed on as it is.
  EXPECT_EQ(node1->LockRegion(true, 0, 0), 0) << "a zero length locks nothing";
  EXPECT_EQ(node2->LockRegion(true, 0, 12), 0);
}

TEST_F(PosixFileTest, ClosingAnotherHandleKeepsTheLock) {
  // The size refresh opens and closes a second handle while the header is
  // locked: the lock must survive (it would not with process locks).
  dir.Write("f", std::string(20, '\0'));
  auto holder = OpenOk("f", OpenMode::kReadWrite);
  ASSERT_EQ(holder->LockRegion(true, 0, 12), 0);
  {
    auto refresh = OpenOk("f", OpenMode::kReadWrite);
    EXPECT_EQ(refresh->Close(), 0);
  }
  auto other = OpenOk("f", OpenMode::kReadWrite);
  EXPECT_EQ(other->LockRegion(true, 0, 12), 33);
  EXPECT_EQ(holder->Close(), 0);  // closing the holder releases it
  EXPECT_EQ(other->LockRegion(true, 0, 12), 0);
}

TEST_F(PosixFileTest, LockOfAKilledProcessIsReleased) {
  dir.Write("f", std::string(20, '\0'));
  // The pipe tells the parent when the child has its lock; without it the parent could try the
  // region first and find it free.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = test::ForkChild();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<File> f;
    char ok =
        PosixFile::Open(dir / "f", OpenMode::kReadWrite, &f) == 0 && f->LockRegion(true, 0, 12) == 0
            ? 'y'
            : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    // The child keeps the lock until it is killed and never unlocks or closes, so only the system
    // can release it.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  // The parent has closed its own write end, so a child that dies early makes this read return 0
  // instead of waiting for ever.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');
  auto mine = OpenOk("f", OpenMode::kReadWrite);
  EXPECT_EQ(mine->LockRegion(true, 0, 12), 33);
  ::kill(child, SIGKILL);
  // kill returns before the child is gone; the wait makes sure that its descriptors are closed and
  // the lock is free before the next try.
  int status;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(mine->LockRegion(true, 0, 12), 0);
}

// Appends land at the true end even while other processes append to the same
// file through their own handles: nothing is written over, nothing interleaves.
TEST_F(PosixFileTest, AppendsOfManyProcessesAreAllKeptWhole) {
  dir.Write("log", "");
  constexpr int kProcesses = 6, kLines = 400;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = test::ForkChild();
    ASSERT_GE(child, 0);
    // The child must leave by _exit, or it would run on through the rest of the test as a second
    // parent. Status 1 means the open failed, 2 a failed or short append.
    if (child == 0) {
      std::unique_ptr<File> f;
      if (PosixFile::Open(dir / "log", OpenMode::kAppend, &f) != 0) ::_exit(1);
      const std::string line = "process " + std::to_string(p) + " line\r\n";
      for (int i = 0; i < kLines; ++i) {
        uint32_t done = 0;
        if (f->Append(line.data(), static_cast<uint32_t>(line.size()), &done) != 0 ||
            done != line.size())
          ::_exit(2);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  // Waiting starts only after the last fork, so that the children can append at the same time.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = dir.Read("log");
  std::vector<int> counts(kProcesses, 0);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a partial last line";
    std::string line = text.substr(at, end - at);
    int p = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "process %d line", &p), 1) << line;
    // sscanf already returns 1 once the number is read, whatever follows it. Building the line
    // again and comparing catches torn text such as "process 3 liprocess 4 line".
    ASSERT_TRUE(p >= 0 && p < kProcesses && line == "process " + std::to_string(p) + " line")
        << line;
    ++counts[static_cast<size_t>(p)];
    at = end + 2;
  }
  for (int c : counts) EXPECT_EQ(c, kLines);
  // A handle opened read-only may not append.
  auto reader = OpenOk("log", OpenMode::kReadOnly);
  uint32_t done = 7;
  EXPECT_EQ(reader->Append("x", 1, &done), 5);
  EXPECT_EQ(done, 0u);
}

// A descriptor handed on by the starting program is taken only when it is
// open for writing on the very file named; it is then closed for children.
TEST_F(PosixFileTest, HandedOnDescriptorIsTakenOnlyForItsOwnFile) {
  const std::string lock = dir / "KORVANTE.NOD";
  const std::string other = dir / "OTHER";
  const int writable = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int readOnly = ::open(lock.c_str(), O_RDONLY);
  const int elsewhere = ::open(other.c_str(), O_RDWR | O_CREAT, 0644);
  // Numbers 0 to 2 are the standard streams, and "1" stands among the refused cases as one of
  // them.
  ASSERT_GE(writable, 3);
  ASSERT_GE(readOnly, 3);
  ASSERT_GE(elsewhere, 3);
  // Refused are text that is not purely digits, a standard stream, a number too large for an int,
  // a descriptor not open for writing, and one whose file is not the one named.
  const struct {
    std::string number;
    std::string path;
  } refused[] = {{"", lock},
                 {"x" + std::to_string(writable), lock},
                 {std::to_string(writable) + " ", lock},
                 {"1", lock},
                 {"99999", lock},
                 {"12345678901", lock},
                 {std::to_string(readOnly), lock},
                 {std::to_string(elsewhere), lock},
                 {std::to_string(writable), other},
                 {std::to_string(writable), dir / "MISSING"}};
  for (const auto& c : refused)
    EXPECT_EQ(AdoptDescriptor(c.number, c.path), nullptr) << c.number << " " << c.path;
  // The same number was refused above with other names, so this also shows that a refusal leaves
  // the descriptor open.
  std::unique_ptr<File> taken = AdoptDescriptor(std::to_string(writable), lock);
  ASSERT_NE(taken, nullptr);
  // The plain open above left this flag clear, so the adoption set it on the very number handed
  // on.
  EXPECT_NE(::fcntl(writable, F_GETFD) & FD_CLOEXEC, 0);
  // It is the same open file: its lock is this handle's, and another handle meets it.
  EXPECT_EQ(taken->LockRegion(true, 0, 1), 0);
  std::unique_ptr<File> second = OpenOk("KORVANTE.NOD", OpenMode::kAppend);
  EXPECT_EQ(second->LockRegion(true, 0, 1), 33);
  ::close(readOnly);
  ::close(elsewhere);
}

}  // namespace
}  // namespace korvante
