// The caller's line as the transfer program drives it: standard input and
// output, which may be pipes, a pseudo-terminal or a socket. On a terminal
// it takes raw mode and puts the settings back on every way out; every wait
// sleeps in poll().
#pragma once

#include <termios.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvante::transfer_program {

// Milliseconds of a monotonic clock.
uint64_t NowMs();

class CallerLine {
 public:
  CallerLine(int in, int out);
  ~CallerLine();  // puts the line back as found
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  int in() const { return in_; }
  int out() const { return out_; }
  // The line dropped: end of input, a hang-up, a write the line refused.
  bool lost() const;
  void NoteLost() { lost_ = true; }

  // What has arrived: waits at most timeoutMs for the first bytes.
  enum class Wait { kData, kTimeout, kLost, kInterrupted };
  Wait Read(std::vector<uint8_t>* bytes, int timeoutMs);
  // Bytes read but not used yet (type-ahead after an answer): the next Read
  // gives them first.
  void Unread(std::span<const uint8_t> bytes);
  // An answer ended with CR: an LF or NUL right after it is the same Enter.
  void NoteEnterEndedWithCr(bool cr) { enterEndedWithCr_ = cr; }
  bool enterEndedWithCr() const { return enterEndedWithCr_; }

  // The bytes that could be written now without waiting (-1: the line is lost).
  long WriteSome(std::span<const uint8_t> bytes);
  // How many written bytes the line still holds undelivered (a socket's or
  // terminal's output queue, a pipe's content); -1 when it cannot tell.
  long OutputHeld() const;
  // All of it, waiting at most timeoutMs for a line that takes nothing.
  bool WriteAll(std::string_view bytes, int timeoutMs = 30000);
  // Reads and drops what the caller's program still sends after a session
  // (its last headers, "OO"), until the line has been quiet for quietMs or
  // maxMs have passed, so none of it answers the next prompt.
  void Drain(int quietMs, int maxMs);

  // Puts the line back as found (also from a signal's way out).
  void Restore();

 private:
  int in_, out_;
  bool lost_ = false;
  bool enterEndedWithCr_ = false;
  std::vector<uint8_t> pending_;
  bool haveTerminal_ = false;
  struct termios saved_ {};
  int savedInFlags_ = -1, savedOutFlags_ = -1;
};

// The signals that end a transfer early: a hang-up, or a request to stop.
void InstallSignalHandlers();
bool HangUpSignalled();
bool StopSignalled();

}  // namespace korvante::transfer_program
