// The caller's line: raw mode on a terminal, non-blocking writes, and
// waits in poll() that notice a dropped line at once.
#include "tools/transfer/line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvante::transfer_program {

namespace {

volatile sig_atomic_t gHangUp = 0;
volatile sig_atomic_t gStop = 0;

void OnHangUp(int) { gHangUp = 1; }
void OnStop(int) { gStop = 1; }

}  // namespace

uint64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnHangUp;  // no SA_RESTART: a poll returns at once
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed line is EPIPE, a lost line
  signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a failed write, like a full disk
}

bool HangUpSignalled() { return gHangUp != 0; }
bool StopSignalled() { return gStop != 0; }

CallerLine::CallerLine(int in, int out) : in_(in), out_(out) {
  // A terminal is the caller's line itself: raw, no echo, no signals, all
  // eight bits, so ZMODEM's bytes pass and the prompts do their own echo.
  if (isatty(in_) && tcgetattr(in_, &saved_) == 0) {
    haveTerminal_ = true;
    struct termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in_, TCSANOW, &raw);
  }
  // Writes never block the loop: the line's description is shared with the
  // door, so its flags go back on the way out.
  savedInFlags_ = fcntl(in_, F_GETFL);
  savedOutFlags_ = fcntl(out_, F_GETFL);
  if (savedOutFlags_ >= 0) fcntl(out_, F_SETFL, savedOutFlags_ | O_NONBLOCK);
}

CallerLine::~CallerLine() { Restore(); }

void CallerLine::Restore() {
  if (haveTerminal_) {
    // At once, not after the output drains: a caller who takes nothing (or
    // a line that is gone) must not hold the way out.
    tcsetattr(in_, TCSANOW, &saved_);
    haveTerminal_ = false;
  }
  if (savedOutFlags_ >= 0) fcntl(out_, F_SETFL, savedOutFlags_);
  if (savedInFlags_ >= 0) fcntl(in_, F_SETFL, savedInFlags_);
  savedInFlags_ = savedOutFlags_ = -1;
}

bool CallerLine::lost() const { return lost_ || gHangUp != 0; }

void CallerLine::Unread(std::span<const uint8_t> bytes) {
  pending_.insert(pending_.begin(), bytes.begin(), bytes.end());
}

CallerLine::Wait CallerLine::Read(std::vector<uint8_t>* bytes, int timeoutMs) {
  if (!pending_.empty()) {
    bytes->insert(bytes->end(), pending_.begin(), pending_.end());
    pending_.clear();
    return Wait::kData;
  }
  if (lost()) return Wait::kLost;
  pollfd p{in_, POLLIN, 0};
  int rc = poll(&p, 1, std::max(timeoutMs, 0));
  if (rc < 0) {
    if (errno != EINTR) lost_ = true;
    return lost() ? Wait::kLost : Wait::kInterrupted;
  }
  if (rc == 0) return Wait::kTimeout;
  if ((p.revents & POLLIN) == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    lost_ = true;
    return Wait::kLost;
  }
  uint8_t buffer[65536];
  ssize_t n = read(in_, buffer, sizeof buffer);
  if (n > 0) {
    bytes->insert(bytes->end(), buffer, buffer + n);
    return Wait::kData;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
    return Wait::kInterrupted;
  }
  lost_ = true;  // end of input, or EIO on a terminal that hung up
  return Wait::kLost;
}

long CallerLine::WriteSome(std::span<const uint8_t> bytes) {
  if (lost()) return -1;
  if (bytes.empty()) return 0;
  ssize_t n = write(out_, bytes.data(), bytes.size());
  if (n >= 0) return n;
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  lost_ = true;
  return -1;
}

long CallerLine::OutputHeld() const {
  int held = 0;
  // TIOCOUTQ is SIOCOUTQ too: a terminal's or a socket's unsent bytes. A
  // pipe answers FIONREAD on either end.
  if (ioctl(out_, TIOCOUTQ, &held) == 0 && held >= 0) return held;
  if (ioctl(out_, FIONREAD, &held) == 0 && held >= 0) return held;
  return -1;
}

bool CallerLine::WriteAll(std::string_view text, int timeoutMs) {
  auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs);
  while (!bytes.empty()) {
    long n = WriteSome(bytes);
    if (n < 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
    if (bytes.empty()) break;
    uint64_t now = NowMs();
    if (now >= deadline) return false;
    pollfd p{out_, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 1000))) > 0 &&
        (p.revents & (POLLERR | POLLNVAL)) != 0) {
      lost_ = true;
      return false;
    }
  }
  return true;
}

void CallerLine::Drain(int quietMs, int maxMs) {
  pending_.clear();
  enterEndedWithCr_ = false;
  uint64_t end = NowMs() + static_cast<uint64_t>(maxMs);
  std::vector<uint8_t> dropped;
  for (;;) {
    uint64_t now = NowMs();
    if (now >= end) return;
    dropped.clear();
    Wait w = Read(&dropped, static_cast<int>(std::min<uint64_t>(quietMs, end - now)));
    if (w == Wait::kTimeout || w == Wait::kLost) return;
  }
}

}  // namespace korvante::transfer_program
