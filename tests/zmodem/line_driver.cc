/*
 * Runs one ZMODEM session against a peer over a descriptor, in real time. The session does no I/O
 * itself: bytes read go in through Feed, bytes it wants sent wait in Output until Consumed reports
 * how many left, and Tick passes it the clock. DriveSide loops over these steps until the session
 * ends, the line closes or time runs out, while AbortSide waits for the session to start and then
 * sends what an abort produces. PeerProcess supplies the other end by forking a program with a
 * socket as its standard input and output.
 */
#include "tests/zmodem/line_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "tests/support/fork.h"
#include "zmodem/core.h"

namespace korvante::test {
namespace {

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

DriveResult DriveSide(zmodem::Session& side, int fd, uint64_t limitMs, uint64_t bytesPerSecond) {
  DriveResult result;
  const uint64_t start = NowMs();
  uint64_t now = start;
  side.Start(now);
  std::vector<uint8_t> buffer(65536);
  // A slow line: each way, no more than bytesPerSecond since the start.
  uint64_t readTotal = 0, writtenTotal = 0;
  // Captures now by reference, so the budget grows as the loop refreshes the clock. At 240 bytes
  // per second, 500 ms in, may is 121; with 100 bytes done, 21 are left. The added 1 lets a byte
  // through at the very start.
  auto allowance = [&](uint64_t done) -> size_t {
    if (bytesPerSecond == 0) return buffer.size();
    const uint64_t may = (now - start) * bytesPerSecond / 1000 + 1;
    return may > done ? static_cast<size_t>(std::min<uint64_t>(may - done, buffer.size())) : 0;
  };
  // A finished session stays in the loop while it still has output, so that its closing bytes
  // reach the peer.
  while ((!side.Done() || !side.Output().empty()) && now - start < limitMs) {
    const bool mayRead = allowance(readTotal) > 0;
    const bool mayWrite = allowance(writtenTotal) > 0;
    // With events at 0, poll() still reports POLLHUP and POLLERR, so a closed line is noticed even
    // while reading is held back.
    pollfd p{fd, static_cast<short>(side.Done() || !mayRead ? 0 : POLLIN), 0};
    if (!side.Output().empty() && mayWrite) p.events |= POLLOUT;
    const uint64_t wake = side.Done() ? now + 100 : side.WakeAtMs();
    // Held back by the rate: look again in a few milliseconds.
    const uint64_t most = (mayRead && (mayWrite || side.Output().empty())) ? 200 : 5;
    // The comparison guards the unsigned subtraction: a wake time already past gives a timeout of
    // 0, not a huge number.
    const int timeout =
        static_cast<int>(std::clamp<uint64_t>(wake > now ? wake - now : 0, 0, most));
    const int ready = ::poll(&p, 1, timeout);
    now = NowMs();
    if (ready < 0 && errno != EINTR) break;
    if (p.revents & POLLIN) {
      // At least 1, because a read of zero bytes returns 0 and would be taken for a closed line.
      const size_t want = std::max<size_t>(1, allowance(readTotal));
      const ssize_t n = ::read(fd, buffer.data(), want);
      if (n > 0) {
        readTotal += static_cast<uint64_t>(n);
        side.Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), now);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        result.lineClosed = true;
        break;
      }
    } else if (p.revents & (POLLHUP | POLLERR)) {
      result.lineClosed = true;
      break;
    }
    // Output is asked for again here, since Feed may just have added a reply.
    if (!side.Output().empty() && allowance(writtenTotal) > 0) {
      const auto out = side.Output();
      const ssize_t n =
          ::send(fd, out.data(), std::min(out.size(), allowance(writtenTotal)), MSG_NOSIGNAL);
      if (n > 0) {
        writtenTotal += static_cast<uint64_t>(n);
        side.Consumed(static_cast<size_t>(n), now);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        result.lineClosed = true;
        break;
      }
    }
    // What the socket still holds unread by the peer: its drain is the
    // line's sign of life while we wait.
    int held = 0;
    if (::ioctl(fd, SIOCOUTQ, &held) == 0 && held >= 0)
      side.LineHeld(static_cast<size_t>(held), now);
    side.Tick(now);
  }
  result.outcome = side.outcome();
  result.ms = now - start;
  return result;
}

void AbortSide(zmodem::Session& side, int fd) {
  uint64_t now = NowMs();
  side.Start(now);
  // The peer is waiting once its first header has come (lrzsz drops what
  // arrives before it listens). What we would answer is not sent.
  std::vector<uint8_t> buffer(4096);
  const uint64_t start = now;
  while (!side.Started() && now - start < 5000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      side.Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), NowMs());
    }
    now = NowMs();
  }
  // Drops whatever the session queued so far, so that Output holds just what Abort adds.
  side.Consumed(side.Output().size(), now);
  side.Abort(now);
  const auto out = side.Output();
  size_t done = 0;
  while (done < out.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 1000) <= 0) break;
    const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH becomes an empty stream, the loop does not run and the answer is false.
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const std::string& dir) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
  // The child closes pair[0], its copy of our end; if it kept that open, it would not see end of
  // file when we close ours.
  Spawn(argv, dir, pair[1], pair[0]);
  ::close(pair[1]);
  // Non-blocking mode is set on our end alone. The two ends have separate flags, so the peer
  // program keeps the blocking input and output it starts with.
  fd_ = pair[0];
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const std::string& dir, int line) {
  Spawn(argv, dir, line, -1);
}

void PeerProcess::Spawn(const std::vector<std::string>& argv, const std::string& dir, int line,
                        int other) {
  pid_ = ForkChild();
  if (pid_ != 0) return;
  if (other >= 0) ::close(other);
  ::dup2(line, 0);
  ::dup2(line, 1);
  // Opened before chdir(), because a relative dir would no longer lead to the same place
  // afterwards.
  const int log = ::open((dir + "/peer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log >= 0) ::dup2(log, 2);
  // 126 marks a directory that could not be entered and 127 a program that could not be run; Wait
  // returns either as a plain exit status. _exit() skips the exit handlers and buffers copied from
  // the parent.
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) Wait(0);
  if (fd_ >= 0) ::close(fd_);
}

int PeerProcess::Wait(int ms) {
  if (pid_ <= 0) return -1;
  // The child's end is awaited in poll() on its pidfd, never by polling.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    ::poll(&p, 1, ms);
    ::close(pidfd);
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // Forgetting the pid once the child is reaped keeps a later Wait or the destructor from
    // signalling an unrelated process that got the same number.
    pid_ = -1;
    // Death by a signal is moved above the range of exit codes: SIGTERM, 15, gives 1015.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

DriveResult Drive(zmodem::Session& side, int fd, uint64_t limitMs, uint64_t bytesPerSecond) {
  return DriveSide(side, fd, limitMs, bytesPerSecond);
}
void StartAndAbort(zmodem::Session& side, int fd) { AbortSide(side, fd); }

}  // namespace korvante::test
