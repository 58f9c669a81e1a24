// The delay line: each direction a queue of slices, each slice due at the
// moment its last byte would leave the far end of a line of that rate and
// delay. The sender is read only while the queue has room for it.
#include "tests/support/delay_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace korvante::test {

namespace {

// The existing flags are read first, so only O_NONBLOCK changes.
void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Bytes between two moments of a line of this rate, so pacing is smooth:
// a slice is at most 5 ms of the line (never less than a byte).
size_t SliceBytes(double rate) {
  // With no cap there is no pacing: a slice of 1 MiB is larger than the 64 KiB read buffer, so
  // each read stays one slice.
  if (rate <= 0) return 1 << 20;
  // At 9600 bytes a second a slice is 48 bytes; at 100 the product 0.5 truncates to 0 and the
  // floor of one byte keeps Read's loop advancing.
  return std::max<size_t>(1, static_cast<size_t>(rate * 0.005));
}

// One way of one connection.
class Direction {
 public:
  // Keeps a reference to shape and pointers to the counters, so all of them must outlive this
  // object. The descriptors are borrowed; Connection closes them.
  Direction(int from, int to, const LineShape& shape, uint32_t seed, std::atomic<uint64_t>* carried,
            std::atomic<uint64_t>* damaged)
      : from_(from), to_(to), shape_(shape), random_(seed), carried_(carried), damaged_(damaged) {
    // Bytes in flight on a full line: 10000 bytes a second with 200 ms one way gives 2000, on top
    // of which queueBytes may wait. An uncapped line has no such product and gets 4 MiB instead.
    const double bdp = shape.bytesPerSecond * shape.oneWayDelayMs / 1000.0;
    limit_ = shape.queueBytes + (shape.bytesPerSecond > 0 ? static_cast<size_t>(bdp) : 4u << 20);
    nextFlip_ = Gap(shape.flipOneIn);
    nextDrop_ = Gap(shape.dropOneIn);
  }

  bool done() const { return closedOut_; }
  // Stopping at limit_ pushes back on the sender through TCP. It also guarantees Read at least one
  // byte of room, so that a read of 0 there can only mean the end of the stream.
  bool wantsRead() const { return !eof_ && queued_ < limit_; }
  bool wantsWrite(int64_t now) const {
    return !closedOut_ && !slices_.empty() && slices_.front().due <= now;
  }
  // The next moment something falls due, or -1.
  int64_t nextDue() const { return slices_.empty() ? -1 : slices_.front().due; }
  int from() const { return from_; }
  int to() const { return to_; }

  // False when the sender's side failed.
  bool Read(int64_t now) {
    char buffer[64 * 1024];
    const size_t room = std::min(sizeof buffer, limit_ - queued_);
    ssize_t n = ::read(from_, buffer, room);
    // Read is tried without asking poll first, so having nothing to read counts as success; other
    // errors break the connection.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) {
      eof_ = true;
      CloseWhenDrained();
      return true;
    }
    // Drops can make this shorter than what was read, even empty, in which case nothing is queued.
    std::string bytes = Damage(buffer, static_cast<size_t>(n));
    const size_t slice = SliceBytes(shape_.bytesPerSecond);
    for (size_t at = 0; at < bytes.size(); at += slice) {
      const size_t len = std::min(slice, bytes.size() - at);
      // A slice starts when the previous one has left the line, or now if the line is idle. At
      // 1000 bytes a second, 12 bytes read at time 0 on an idle line become slices of 5, 5 and 2
      // bytes that leave at 5, 10 and 12 ms; a delay of 100 ms makes them due at 105, 110 and 112.
      int64_t leaves = std::max(now, serialFree_);
      if (shape_.bytesPerSecond > 0) {
        leaves += static_cast<int64_t>(1e9 * static_cast<double>(len) / shape_.bytesPerSecond);
      }
      serialFree_ = leaves;
      // The delay is added after serialFree_ is stored, so it shifts arrival without slowing the
      // rate. Due times never decrease along the queue, which is why looking at the front is
      // enough.
      slices_.push_back({leaves + int64_t{shape_.oneWayDelayMs} * 1000000, bytes.substr(at, len)});
      queued_ += len;
    }
    return true;
  }

  // Writes what is due; false when the receiver's side failed.
  bool Write(int64_t now) {
    while (!slices_.empty() && slices_.front().due <= now) {
      Slice& s = slices_.front();
      // MSG_NOSIGNAL turns a vanished receiver into an error result instead of a SIGPIPE that
      // would end the test.
      ssize_t n = ::send(to_, s.bytes.data() + s.sent, s.bytes.size() - s.sent, MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      s.sent += static_cast<size_t>(n);
      carried_->fetch_add(static_cast<uint64_t>(n));
      // The socket took only part, so the slice stays in front and the next call resumes at
      // s.sent. Its room in queued_ is given back only when the whole slice has gone.
      if (s.sent < s.bytes.size()) return true;
      queued_ -= s.bytes.size();
      slices_.pop_front();
    }
    CloseWhenDrained();
    return true;
  }

 private:
  struct Slice {
    int64_t due;
    std::string bytes;
    size_t sent = 0;
  };

  // Bytes until the next damage of a kind that hits one byte in oneIn.
  uint64_t Gap(uint32_t oneIn) {
    // A countdown from this value never reaches zero in practice, which switches the damage off.
    if (oneIn == 0) return UINT64_MAX;
    // The distribution counts the misses before a hit, so adding 1 gives a gap of at least 1 that
    // averages oneIn bytes.
    std::geometric_distribution<uint64_t> gap(1.0 / oneIn);
    return gap(random_) + 1;
  }

  // The countdowns carry over from one read to the next, so the seed and a byte's position decide
  // what is hit, not how the stream was split into reads.
  std::string Damage(const char* data, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      char c = data[i];
      if (--nextFlip_ == 0) {
        c = static_cast<char>(~c);
        damaged_->fetch_add(1);
        nextFlip_ = Gap(shape_.flipOneIn);
      }
      if (--nextDrop_ == 0) {
        damaged_->fetch_add(1);
        nextDrop_ = Gap(shape_.dropOneIn);
        continue;
      }
      out.push_back(c);
    }
    return out;
  }

  // The sender closed and everything it sent has arrived: so does the end.
  void CloseWhenDrained() {
    // Only the write half is shut, so the opposite direction can go on carrying bytes. closedOut_
    // makes this happen once and lets done() report the end.
    if (eof_ && slices_.empty() && !closedOut_) {
      ::shutdown(to_, SHUT_WR);
      closedOut_ = true;
    }
  }

  int from_, to_;
  const LineShape& shape_;
  std::mt19937_64 random_;
  std::atomic<uint64_t>* carried_;
  std::atomic<uint64_t>* damaged_;
  std::deque<Slice> slices_;
  // Counts whole slices, including the part of the front one already sent.
  size_t queued_ = 0;
  size_t limit_ = 0;
  // When the line finishes sending the last queued slice, in nanoseconds, before the delay is
  // added.
  int64_t serialFree_ = 0;
  uint64_t nextFlip_ = 0, nextDrop_ = 0;
  bool eof_ = false;
  bool closedOut_ = false;
};

// Owns both descriptors and closes them when erased from the list, hence no copies. Each direction
// gets its own seed so the two are damaged independently.
struct Connection {
  Connection(int callerFd, int targetFd, const LineShape& shape, uint32_t seed,
             std::atomic<uint64_t>* up, std::atomic<uint64_t>* down, std::atomic<uint64_t>* damaged)
      : caller(callerFd),
        target(targetFd),
        upward(callerFd, targetFd, shape, seed, up, damaged),
        downward(targetFd, callerFd, shape, seed + 1, down, damaged) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int caller, target;
  Direction upward, downward;
  bool broken = false;
  ~Connection() {
    ::close(caller);
    ::close(target);
  }
  // A clean end needs both directions drained and shut; a failure on either side ends the pair at
  // once and drops what is still queued.
  bool done() const { return broken || (upward.done() && downward.done()); }
};

}  // namespace

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A list builds each Connection in place and never moves it, which a type without copy or move
// needs.
struct DelayLine::Loop {
  std::list<Connection> connections;
};

// Each early return leaves port_ at 0 and no thread running, so ok() is false and the destructor
// closes whatever was opened.
DelayLine::DelayLine(int targetPort, const LineShape& shape)
    : targetPort_(targetPort), shape_(shape) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port was left at 0, so the kernel picks a free one and getsockname reads it back into a.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return;
  }
  NonBlocking(listenFd_);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

// The thread is woken and joined before the descriptors are closed, because Run polls them until
// it returns. Open connections end with Run's local Loop.
DelayLine::~DelayLine() {
  if (thread_.joinable()) {
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listenFd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void DelayLine::Run() {
  Loop loop;
  uint32_t seed = shape_.seed;
  for (;;) {
    const int64_t now = NowNs();
    // Rebuilt on every turn because each direction's wishes change; the wake pipe and the listener
    // keep slots 0 and 1.
    std::vector<pollfd> p = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    int64_t due = -1;
    for (Connection& c : loop.connections) {
      for (Direction* d : {&c.upward, &c.downward}) {
        if (d->wantsRead()) p.push_back({d->from(), POLLIN, 0});
        if (d->wantsWrite(now)) p.push_back({d->to(), POLLOUT, 0});
        const int64_t next = d->nextDue();
        // Only future moments set the timeout. A slice already due is waiting for POLLOUT, and
        // counting it would make the timeout 0 and the loop spin.
        if (next > now && (due < 0 || next < due)) due = next;
      }
    }
    // Rounded up, so a slice is never looked at before it is due.
    const int timeoutMs = due < 0 ? -1 : static_cast<int>((due - now + 999999) / 1000000);
    if (::poll(p.data(), static_cast<nfds_t>(p.size()), timeoutMs) < 0 && errno != EINTR) return;
    if (p[0].revents != 0) return;
    if (p[1].revents != 0) {
      int caller = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (caller >= 0) {
        int target = ConnectLoopback(targetPort_);
        if (target < 0) {
          ::close(caller);
        } else {
          NonBlocking(target);
          const int one = 1;
          for (int fd : {caller, target}) {
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          }
          loop.connections.emplace_back(caller, target, shape_, seed, &up_, &down_, &damaged_);
          // Each connection uses two seeds, so with seed 1 the first gets 1 and 2 and the second 3
          // and 4.
          seed += 2;
        }
      }
    }
    // Every side is tried: a read or write that cannot move returns at once.
    const int64_t later = NowNs();
    for (auto it = loop.connections.begin(); it != loop.connections.end();) {
      Connection& c = *it;
      for (Direction* d : {&c.upward, &c.downward}) {
        if (c.broken) break;
        // Reading comes before writing, so on a line with no cap and no delay the bytes just read
        // are due at once and leave in the same pass.
        if (d->wantsRead() && !d->Read(later)) c.broken = true;
        if (!c.broken && d->wantsWrite(later) && !d->Write(later)) c.broken = true;
      }
      it = c.done() ? loop.connections.erase(it) : std::next(it);
    }
  }
}

}  // namespace korvante::test
