// Child programs on the host: fork and exec, the exit status word, the
// search for an executable, and the relay between a child on a socket pair
// and the caller's telnet connection. Every wait of the relay sleeps in
// poll(); data moves in large reads and writes, so the relay costs the
// transfer little.
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/dos_namespace.h"
#include "platform/host_failure.h"

extern char** environ;

namespace korvante {
namespace {

int ExecErrorToDos(int error) {
  switch (error) {
    case ENOENT: return dos::kFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return dos::kPathNotFound;
    case E2BIG:
    case ENOMEM:
    case EAGAIN: return dos::kNotEnoughMemory;
    case ENOEXEC: return dos::kBadFormat;
    case EMFILE:
    case ENFILE: return dos::kTooManyOpenFiles;
    default: return dos::kAccessDenied;  // EACCES, EPERM, ETXTBSY, EISDIR ...
  }
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

uint16_t ExitStatusWord(int waitStatus) {
  if (WIFEXITED(waitStatus)) return static_cast<uint16_t>(WEXITSTATUS(waitStatus) & 0xFF);
  if (WIFSIGNALED(waitStatus)) {
    return static_cast<uint16_t>(0x0100 | (WTERMSIG(waitStatus) & 0xFF));
  }
  return 0x0100;
}

namespace {

// A child started: its pid, or the DOS error of the start.
struct Started {
  int dosError = 0;
  pid_t pid = -1;
};

// The dispositions a child's run changes in the door, put back by Restore.
class ChildSignals {
 public:
  // As system() does: a Ctrl-C or Ctrl-\ on the terminal during the child's
  // run is the child's business; the door lives on to clean up after it.
  ChildSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInt_);
    ::sigaction(SIGQUIT, &ignore, &oldQuit_);
  }
  ~ChildSignals() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;
  // In the child, before exec: the usual dispositions back.
  void InChild() const {
    ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored in the child
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    ::sigaction(SIGINT, &oldInt_, nullptr);  // a handler becomes the default at exec
    ::sigaction(SIGQUIT, &oldQuit_, nullptr);
  }

 private:
  struct sigaction oldInt_ {
  }, oldQuit_{};
};

// Forks and execs hostPath with args; lineFd, when not -1, becomes the
// child's standard input and output; envp is its environment.
Started StartChild(const std::string& hostPath, const std::vector<std::string>& args, int lineFd,
                   char** envp, const ChildSignals& signals) {
  if (hostPath.empty()) return Started{dos::kFileNotFound, -1};
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(hostPath);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec
  // closes it (O_CLOEXEC), so the parent reads end of file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Started{ExecErrorToDos(errno), -1};
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    NoteHostFailure(ExecErrorToDos(error), hostPath, error);
    return Started{ExecErrorToDos(error), -1};
  }
  if (pid == 0) {
    signals.InChild();
    ::close(report[0]);
    // dup2 clears close-on-exec on the copies.
    if (lineFd >= 0 && (::dup2(lineFd, 0) < 0 || ::dup2(lineFd, 1) < 0)) {
      int error = errno;
      ssize_t ignored = ::write(report[1], &error, sizeof error);
      (void)ignored;  // the parent sees a start error either way
      ::_exit(127);
    }
    ::execve(hostPath.c_str(), argv.data(), envp);
    int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;  // the parent sees a start error either way
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    // The sysop's log gives the system's reason.
    NoteHostFailure(ExecErrorToDos(error), hostPath, error);
    return Started{ExecErrorToDos(error), -1};
  }
  return Started{dos::kOk, pid};
}

// A child's environment: the door's own, with each of settings
// ("NAME=value") in place of the door's value of that name. Built before
// the fork, so the door's environment is never changed while its other
// thread runs.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::vector<std::string> settings) : settings_(std::move(settings)) {
    for (char** e = environ; *e != nullptr; ++e) {
      if (!Overridden(*e)) pointers_.push_back(*e);
    }
    for (std::string& setting : settings_) pointers_.push_back(setting.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  bool Overridden(const char* entry) const {
    for (const std::string& setting : settings_) {
      const size_t name = setting.find('=') + 1;
      if (std::strncmp(entry, setting.c_str(), name) == 0) return true;
    }
    return false;
  }
  std::vector<std::string> settings_;
  std::vector<char*> pointers_;
};

uint16_t WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return ExitStatusWord(status);
}

}  // namespace

ExecResult RunChild(const std::string& hostPath, const std::vector<std::string>& args,
                    std::vector<std::string> settings) {
  ChildSignals signals;
  ChildEnvironment environment(std::move(settings));
  Started started = StartChild(hostPath, args, -1, environment.get(), signals);
  if (started.dosError != dos::kOk) return ExecResult{started.dosError, 0};
  return ExecResult{dos::kOk, WaitChild(started.pid)};
}

std::string FindExecutable(const std::string& name, const std::vector<std::string>& hostDirs,
                           std::string* withoutExecuteBit) {
  if (withoutExecuteBit != nullptr) withoutExecuteBit->clear();
  if (name.empty() || name.find('/') != std::string::npos) return {};
  for (const std::string& dir : hostDirs) {
    if (dir.empty()) continue;
    std::optional<std::string> entry = MatchEntry(dir, name);
    if (!entry) continue;
    std::string path = JoinHost(dir, *entry);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(path.c_str(), X_OK) == 0) return path;
      if (withoutExecuteBit != nullptr && withoutExecuteBit->empty()) *withoutExecuteBit = path;
    }
  }
  return {};
}

std::vector<std::string> SearchPathDirectories(std::string_view path, char separator) {
  std::vector<std::string> dirs;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(separator, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) dirs.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

std::string FindOnPath(const std::string& name, std::vector<std::string> first,
                       std::string* withoutExecuteBit) {
  if (const char* path = std::getenv("PATH")) {
    for (std::string& dir : SearchPathDirectories(path, ':')) first.push_back(std::move(dir));
  }
  return FindExecutable(name, first, withoutExecuteBit);
}

namespace {

// How long the door waits for the caller's answers about BINARY: a client
// answers within a round trip; one that never answers (a raw socket) costs
// no more than this.
constexpr int kBinaryWaitMs = 2000;
// How long the child's last output may wait for a caller who takes nothing.
constexpr int kLastOutputWaitMs = 10000;
// One read at a time, and how much may wait for the other side before the
// relay stops reading from this one.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kQueueLimit = 4 * kChunk;
constexpr size_t kLastDrainLimit = 64 * kChunk;

// Bytes on their way to one side, sent from the front.
class ByteQueue {
 public:
  bool empty() const { return head_ == bytes_.size(); }
  size_t size() const { return bytes_.size() - head_; }
  std::string* tail() {
    if (head_ > 0 && head_ >= bytes_.size() / 2) {
      bytes_.erase(0, head_);
      head_ = 0;
    }
    return &bytes_;
  }
  // Writes what fd takes now; false when fd is gone.
  bool SendTo(int fd) {
    while (!empty()) {
      ssize_t n = ::write(fd, bytes_.data() + head_, size());
      if (n > 0) {
        head_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    bytes_.clear();
    head_ = 0;
    return true;
  }

 private:
  std::string bytes_;
  size_t head_ = 0;
};

// A descriptor in non-blocking mode for the relay's time, its flags put back.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlocking() {
    if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  int fd_;
  int flags_;
};

// The relay's state: what waits for each side, and which sides are still there.
class Relay {
 public:
  explicit Relay(const RelayedLine& line) : line_(line), telnet_(*line.telnet) {}

  bool lineLost() const { return lineLost_; }
  void AskForBinary() { toCaller_.tail()->append(telnet_.RequestBinary()); }
  bool BinaryAnswered() const { return !telnet_.Pending(telnet::kBinary); }

  // One wait for any of the sides (at most timeoutMs), then what can move
  // moves. childFd -1: no child yet. Returns true when the child's process
  // ended (exitFd readable) or, without exitFd, its end of the line closed.
  bool Step(int childFd, int exitFd, int timeoutMs) {
    CheckHangUp(childFd);
    struct pollfd p[4];
    int n = 0;
    int callerIn = -1, callerOut = -1, child = -1, exited = -1;
    if (!lineLost_) {
      if (toChild_.size() < kQueueLimit) {
        callerIn = n;
        p[n++] = {line_.inFd, POLLIN, 0};
      }
      if (!toCaller_.empty()) {
        callerOut = n;
        p[n++] = {line_.outFd, POLLOUT, 0};
      }
    }
    // The child's end is watched only for something to do: a hang-up
    // there while the caller's queue is full would wake the poll at once.
    short childEvents = 0;
    if (toCaller_.size() < kQueueLimit) childEvents |= POLLIN;
    if (!toChild_.empty()) childEvents |= POLLOUT;
    if (childFd >= 0 && childOpen_ && childEvents != 0) {
      child = n;
      p[n++] = {childFd, childEvents, 0};
    }
    if (exitFd >= 0) {
      exited = n;
      p[n++] = {exitFd, POLLIN, 0};
    }
    int rc = ::poll(p, static_cast<nfds_t>(n), timeoutMs);
    if (rc < 0) {
      CheckHangUp(childFd);
      return false;
    }
    if (callerIn >= 0 && p[callerIn].revents != 0) ReadCaller(childFd);
    if (child >= 0 && p[child].revents != 0) {
      if ((p[child].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadChild(childFd, false);
      if (childOpen_ && !toChild_.SendTo(childFd)) childOpen_ = false;
    }
    if (callerOut >= 0 && p[callerOut].revents != 0 && !lineLost_ &&
        !toCaller_.SendTo(line_.outFd)) {
      Lose(childFd);
    }
    if (exited >= 0) return p[exited].revents != 0;
    return childFd >= 0 && !childOpen_;
  }

  // The child has ended: what it wrote last goes to the caller, then the
  // requests that bring the modes back, within a bounded wait.
  void Finish(int childFd, const TelnetProtocol::Modes& modes) {
    // Its process is gone, so what its end of the line holds is all there is.
    if (childFd >= 0 && childOpen_) ReadChild(childFd, true);
    telnet_.SetNvtLineEnds(false);
    toCaller_.tail()->append(telnet_.Restore(modes));
    int64_t lastProgress = NowMs();
    while (!lineLost_ && !toCaller_.empty()) {
      const size_t before = toCaller_.size();
      if (!toCaller_.SendTo(line_.outFd)) {
        Lose(-1);
        break;
      }
      if (toCaller_.size() < before) lastProgress = NowMs();
      if (toCaller_.empty()) break;
      if (NowMs() - lastProgress > kLastOutputWaitMs) break;  // a caller who takes nothing
      CheckHangUp(-1);
      struct pollfd p {
        line_.outFd, POLLOUT, 0
      };
      ::poll(&p, 1, 1000);
    }
  }

 private:
  // A line lost before the child started still closes its end once it has one.
  void CheckHangUp(int childFd) {
    if ((line_.hangUp != nullptr && *line_.hangUp) || lineLost_) Lose(childFd);
  }

  // The line is gone: the child's end is closed with it, so the child reads
  // what the caller sent before (as much as its end takes now), then end of
  // input, and ends as it does on a lost line; its writes fail from then on.
  void Lose(int childFd) {
    lineLost_ = true;
    if (childFd >= 0 && childOpen_) {
      (void)toChild_.SendTo(childFd);  // the child's end is closed next either way
      ::shutdown(childFd, SHUT_RDWR);
      childOpen_ = false;
    }
  }

  void ReadCaller(int childFd) {
    ssize_t n = ::read(line_.inFd, buffer_.data(), buffer_.size());
    if (n > 0) {
      telnet_.Receive(std::string_view(buffer_.data(), static_cast<size_t>(n)), toChild_.tail(),
                      toCaller_.tail());
      if (childFd >= 0 && childOpen_ && !toChild_.SendTo(childFd)) childOpen_ = false;
      return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Lose(childFd);  // end of input or a dead line
  }

  // What the child wrote, up to the queue's limit (all: everything there).
  void ReadChild(int childFd, bool all) {
    // A process the child left behind may still write: the last drain stops too.
    size_t taken = 0;
    while (all ? taken < kLastDrainLimit : toCaller_.size() < kQueueLimit) {
      ssize_t n = ::read(childFd, buffer_.data(), buffer_.size());
      if (n > 0) {
        taken += static_cast<size_t>(n);
        telnet_.Encode(std::string_view(buffer_.data(), static_cast<size_t>(n)), toCaller_.tail());
        if (!all && static_cast<size_t>(n) < buffer_.size()) break;
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) break;
      childOpen_ = false;  // the child closed its line (or ended)
      break;
    }
    if (!lineLost_ && !toCaller_.SendTo(line_.outFd)) Lose(childFd);
  }

  const RelayedLine& line_;
  TelnetProtocol& telnet_;
  ByteQueue toCaller_, toChild_;
  std::vector<char> buffer_ = std::vector<char>(kChunk);
  bool lineLost_ = false;
  bool childOpen_ = true;
};

// A descriptor that becomes readable when the process ends; -1 where the
// kernel has none (the relay then goes by the child's end of the line).
int ProcessExitFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;  // no such call on this system
  return -1;
#endif
}

}  // namespace

RelayResult RunRelayedChild(const std::string& hostPath, const std::vector<std::string>& args,
                            const RelayedLine& line, std::vector<std::string> settings) {
  RelayResult result;
  if (hostPath.empty()) {
    result.exec = ExecResult{dos::kFileNotFound, 0};
    return result;
  }
  TelnetProtocol& telnet = *line.telnet;
  const TelnetProtocol::Modes modes = telnet.Current();
  NonBlocking in(line.inFd);
  NonBlocking out(line.outFd);
  telnet.SetNvtLineEnds(true);
  Relay relay(line);

  relay.AskForBinary();
  const int64_t deadline = NowMs() + kBinaryWaitMs;
  for (int64_t left = kBinaryWaitMs; left > 0 && !relay.BinaryAnswered() && !relay.lineLost();
       left = deadline - NowMs()) {
    relay.Step(-1, -1, static_cast<int>(std::min<int64_t>(left, 1000)));
  }

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    telnet.SetNvtLineEnds(false);
    result.exec = ExecResult{dos::kTooManyOpenFiles, 0};
    return result;
  }
  // Room for a burst of the transfer on each side of the pair.
  const int room = static_cast<int>(kQueueLimit);
  for (int fd : pair) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  // The child's line is a plain socket pair.
  settings.push_back("KORVANTE_TELNET=0");
  ChildEnvironment environment(std::move(settings));
  Started started;
  {
    ChildSignals signals;
    started = StartChild(hostPath, args, pair[1], environment.get(), signals);
    ::close(pair[1]);
    if (started.dosError == dos::kOk) {
      const int exitFd = ProcessExitFd(started.pid);
      while (!relay.Step(pair[0], exitFd, 1000)) {}
      relay.Finish(pair[0], modes);
      ::close(pair[0]);
      if (exitFd >= 0) ::close(exitFd);
      result.exec = ExecResult{dos::kOk, WaitChild(started.pid)};
    } else {
      ::close(pair[0]);
      relay.Finish(-1, modes);
      result.exec = ExecResult{started.dosError, 0};
    }
  }
  result.lineLost = relay.lineLost();
  return result;
}

}  // namespace korvante
