// The watch socket's thread. It owns the listening socket, the watchers and
// the read end of a transfer's progress pipe; the door's thread hands it the
// newest picture and state under the mutex and wakes it through an eventfd.
#include "platform/node_publisher.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sysop_log.h"

namespace korvante {

namespace {

// Pictures go out at most this often, so a fast listing costs a watcher a
// few pictures a second, not one per line.
constexpr int64_t kMinGapMs = 50;
constexpr size_t kProgressLineMax = 1024;

// The peer's supplementary groups, from the user database.
std::vector<gid_t> GroupsOf(uid_t uid, gid_t gid) {
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) return {};
  }
  groups.resize(static_cast<size_t>(count));
  return groups;
}

bool PeerAllowed(int fd) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
    return false;
  }
  const std::vector<gid_t> groups = GroupsOf(cred.uid, cred.gid);
  return PeerMayWatch(cred.uid, cred.gid, groups, geteuid(), getegid());
}

struct Watcher {
  int fd = -1;
  std::string out;  // the picture on its way
  size_t sent = 0;
  bool stale = true;  // a newer picture waits for it
};

}  // namespace

bool PeerMayWatch(uid_t peerUid, gid_t peerGid, std::span<const gid_t> peerGroups, uid_t ownUid,
                  gid_t ownGid) {
  if (peerUid == 0 || peerUid == ownUid || peerGid == ownGid) return true;
  return std::find(peerGroups.begin(), peerGroups.end(), ownGid) != peerGroups.end();
}

ScreenPicture PictureOf(const Screen& screen) {
  ScreenPicture picture;
  size_t i = 0;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = screen.At(row, column);
      picture.cells[i++] = cell.ch;
      picture.cells[i++] = cell.attr;
    }
  }
  picture.cursorRow = static_cast<uint8_t>(screen.CursorRow());
  picture.cursorColumn = static_cast<uint8_t>(screen.CursorColumn());
  return picture;
}

class NodePublisher::Impl {
 public:
  Impl(int listenFd, int wakeFd, std::string path, ino_t inode)
      : listenFd_(listenFd), wakeFd_(wakeFd), path_(std::move(path)), inode_(inode) {
    // The thread takes no signal: SIGALRM must interrupt the door's own
    // blocked write to the caller, and SIGHUP its wait, never this thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    Wake();
    thread_.join();
    for (Watcher& w : watchers_) close(w.fd);
    if (progressFd_ >= 0) close(progressFd_);
    if (pendingProgressFd_ >= 0) close(pendingProgressFd_);
    // Only our own socket: a door after this one may have put its own there.
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) unlink(path_.c_str());
    close(listenFd_);
    close(wakeFd_);
  }

  void Publish(const Screen& screen, const NodeState& state, bool screenChanged, bool always) {
    bool wake = false;
    bool takePicture = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (screenChanged) pictureStale_ = true;
      if (!(state == state_)) {
        state_ = state;
        dirty_ = true;
        wake = watched_;
      }
      // Nobody watching: the cells are left alone until a watcher comes
      // and the door's next flush takes them.
      takePicture = pictureStale_ && (watched_ || always);
    }
    if (takePicture) {
      const ScreenPicture picture = PictureOf(screen);
      std::lock_guard<std::mutex> lock(mutex_);
      pictureStale_ = false;
      if (!havePicture_ || !(picture == picture_) || joinerWaits_) {
        picture_ = picture;
        havePicture_ = true;
        dirty_ = true;
        joinerWaits_ = false;
        wake = wake || watched_;
      }
    }
    if (wake) Wake();
  }

  int BeginProgress() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    // The transfer program never waits for the door: its writes fail
    // instead when the pipe is full.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    fcntl(fds[1], F_SETFD, 0);  // the child's to inherit
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pendingProgressFd_ >= 0) close(pendingProgressFd_);
      pendingProgressFd_ = fds[0];
    }
    Wake();
    return fds[1];
  }

  void EndProgress() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      endProgress_ = true;
      progress_.reset();
      dirty_ = true;
    }
    Wake();
  }

 private:
  void Wake() {
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }

  void Run() {
    int64_t nextSendAt = 0;
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({wakeFd_, POLLIN, 0});
      fds.push_back({listenFd_, POLLIN, 0});
      fds.push_back({progressFd_, POLLIN, 0});  // a negative descriptor is passed over
      for (const Watcher& w : watchers_) {
        const bool sending = w.sent < w.out.size();
        fds.push_back({w.fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0});
      }
      int timeout = -1;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dirty_ && !watchers_.empty()) {
          timeout = static_cast<int>(std::clamp<int64_t>(nextSendAt - NowMs(), 0, kMinGapMs));
        }
      }
      if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;

      if (fds[0].revents != 0) {
        uint64_t count = 0;
        (void)!read(wakeFd_, &count, sizeof count);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (endProgress_ || pendingProgressFd_ >= 0) {
          if (progressFd_ >= 0) close(progressFd_);
          progressFd_ = -1;
          progressLine_.clear();
          if (endProgress_) progress_.reset();
          endProgress_ = false;
        }
        if (pendingProgressFd_ >= 0) {
          progressFd_ = pendingProgressFd_;
          pendingProgressFd_ = -1;
          fds[2].revents = 0;  // that was the descriptor before it
        }
      }
      // The watchers polled; those accepted now come after them.
      const size_t polled = fds.size() - 3;
      for (size_t i = 0; i < polled; ++i) {
        if (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR)) Drain(watchers_[i]);
      }
      if (fds[1].revents & POLLIN) Accept();
      if (fds[2].revents != 0 && progressFd_ >= 0) ReadProgress();
      std::erase_if(watchers_, [](const Watcher& w) { return w.fd < 0; });

      const int64_t now = NowMs();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dirty_ && !watchers_.empty() && now >= nextSendAt) {
          frame_ = FrameLocked();
          dirty_ = false;
          nextSendAt = now + kMinGapMs;
          for (Watcher& w : watchers_) w.stale = true;
        }
      }
      for (Watcher& w : watchers_) Send(w);
      std::erase_if(watchers_, [](const Watcher& w) { return w.fd < 0; });
      std::lock_guard<std::mutex> lock(mutex_);
      watched_ = !watchers_.empty();
    }
  }

  // The newest picture, with a transfer's progress on the status line.
  std::string FrameLocked() {
    NodeView view;
    view.state = state_;
    view.screen = picture_;
    if (progress_ && view.state.activity == Activity::kTransfer) {
      view.state.transfer = progress_;
      std::string text = TransferStatusText(*progress_);
      text.resize(kScreenColumns, ' ');
      const size_t row = (kScreenRows - 1) * kScreenColumns * 2;
      const uint8_t attr = view.screen.cells[row + 1];
      for (int c = 0; c < kScreenColumns; ++c) {
        view.screen.cells[row + 2 * c] = static_cast<uint8_t>(text[c]);
        view.screen.cells[row + 2 * c + 1] = attr;
      }
    }
    return EncodeNodeView(view);
  }

  void Accept() {
    for (;;) {
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (!PeerAllowed(fd)) {
        close(fd);
        continue;
      }
      Watcher w;
      w.fd = fd;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        watched_ = true;
        // The screen as it is now, or (when it changed since the door last
        // looked) the picture the door's next flush takes for it.
        const bool current = havePicture_ && !pictureStale_;
        if (current && (frame_.empty() || dirty_)) {
          // The newest picture, for everyone: the others are owed it too.
          frame_ = FrameLocked();
          dirty_ = false;
          for (Watcher& other : watchers_) other.stale = true;
        }
        w.stale = current;
        joinerWaits_ = joinerWaits_ || !current;
      }
      watchers_.push_back(std::move(w));
    }
  }

  void ReadProgress() {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(progressFd_, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        close(progressFd_);
        progressFd_ = -1;
        return;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      progressLine_.append(buffer, static_cast<size_t>(n));
      std::optional<TransferProgress> newest;
      size_t end;
      while ((end = progressLine_.find('\n')) != std::string::npos) {
        if (auto p = ParseProgressLine(std::string_view(progressLine_).substr(0, end))) newest = p;
        progressLine_.erase(0, end + 1);
      }
      // A line without an end that long is no progress line.
      if (progressLine_.size() > kProgressLineMax) progressLine_.clear();
      if (newest) {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_ = newest;
        dirty_ = true;
      }
    }
  }

  // What a watcher sends is nobody's business: read and dropped.
  static void Drain(Watcher& w) {
    char buffer[512];
    for (;;) {
      ssize_t n = recv(w.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      close(w.fd);
      w.fd = -1;
      return;
    }
  }

  void Send(Watcher& w) {
    if (w.fd < 0) return;
    for (;;) {
      // A picture that finished going out makes room for the newest.
      if (w.sent == w.out.size()) {
        if (!w.stale || frame_.empty()) return;
        w.out = frame_;
        w.sent = 0;
        w.stale = false;
      }
      ssize_t n =
          send(w.fd, w.out.data() + w.sent, w.out.size() - w.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        w.sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      close(w.fd);
      w.fd = -1;
      return;
    }
  }

  const int listenFd_;
  const int wakeFd_;
  const std::string path_;
  const ino_t inode_;
  std::thread thread_;
  // The thread's own.
  std::vector<Watcher> watchers_;
  std::string frame_;
  int progressFd_ = -1;
  std::string progressLine_;
  // Shared with the door's thread.
  std::mutex mutex_;
  bool stopping_ = false;
  bool havePicture_ = false;
  bool dirty_ = false;
  bool watched_ = false;       // the thread has watchers
  bool pictureStale_ = false;  // the screen changed since picture_ was taken
  bool joinerWaits_ = false;   // a watcher waits for the door to take a picture
  ScreenPicture picture_;
  NodeState state_;
  std::optional<TransferProgress> progress_;
  int pendingProgressFd_ = -1;
  bool endProgress_ = false;
};

std::unique_ptr<NodePublisher> NodePublisher::Start(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
    SysopLog(socketPath + ": path too long for the watch socket; the node is not watched");
    return nullptr;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // A socket a door before this one left behind (it was killed): the node's
  // lock says no door uses it now. Anything else of that name stays.
  struct stat st {};
  if (lstat(socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      SysopLog(socketPath + ": not a socket; the node is not watched");
      return nullptr;
    }
    unlink(socketPath.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0 || wake < 0) {
    SysopLog(std::string("watch socket: ") + std::strerror(errno) + "; the node is not watched");
    if (fd >= 0) close(fd);
    if (wake >= 0) close(wake);
    return nullptr;
  }
  // Created closed to others, so there is no moment when they could connect.
  const mode_t oldMask = umask(0117);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int bindError = errno;
  umask(oldMask);
  if (!bound || chmod(socketPath.c_str(), 0660) != 0 || listen(fd, 16) != 0 ||
      lstat(socketPath.c_str(), &st) != 0) {
    SysopLog(socketPath + ": " + std::strerror(bound ? errno : bindError) +
             "; the node is not watched");
    if (bound) unlink(socketPath.c_str());
    close(fd);
    close(wake);
    return nullptr;
  }
  return std::unique_ptr<NodePublisher>(
      new NodePublisher(std::make_unique<Impl>(fd, wake, socketPath, st.st_ino)));
}

NodePublisher::NodePublisher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NodePublisher::~NodePublisher() = default;

void NodePublisher::Publish(const Screen& screen, const NodeState& state, bool screenChanged,
                            bool always) {
  impl_->Publish(screen, state, screenChanged, always);
}
int NodePublisher::BeginProgress() { return impl_->BeginProgress(); }
void NodePublisher::EndProgress() { impl_->EndProgress(); }

}  // namespace korvante
