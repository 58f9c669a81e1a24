// The caller's telnet client: negotiation answers, decoding, and the relay
// for a program of the caller's.
#include "tests/support/telnet_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "tests/support/exit_code.h"
#include "tests/support/fork.h"

namespace korvante::test {
namespace {

using namespace telnet_client;

// A program that neither sends nor gets a byte for this long is stuck.
constexpr int kProgramIdleMs = 60000;
// The most one read takes from either side.
constexpr size_t kChunk = 64 * 1024;
// RunProgram stops reading one side while this much still waits for the other, so a slow reader
// holds back the writer instead of growing the queue without end. A queue just under the limit can
// still pass it by one read.
constexpr size_t kQueueLimit = 4 * kChunk;

// Writes what fd takes now from the front of queue; false when fd is gone.
bool SendSome(int fd, std::string* queue) {
  while (!queue->empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the whole test program.
    ssize_t n = ::send(fd, queue->data(), queue->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      queue->erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full socket is not a failure: the unsent rest stays in the queue for the caller to try
    // again.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

}  // namespace

std::string TelnetCommand(uint8_t verb, uint8_t option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// Each size goes as two bytes, high byte first, and a byte of 255 is doubled so that it is not
// read as a command: 80 x 255 is sent as 0 80 0 255 255.
std::string TelnetWindowSize(int cols, int rows) {
  std::string out = {static_cast<char>(kIac), static_cast<char>(kSb),
                     static_cast<char>(kWindowSize)};
  for (int v : {cols >> 8, cols & 0xFF, rows >> 8, rows & 0xFF}) {
    out.push_back(static_cast<char>(v));
    if (v == kIac) out.push_back(static_cast<char>(kIac));
  }
  return out + std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
}

// With nvt, a CR without an LF after it gets a NUL, and a CR at the end of data counts as such,
// because the next call's bytes are unknown here. "a\r" becomes a, CR, NUL, while "\r\n" stays as
// it is.
std::string TelnetClientEncode(std::string_view data, bool nvt) {
  std::string out;
  out.reserve(data.size() + data.size() / 64 + 8);
  if (!nvt) {
    // Runs up to each 255 go across whole.
    size_t start = 0;
    while (start < data.size()) {
      const void* hit = std::memchr(data.data() + start, kIac, data.size() - start);
      const size_t end = hit != nullptr
                             ? static_cast<size_t>(static_cast<const char*>(hit) - data.data()) + 1
                             : data.size();
      // The run includes the 255 it stopped at, and the next line adds the second one: 1 255 2
      // goes out as 1 255 255 2.
      out.append(data.data() + start, end - start);
      if (hit != nullptr) out.push_back(static_cast<char>(kIac));
      start = end;
    }
    return out;
  }
  for (size_t i = 0; i < data.size(); ++i) {
    out.push_back(data[i]);
    if (static_cast<uint8_t>(data[i]) == kIac) out.push_back(data[i]);
    if (nvt && data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n'))
      out.push_back('\0');
  }
  return out;
}

// Decodes a whole capture in one go and answers nothing, unlike TelnetClient::Decode, which
// carries its state from read to read. Three-byte option commands are collected, subnegotiations
// are dropped, and a 255 as the very last byte is kept as data.
TelnetHeard TelnetClientDecode(std::string_view wire, bool nvt) {
  TelnetHeard out;
  for (size_t i = 0; i < wire.size(); ++i) {
    const auto b = static_cast<uint8_t>(wire[i]);
    if (b == kIac && i + 1 < wire.size()) {
      const auto verb = static_cast<uint8_t>(wire[i + 1]);
      if (verb == kIac) {
        out.data.push_back(wire[i]);
        ++i;
      } else if (verb >= kWill && i + 2 < wire.size()) {
        out.commands.emplace_back(wire.substr(i, 3));
        i += 2;
      } else if (verb == kSb) {
        i += 2;
        while (i + 1 < wire.size() && !(static_cast<uint8_t>(wire[i]) == kIac &&
                                        static_cast<uint8_t>(wire[i + 1]) == kSe)) {
          // Stepping over two bytes at a 255 keeps a doubled 255 inside the subnegotiation from
          // pairing with a following SE byte and ending it early.
          i += static_cast<uint8_t>(wire[i]) == kIac ? 2 : 1;
        }
        ++i;
      } else {
        ++i;
      }
      continue;
    }
    if (nvt && b == 0 && i > 0 && wire[i - 1] == '\r') continue;
    out.data.push_back(wire[i]);
  }
  return out;
}

TelnetClient::TelnetClient(int port, Binary binary) : binary_(binary) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  // Without this, short key strokes could be held back while earlier ones wait to be acknowledged.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Set only once connected, so after a failure the sending and reading methods find no socket to
  // work on.
  fd_ = fd;
  SendRaw(TelnetCommand(kWill, kWindowSize));
}

TelnetClient::~TelnetClient() { Close(); }

// Resetting fd_ makes a second call harmless, which matters because the destructor calls this too.
void TelnetClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  closed_ = true;
}

// o.door holds the options the door has switched on, o.ours those of this side. A request for a
// state already in force gets no reply, which keeps two ends from answering each other for ever;
// an option not supported is refused each time it is asked for.
void TelnetClient::Answer(uint8_t verb, uint8_t option) {
  Options& o = options_;
  const bool binaryOk = binary_ == Binary::kAgree;
  std::string out;
  switch (verb) {
    case kWill:
      if (o.door[option]) break;
      if (option == kEcho || option == kSuppressGoAhead || (option == kBinary && binaryOk)) {
        o.door[option] = true;
        out = TelnetCommand(kDo, option);
      } else {
        out = TelnetCommand(kDont, option);
      }
      break;
    case kWont:
      if (!o.door[option]) break;
      o.door[option] = false;
      out = TelnetCommand(kDont, option);
      break;
    case kDo:
      if (o.ours[option]) break;
      if (option == kWindowSize || option == kSuppressGoAhead || (option == kBinary && binaryOk)) {
        o.ours[option] = true;
        // The door's DO may be the reply to this client's own offer, and then a second WILL would
        // be one too many. The size itself is sent in either case.
        if (!(option == kWindowSize && o.nawsOffered)) out = TelnetCommand(kWill, option);
        if (option == kWindowSize) out += TelnetWindowSize(80, 25);
      } else {
        out = TelnetCommand(kWont, option);
      }
      if (option == kWindowSize) o.nawsOffered = false;
      break;
    case kDont:
      if (option == kWindowSize) o.nawsOffered = false;
      if (!o.ours[option]) break;
      o.ours[option] = false;
      out = TelnetCommand(kWont, option);
      break;
  }
  // Decode and the encoders read these two flags, so a change takes effect from the very next byte
  // handled.
  doorBinary_ = o.door[kBinary];
  ourBinary_ = o.ours[kBinary];
  if (!out.empty()) {
    // While RunProgram relays, answers join its queue to the door. Sent directly, one could
    // overtake bytes already queued or cut into a half-sent sequence.
    if (answers_ != nullptr) {
      answers_->append(out);
    } else {
      SendRaw(out);
    }
  }
}

// state_, verb_ and lastWasCr_ outlive the call, so a command split between reads is completed by
// the next one: a 255 ending one read and 251 1 opening the next still make one WILL.
void TelnetClient::Decode(std::string_view in, std::string* out) {
  for (size_t i = 0; i < in.size(); ++i) {
    if (state_ == State::kData && doorBinary_) {
      // A binary run up to the next IAC goes across whole.
      const void* hit = std::memchr(in.data() + i, kIac, in.size() - i);
      const size_t end = hit != nullptr
                             ? static_cast<size_t>(static_cast<const char*>(hit) - in.data())
                             : in.size();
      out->append(in.data() + i, end - i);
      if (end > i) lastWasCr_ = in[end - 1] == '\r';
      i = end;
      // If the run stopped at a 255, in[i] is now that byte and the switch below treats it as the
      // start of a command.
      if (i == in.size()) break;
    }
    const char c = in[i];
    const auto b = static_cast<uint8_t>(c);
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else if (b == 0 && lastWasCr_ && !doorBinary_) {
          lastWasCr_ = false;  // CR NUL is CR
        } else {
          out->push_back(c);
          lastWasCr_ = c == '\r';
        }
        break;
      case State::kIac:
        if (b == kIac) {
          out->push_back(c);
          lastWasCr_ = false;
          state_ = State::kData;
        } else if (b >= kWill) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          state_ = State::kSub;
        } else {
          // Other commands are two bytes long with no option, so they end here and are dropped.
          state_ = State::kData;
        }
        break;
      case State::kOption:
        commands_.push_back(TelnetCommand(verb_, b));
        Answer(verb_, b);
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kIac) state_ = State::kSubIac;
        break;
      // Only IAC SE ends a subnegotiation; after any other byte, a doubled 255 included, skipping
      // goes on.
      case State::kSubIac: state_ = b == kSe ? State::kData : State::kSub; break;
    }
  }
}

// Returns once all bytes are handed to the socket or it fails. The one-second poll only paces the
// retries; it is not a limit on the whole send.
bool TelnetClient::SendRaw(std::string_view bytes) {
  std::string queue(bytes);
  while (fd_ >= 0 && !queue.empty()) {
    if (!SendSome(fd_, &queue)) return false;
    if (queue.empty()) break;
    struct pollfd p {
      fd_, POLLOUT, 0
    };
    ::poll(&p, 1, 1000);
  }
  return fd_ >= 0 && queue.empty();
}

bool TelnetClient::Send(std::string_view keys) {
  return SendRaw(TelnetClientEncode(keys, !ourBinary_));
}

// True means the connection still stands, not that data came: a timeout or an interrupted call
// gives true as well. Decoded bytes go to programData if given, otherwise to data_.
bool TelnetClient::ReadSome(int timeoutMs, std::string* programData) {
  if (fd_ < 0 || closed_) return false;
  struct pollfd p {
    fd_, POLLIN, 0
  };
  int rc = ::poll(&p, 1, timeoutMs);
  if (rc <= 0) return rc == 0 || errno == EINTR;
  char buffer[kChunk];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    Decode(std::string_view(buffer, static_cast<size_t>(n)),
           programData != nullptr ? programData : &data_);
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // The door hung up or the socket failed. The descriptor itself stays open until Close.
  closed_ = true;
  return false;
}

bool TelnetClient::WaitFor(std::string_view text, int timeoutMs, size_t from) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    // The search covers everything from the offset on, not just the newest read, so a text that
    // arrives in pieces is still found.
    if (data_.size() > from && data_.find(text, from) != std::string::npos) return true;
    const int64_t left = deadline - NowMs();
    if (left <= 0 || !ReadSome(static_cast<int>(left), nullptr)) {
      return data_.size() > from && data_.find(text, from) != std::string::npos;
    }
  }
}

void TelnetClient::WaitForQuiet(int quietMs) {
  for (;;) {
    // Commands count along with data, so a door that is still negotiating does not pass for quiet.
    const size_t before = data_.size() + commands_.size();
    if (!ReadSome(quietMs, nullptr)) return;
    if (data_.size() + commands_.size() == before) return;
  }
}

// Relays between the door and a child process that has one end of a socket pair as its standard
// input and output. Telnet coding is removed on the way in and added on the way out, so the
// program sees plain bytes. Data received before the call can be replayed to it from replayFrom.
// If the socket pair cannot be made, there is no connection or argv is empty, the untouched Run is
// returned.
TelnetClient::Run TelnetClient::RunProgram(const std::vector<std::string>& argv,
                                           const std::string& cwd, const std::string& errorPath,
                                           size_t replayFrom, size_t nawsEvery,
                                           uint64_t killAfter) {
  Run run;
  int pair[2];
  if (fd_ < 0 || argv.empty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return run;
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ForkChild();
  if (pid == 0) {
    int err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // dup2 leaves the copies without close-on-exec, so 0, 1 and 2 survive execv while the original
    // ends of the pair close.
    if (::dup2(pair[1], 0) < 0 || ::dup2(pair[1], 1) < 0 || err < 0 || ::dup2(err, 2) < 0)
      _exit(126);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    // execv does no PATH search, so argv[0] must be the program's path.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // _exit skips the exit handlers and buffered output the child inherited from the test.
    _exit(127);
  }
  ::close(pair[1]);
  const int program = pair[0];
  // A pidfd turns readable when the child exits, so one poll can watch for that and both sockets.
  // Where it cannot be had, the program closing its end of the socket ends the loop instead.
  const int exitFd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  std::string toProgram = replayFrom < data_.size() ? data_.substr(replayFrom) : std::string();
  run.bytesIn = toProgram.size();
  std::string toDoor;
  answers_ = &toDoor;
  // If the fork failed, ended starts true and the loop is skipped.
  bool programOpen = pid > 0, ended = pid <= 0, killed = false;
  uint64_t sinceNaws = 0;
  int64_t lastTraffic = NowMs();
  std::vector<char> buffer(kChunk);
  while (!ended) {
    struct pollfd p[4];
    int n = 0;
    const auto doorEvents = static_cast<short>((toProgram.size() < kQueueLimit ? POLLIN : 0) |
                                               (toDoor.empty() ? 0 : POLLOUT));
    const int door = fd_ >= 0 && !closed_ && doorEvents != 0 ? n : -1;
    if (door >= 0) p[n++] = {fd_, doorEvents, 0};
    // Watched only for something to do, or its hang-up would wake the poll at once.
    const auto programEvents = static_cast<short>((toDoor.size() < kQueueLimit ? POLLIN : 0) |
                                                  (toProgram.empty() ? 0 : POLLOUT));
    const int prog = programOpen && programEvents != 0 ? n : -1;
    if (prog >= 0) p[n++] = {program, programEvents, 0};
    const int exited = exitFd >= 0 ? n : -1;
    if (exited >= 0) p[n++] = {exitFd, POLLIN, 0};
    int rc = ::poll(p, static_cast<nfds_t>(n), 1000);
    // After a failed poll the revents fields mean nothing, so the round starts again.
    if (rc < 0) continue;
    if (rc == 0 && NowMs() - lastTraffic > kProgramIdleMs && !killed) {
      ::kill(pid, SIGKILL);  // stuck: the test fails on its status
      killed = true;
    }
    if (door >= 0 && (p[door].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) {
        const size_t before = toProgram.size();
        Decode(std::string_view(buffer.data(), static_cast<size_t>(got)), &toProgram);
        // Only decoded bytes are counted: ten bytes from the wire with a three-byte command among
        // them add seven.
        run.bytesIn += toProgram.size() - before;
        sinceNaws += toProgram.size() - before;
        lastTraffic = NowMs();
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        closed_ = true;  // the door hung up: the program reads end of input
        if (programOpen) ::shutdown(program, SHUT_WR);
      }
    }
    if (prog >= 0 && (p[prog].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t got = ::recv(program, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) {
        const std::string_view bytes(buffer.data(), static_cast<size_t>(got));
        toDoor += TelnetClientEncode(bytes, !ourBinary_);
        run.bytesOut += bytes.size();
        sinceNaws += bytes.size();
        lastTraffic = NowMs();
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The program may close its output and run on, so with a pidfd the loop continues until it
        // exits.
        programOpen = false;
        if (exitFd < 0) ended = true;
      }
    }
    if (nawsEvery > 0 && sinceNaws >= nawsEvery) {
      // The caller's window changes size now and then, among the program's bytes.
      toDoor += TelnetWindowSize(80 + static_cast<int>((run.bytesIn + run.bytesOut) % 176), 255);
      sinceNaws = 0;
    }
    // Both sends are tried each round whatever poll reported, since SendSome does not block and
    // takes a full socket as success.
    if (programOpen && !SendSome(program, &toProgram)) programOpen = false;
    if (fd_ >= 0 && !closed_ && !SendSome(fd_, &toDoor)) closed_ = true;
    // Either direction alone can reach the limit, and replayed bytes count towards it.
    if (killAfter > 0 && !killed && (run.bytesIn >= killAfter || run.bytesOut >= killAfter)) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // Checked last, so bytes that arrived in the same round as the exit are still relayed.
    if (exited >= 0 && p[exited].revents != 0) ended = true;
  }
  // What the program wrote last still goes to the door.
  for (ssize_t got;
       programOpen && (got = ::recv(program, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;) {
    // Bytes written just before the exit remain in the socket pair after the child is gone; the
    // loop ends when none are left.
    toDoor +=
        TelnetClientEncode(std::string_view(buffer.data(), static_cast<size_t>(got)), !ourBinary_);
    run.bytesOut += static_cast<uint64_t>(got);
  }
  answers_ = nullptr;
  if (!closed_) SendRaw(toDoor);
  ::close(program);
  if (exitFd >= 0) ::close(exitFd);
  int status = 0;
  if (pid > 0) {
    // Reaps the child so that no zombie stays behind, and waits for its exit if the loop ended
    // when the program closed its output.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    run.status = ExitStatusOf(status);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

}  // namespace korvante::test
