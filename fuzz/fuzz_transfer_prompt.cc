// Fuzz target: korvante-transfer's prompt reader (ReadAnswer), which takes
// the caller's raw bytes with its own echo and line editing. The caller's
// bytes arrive in the pieces the input is cut into (a packet socket gives
// one piece a read), then the line ends; the reader is asked for answers
// until it reports the line lost.
// Input: [maximum length byte][bytes] @KV@ [bytes] @KV@ ...
// Each answer is at most the maximum length and holds no control character;
// what was echoed after the prompt, its erasures applied, is the answer; an
// answer ends with CR LF; the line is lost only once every byte was read.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/transfer/line.h"
#include "tools/transfer/prompt.h"

using namespace korvante::fuzz;
namespace tp = korvante::transfer_program;

namespace {

constexpr char kPrompt[] = "File: ";
// Enough that every piece and the whole echo fit the sockets' buffers, so
// neither side waits for the other.
constexpr size_t kMaxInput = 16384;
constexpr size_t kMaxPieces = 32;

// Everything the program has written so far.
std::string Drain(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// The answer the echo shows: printable bytes added, "\b \b" taking one back.
// Anything else in the echo is a fault.
void CheckEcho(const std::string& out, tp::Answer answer, const std::string& text) {
  if (out.rfind(kPrompt, 0) != 0) Fail("the prompt was not written first");
  std::string echo = out.substr(sizeof kPrompt - 1);
  if (answer == tp::Answer::kLine) {
    if (!echo.ends_with("\r\n")) Fail("an answer did not end with CR LF");
    echo.resize(echo.size() - 2);
  }
  std::string shown;
  for (size_t i = 0; i < echo.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(echo[i]);
    if (echo.compare(i, 3, "\b \b") == 0) {
      if (shown.empty()) Fail("the echo erased more than the caller typed");
      shown.pop_back();
      i += 2;
    } else if (c < 32 || c == 127) {
      Fail("the echo holds a control character");
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  if (answer == tp::Answer::kLine && shown != text) Fail("the echo does not show the answer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const size_t maxLength = 1 + data[0] % 80;
  const std::vector<Bytes> pieces = SplitInput(data + 1, size - 1, kMaxPieces);

  int in[2], out[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, in) != 0) Fail("no socket pair");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) Fail("no socket pair");
  ::fcntl(out[1], F_SETFL, O_NONBLOCK);
  size_t typed = 0;
  for (const Bytes& piece : pieces) {
    // An empty packet would read as the end of the line.
    if (piece.empty()) continue;
    if (::send(in[1], piece.data(), piece.size(), 0) != static_cast<ssize_t>(piece.size())) {
      Fail("a piece did not fit the line");
    }
    typed += piece.size();
  }
  ::close(in[1]);

  {
    tp::CallerLine line(in[0], out[0]);
    // Every answer but the last takes at least one byte (its Enter).
    for (size_t answers = 0;; ++answers) {
      if (answers > typed) Fail("more answers than bytes typed");
      std::string text;
      // No deadline, and an idle limit no replay comes near.
      const tp::Answer answer = tp::ReadAnswer(
          line, kPrompt, 600000, std::numeric_limits<uint64_t>::max(), &text, maxLength);
      const std::string written = Drain(out[1]);
      if (text.size() > maxLength) Fail("an answer is longer than its maximum");
      for (char c : text) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) Fail("an answer holds a control byte");
      }
      if (answer == tp::Answer::kLost) {
        if (!written.empty()) CheckEcho(written, answer, text);
        break;
      }
      if (answer != tp::Answer::kLine) Fail("a line with bytes waiting ended otherwise");
      CheckEcho(written, answer, text);
    }
    std::vector<uint8_t> rest;
    if (line.Read(&rest, 0) != tp::CallerLine::Wait::kLost || !rest.empty()) {
      Fail("the line was lost with bytes still to read");
    }
  }
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
  return 0;
}
