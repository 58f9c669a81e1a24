// The caller's uploads, landing only in the upload directory.
#include "tools/transfer/uploads.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "platform/dos_namespace.h"
#include "transfer/upload_name.h"

namespace korvante::transfer_program {

namespace {

// Prepare() makes directories with this prefix and RemoveStaleStaging() finds them again by it, so
// both must go on using the same one.
constexpr const char* kStagingPrefix = ".korvante-staging-";
// A staging directory this old belongs to a run that was killed outright.
constexpr int64_t kStaleStagingSeconds = 24 * 3600;

// The space open to an ordinary user, in bytes: 1000 free blocks of 4096 give 4096000. When the
// file system cannot be asked the result is -1, and OfferFile() then leaves out its space check.
int64_t FreeBytes(const std::string& dir) {
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return -1;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

// Goes one level deep, enough for a staging directory, which holds plain files. A subdirectory
// would survive unlink(), and rmdir() would then leave the directory standing. The names are
// collected before anything is removed, so the listing does not change while it is read.
void RemoveTree(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    for (const std::string& n : names) unlink((dir + "/" + n).c_str());
  }
  rmdir(dir.c_str());
}

// Makes one level only, so the parent must exist. A directory already there is accepted; a
// symbolic link to one is not, because lstat() looks at the link itself.
bool MakePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st {};
  return errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Both arguments are held by reference and must outlive the batch.
UploadBatch::UploadBatch(const TransferSetup& setup, ResultFile& results)
    : setup_(setup), results_(results) {}

UploadBatch::~UploadBatch() {
  // Still set only when FileDone() was not called for the file. Such a file is dropped and not
  // kept as a partial.
  if (current_) {
    if (current_->fd >= 0) close(current_->fd);
    unlink(current_->stagedPath.c_str());
  }
  if (!staging_.empty()) RemoveTree(staging_);
}

// Has to succeed before files are offered: OfferFile() builds each staged path from staging_.
bool UploadBatch::Prepare(std::string* error) {
  if (setup_.uploadHostDir.empty()) {
    *error = "no upload directory";
    return false;
  }
  RemoveStaleStaging();
  // The staging directory lies inside the upload directory, so that FileDone() can link a finished
  // file into place; a hard link cannot cross file systems.
  std::string pattern = setup_.uploadHostDir + "/" + kStagingPrefix + "XXXXXX";
  // mkdtemp() writes the chosen name over the six X characters, so it needs a writable,
  // null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    *error = "the upload directory takes no files";
    return false;
  }
  staging_ = buffer.data();
  RemovePartialsOlderThanAWeek();
  return true;
}

void UploadBatch::RemoveStaleStaging() {
  DIR* d = opendir(setup_.uploadHostDir.c_str());
  if (d == nullptr) return;
  const time_t now = time(nullptr);
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    std::string path = setup_.uploadHostDir + "/" + e->d_name;
    struct stat st {};
    if (std::string(e->d_name).rfind(kStagingPrefix, 0) == 0 && lstat(path.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && now - st.st_mtime > kStaleStagingSeconds) {
      // Collected here and removed after closedir(), so the directory is not altered while it is
      // being listed.
      stale.push_back(path);
    }
  }
  closedir(d);
  for (const std::string& path : stale) RemoveTree(path);
}

std::string UploadBatch::CallerAbortDirectory() const {
  // Without an abort path or a known caller the result is empty, which turns off both keeping and
  // resuming.
  if (setup_.abortHostDir.empty() || setup_.callerNumber <= 0) return {};
  return setup_.abortHostDir + "/U" + std::to_string(setup_.callerNumber);
}

std::string UploadBatch::PartialPathFor(const std::string& storedName,
                                        const zmodem::FileInfo& info) const {
  // For caller 12, GAME.ZIP of 150000 bytes changed at 800000000 gives
  // "U12/GAME.ZIP-150000-800000000" under the abort path. A file sent without its size has no such
  // path, so it starts from the beginning each time.
  std::string dir = CallerAbortDirectory();
  if (dir.empty() || !info.sizeKnown) return {};
  // The same file is the same name, size and time of change.
  return dir + "/" + storedName + "-" + std::to_string(info.size) + "-" +
         std::to_string(info.modified);
}

void UploadBatch::RemovePartialsOlderThanAWeek() {
  if (setup_.abortHostDir.empty()) return;
  DIR* top = opendir(setup_.abortHostDir.c_str());
  if (top == nullptr) return;
  const time_t now = time(nullptr);
  std::vector<std::string> callers;
  while (dirent* e = readdir(top)) {
    std::string n = e->d_name;
    // Only entries named like the caller directories are entered: a U with something after it.
    if (n.size() > 1 && n[0] == 'U') callers.push_back(setup_.abortHostDir + "/" + n);
  }
  closedir(top);
  for (const std::string& dir : callers) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    std::vector<std::string> old;
    while (dirent* e = readdir(d)) {
      std::string path = dir + "/" + e->d_name;
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          now - st.st_mtime > kPartialKeepSeconds) {
        // Only regular files older than the limit are taken; one exactly a week old stays.
        old.push_back(path);
      }
    }
    closedir(d);
    for (const std::string& path : old) unlink(path.c_str());
    rmdir(dir.c_str());  // only when it is empty now
  }
}

bool UploadBatch::NameTaken(const std::string& storedName) const {
  return MatchEntry(setup_.uploadHostDir, storedName).has_value();
}

// Every upload that is not stored is recorded here: status D when the name is already taken, A for
// any other reason. The DOS directory is put in front of the name.
void UploadBatch::Refuse(char status, const std::string& name, uint64_t size) {
  results_.Add('R', status, setup_.uploadDosDir + name, size);
}

// The checks run from name to space, and a refusal is recorded before Skip is returned. current_
// is set last, once the file is open, so Write() and FileDone() do not act on an offer that was
// refused.
zmodem::FileAnswer UploadBatch::OfferFile(const zmodem::FileInfo& info) {
  const uint64_t size = info.sizeKnown ? info.size : 0;
  std::optional<std::string> stored = StoredUploadName(info.name);
  if (!stored) {
    Refuse('A', RefusedUploadName(info.name), size);
    return zmodem::FileAnswer::Skip();
  }
  if (NameTaken(*stored)) {
    Refuse('D', *stored, size);
    return zmodem::FileAnswer::Skip();
  }
  Current file;
  file.storedName = *stored;
  file.stagedPath = staging_ + "/" + *stored;
  file.partialPath = PartialPathFor(*stored, info);
  file.announcedSize = size;
  file.sizeKnown = info.sizeKnown;

  // Taken up again where an interruption left it.
  uint64_t offset = 0;
  // A partial is moved back into staging only if it is a regular file shorter than the announced
  // size. With 60000 of 150000 bytes kept, the offset becomes 60000. If the rename fails, for
  // instance because the abort path is on another file system, the upload starts from 0.
  struct stat st {};
  if (!file.partialPath.empty() && lstat(file.partialPath.c_str(), &st) == 0 &&
      S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < size &&
      rename(file.partialPath.c_str(), file.stagedPath.c_str()) == 0) {
    offset = static_cast<uint64_t>(st.st_size);
  }
  int64_t free = FreeBytes(setup_.uploadHostDir);
  // Only the rest has to fit: with 60000 of 150000 bytes there, 90000 are compared with the free
  // space. The subtraction cannot wrap, as an offset above 0 is below size.
  if (info.sizeKnown && free >= 0 && size - offset > static_cast<uint64_t>(free)) {
    // The partial goes back to the abort path, so the caller can still resume it when there is
    // more room.
    if (offset > 0) rename(file.stagedPath.c_str(), file.partialPath.c_str());
    Refuse('A', *stored, size);
    return zmodem::FileAnswer::Skip();
  }
  // A resumed file is opened without O_TRUNC, which would throw away the bytes already there. A
  // new one uses O_EXCL and so has to be created by this call.
  file.fd = offset > 0 ? open(file.stagedPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)
                       : open(file.stagedPath.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (file.fd < 0) {
    Refuse('A', *stored, size);
    return zmodem::FileAnswer::Skip();
  }
  current_ = std::move(file);
  return zmodem::FileAnswer::Accept(offset);
}

// The receiver hands over a subpacket at a time: the file is written in
// pieces of this size instead, as a buffered writer would.
constexpr size_t kWriteBuffer = 256 * 1024;

// Needs current_ to be set. pwrite() may take fewer bytes than it was given, so the loop moves
// both data and offset on until nothing is left. The buffer is emptied on failure too; writeFailed
// is what remembers the loss, and Write() then refuses more data.
bool UploadBatch::Flush() {
  Current& file = *current_;
  std::span<const uint8_t> data(file.pending);
  uint64_t offset = file.pendingOffset;
  while (!data.empty()) {
    ssize_t n = pwrite(file.fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure as well, or the loop could go round forever.
    if (n <= 0) {
      file.writeFailed = true;
      break;
    }
    data = data.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  file.pending.clear();
  return !file.writeFailed;
}

bool UploadBatch::Write(uint64_t offset, std::span<const uint8_t> data) {
  if (!current_ || current_->fd < 0 || current_->writeFailed) return false;
  Current& file = *current_;
  // The buffer holds one unbroken run. With 8192 bytes pending from offset 0, data for 8192 is
  // added to it, while any other offset forces the pending bytes out first.
  if (!file.pending.empty() && offset != file.pendingOffset + file.pending.size() && !Flush()) {
    return false;
  }
  if (file.pending.empty()) file.pendingOffset = offset;
  file.pending.insert(file.pending.end(), data.begin(), data.end());
  // True may mean only that the data is buffered. A disk error can therefore show up in a later
  // call, or in FileDone().
  return file.pending.size() < kWriteBuffer || Flush();
}

void UploadBatch::FileDone(const zmodem::FileReport& report) {
  // Empty for a file that OfferFile() skipped, whose refusal is already recorded.
  if (!current_) return;
  // What is still buffered goes first (a failure there fails the file).
  if (current_->fd >= 0 && !current_->writeFailed) (void)Flush();
  // Taken out of current_ at once, so the destructor does not deal with the same file a second
  // time.
  Current file = std::move(*current_);
  current_.reset();
  const uint64_t size = file.sizeKnown ? file.announcedSize : report.bytes;
  bool written = file.fd >= 0 && !file.writeFailed && close(file.fd) == 0;
  // close() can be the first to report a write error. Such a file is neither linked into place nor
  // kept as a partial.
  if (!written && file.fd >= 0 && !file.writeFailed) file.writeFailed = true;
  file.fd = -1;

  if (report.status == zmodem::FileStatus::kComplete && written) {
    // Linked in, never renamed over: a file of that name that appeared
    // meanwhile stays as it was.
    const std::string target = setup_.uploadHostDir + "/" + file.storedName;
    // Looked at again because the name may have been taken since OfferFile(). Should it be taken
    // between this check and link(), link() fails with EEXIST and the file is recorded as D all
    // the same.
    if (NameTaken(file.storedName)) {
      unlink(file.stagedPath.c_str());
      Refuse('D', file.storedName, size);
      return;
    }
    if (link(file.stagedPath.c_str(), target.c_str()) == 0) {
      // Removes just the staging name; the data stays under the target name.
      unlink(file.stagedPath.c_str());
      results_.Add('R', ' ', setup_.uploadDosDir + file.storedName, report.bytes);
      ++completed_;
      receivedBytes_ += report.bytes;
      return;
    }
    // Saved first, because unlink() may change errno.
    const int error = errno;
    unlink(file.stagedPath.c_str());
    Refuse(error == EEXIST ? 'D' : 'A', file.storedName, size);
    return;
  }
  // Interrupted: kept for this caller to go on with later, or removed.
  bool kept = false;
  // The abort directory is made before the caller's own directory inside it, since each call makes
  // one level. A file with a write error is not kept, as its contents may have gaps.
  if (!file.writeFailed && report.bytes > 0 && !file.partialPath.empty() &&
      MakePrivateDirectory(setup_.abortHostDir) && MakePrivateDirectory(CallerAbortDirectory())) {
    // Only what the receiver holds as checked stays.
    kept = truncate(file.stagedPath.c_str(), static_cast<off_t>(report.bytes)) == 0 &&
           rename(file.stagedPath.c_str(), file.partialPath.c_str()) == 0;
  }
  if (!kept) unlink(file.stagedPath.c_str());
  // Recorded as A even when the partial was kept, since nothing arrived in the upload directory.
  Refuse('A', file.storedName, size);
}

}  // namespace korvante::transfer_program
