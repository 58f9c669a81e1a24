// The watchers' end of the watch socket.
#include "platform/watch_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/clock.h"

namespace korvante {

namespace {

// CONFIG.SL2's node number: signed 16 bits at this offset.
constexpr off_t kConfigNodeNumberOffset = 57;

// The scan compares names without regard to case and returns the first match in readdir order,
// spelled as on disk so that the host can open it. A directory that cannot be opened gives the
// same empty result as one without the name.
std::optional<std::string> EntryNamed(const std::string& dir, const char* name) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* entry = readdir(d)) {
    if (strcasecmp(entry->d_name, name) == 0) {
      found = dir + "/" + entry->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

bool IsNodeDirectory(const std::string& hostDir) {
  std::optional<std::string> config = EntryNamed(hostDir, "CONFIG.SL2");
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts, while a directory of that
  // name does not.
  return config && stat(config->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int NodeNumberOf(const std::string& hostDir) {
  std::optional<std::string> config = EntryNamed(hostDir, "CONFIG.SL2");
  if (!config) return 0;
  const int fd = open(config->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint8_t bytes[2] = {0, 0};
  const bool read = pread(fd, bytes, 2, kConfigNodeNumberOffset) == 2;
  close(fd);
  // Low byte first, then the sign: bytes 05h 01h give 261, FFh FFh give -1. A file too short to
  // hold both bytes gives 0.
  return read ? static_cast<int16_t>(bytes[0] | (bytes[1] << 8)) : 0;
}

WatchConnect ConnectToNode(const std::string& hostDir, int* fd) {
  *fd = -1;
  const std::string path = hostDir + "/" + kWatchSocketName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL, which the memcpy below copies too.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return WatchConnect::kFailed;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return WatchConnect::kFailed;
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    *fd = s;
    return WatchConnect::kConnected;
  }
  // close() may overwrite errno, which the caller reads after kFailed, so connect's value is kept
  // across it.
  const int error = errno;
  close(s);
  errno = error;
  if (error == ENOENT || error == ECONNREFUSED) return WatchConnect::kFree;
  if (error == EACCES || error == EPERM) return WatchConnect::kDenied;
  return WatchConnect::kFailed;
}

WatchRead ReadView(int fd, std::string* buffer, NodeView* view, int timeoutMs) {
  // The deadline is fixed once, so partial views and interrupted waits do not extend the timeout.
  const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  bool haveView = false;
  for (;;) {
    // The buffer is tried before any wait, since an earlier call may have left bytes in it. Bad
    // data outranks a view taken in the same pass.
    bool bad = false;
    while (TakeNodeView(buffer, view, &bad)) haveView = true;
    if (bad) return WatchRead::kBad;
    if (haveView) return WatchRead::kView;
    int wait = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) return WatchRead::kTimedOut;
      wait = static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) return WatchRead::kEnded;
    if (ready <= 0) continue;
    char chunk[16384];
    // MSG_DONTWAIT keeps a false wakeup from blocking past the deadline; the loop then goes back
    // to poll.
    const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return WatchRead::kEnded;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return WatchRead::kEnded;
    }
    buffer->append(chunk, static_cast<size_t>(n));
  }
}

void ShowPicture(const ScreenPicture& picture, Screen* screen) {
  // Cells lie row by row, two values each: with 80 columns, row 2 starts at index 160.
  size_t i = 0;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column, i += 2) {
      screen->WriteDirect(row, column, picture.cells[i], picture.cells[i + 1]);
    }
  }
  screen->SetCursor(picture.cursorRow, picture.cursorColumn);
}

NodeState FreeNode(int node) {
  NodeState state;
  state.node = node;
  return state;
}

}  // namespace korvante
