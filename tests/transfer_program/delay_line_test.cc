// The test kit's delay line: what goes in comes out in order, never sooner
// than the line's delay and rate allow, both ways, with the sender's end;
// damage changes about as many bytes as asked and is repeatable.
#include "tests/support/delay_line.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace korvante {
namespace {

using test::DelayLine;
using test::LineShape;

double Seconds() { return static_cast<double>(NowNs()) / 1e9; }

// A loopback listener on a free port, as the far end of the line.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// Everything fd gives until its end (blocking reads).
std::string ReadToEnd(int fd) {
  std::string out;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

void WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

struct Carried {
  std::string up, down;
  double upSeconds = 0, downSeconds = 0;  // from the first write to the end
};

// content goes each way at once, through a line of that shape.
Carried CarryBothWays(const LineShape& shape, const std::string& content) {
  Listener far;
  DelayLine line(far.port(), shape);
  EXPECT_TRUE(line.ok());
  int near = test::ConnectLoopback(line.port());
  int farEnd = far.Accept();
  Carried got;
  const double start = Seconds();
  std::thread farSide([&] {
    WriteAll(farEnd, content);
    ::shutdown(farEnd, SHUT_WR);
    got.up = ReadToEnd(farEnd);
    got.upSeconds = Seconds() - start;
  });
  WriteAll(near, content);
  ::shutdown(near, SHUT_WR);
  got.down = ReadToEnd(near);
  got.downSeconds = Seconds() - start;
  farSide.join();
  ::close(near);
  ::close(farEnd);
  return got;
}

// The figures are lower bounds only: a line never carries faster than its
// shape; how close it comes is the benchmark's business.
TEST(DelayLineTest, CarriesEveryByteInOrderNoSoonerThanRateAndDelay) {
  struct Case {
    double rate;
    int delayMs;
    size_t bytes;
  } cases[] = {{2000, 0, 3000}, {0, 150, 100000}, {50000, 100, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    LineShape shape;
    shape.bytesPerSecond = c.rate;
    shape.oneWayDelayMs = c.delayMs;
    const std::string content = RandomBytes(c.bytes, 7);
    Carried got = CarryBothWays(shape, content);
    EXPECT_TRUE(got.up == content) << "upstream differs";
    EXPECT_TRUE(got.down == content) << "downstream differs";
    const double least = c.delayMs / 1000.0 + (c.rate > 0 ? c.bytes / c.rate : 0.0);
    EXPECT_GE(got.upSeconds, least * 0.98);
    EXPECT_GE(got.downSeconds, least * 0.98);
  }
}

TEST(DelayLineTest, DamageHitsAboutOneByteInTheGivenNumberAndRepeats) {
  LineShape shape;
  shape.flipOneIn = 1000;
  shape.dropOneIn = 2000;
  shape.seed = 5;
  const std::string content = RandomBytes(200000, 3);
  Carried first = CarryBothWays(shape, content);
  Carried again = CarryBothWays(shape, content);
  EXPECT_TRUE(first.up == again.up) << "the same seed damages the same bytes";
  // About 100 dropped of 200,000 each way (at one in 2,000), 200 flipped.
  for (const std::string* got : {&first.up, &first.down}) {
    const size_t dropped = content.size() - got->size();
    EXPECT_GT(dropped, 50u);
    EXPECT_LT(dropped, 200u);
    EXPECT_TRUE(*got != content);
  }
}

}  // namespace
}  // namespace korvante
