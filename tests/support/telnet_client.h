// The caller's side of a telnet connection, as a terminal program speaks it:
// a client on a loopback TCP port that answers the door's negotiation
// (agreeing to BINARY or refusing it), offers its window size, reads the
// door's text with the commands taken out, and can hand the connection to a
// program of the caller's (lrzsz's sz or rz) while relaying for it: 255
// doubled, CR NUL where a direction is not binary, window-size messages
// among the bytes it sends. Every wait sleeps in poll().
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvante::test {

namespace telnet_client {
inline constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                         kSe = 240;
inline constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kWindowSize = 31;
}  // namespace telnet_client

// IAC verb option.
std::string TelnetCommand(uint8_t verb, uint8_t option);
// A window-size message (NAWS); a 255 in it is doubled.
std::string TelnetWindowSize(int cols, int rows);
// Data as a client sends it: 255 doubled and, when nvt (the direction is not
// binary), a CR that no LF follows in data sent as CR NUL.
std::string TelnetClientEncode(std::string_view data, bool nvt);

// What a client reads from the door's bytes: the data and each negotiation
// command (IAC verb option), in the order they came.
struct TelnetHeard {
  std::string data;
  std::vector<std::string> commands;
};
// The whole of a recorded stream, read as a client does; nvt: CR NUL is CR.
TelnetHeard TelnetClientDecode(std::string_view wire, bool nvt);

class TelnetClient {
 public:
  enum class Binary { kAgree, kRefuse };

  // Connects to 127.0.0.1:port and offers its window size (WILL NAWS).
  explicit TelnetClient(int port, Binary binary = Binary::kAgree);
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  // The door's data so far (commands taken out, CR NUL read as CR where the
  // door's side is not binary) and every command it sent.
  const std::string& data() const { return data_; }
  const std::vector<std::string>& commands() const { return commands_; }
  // Whether the door's side sends binary (it said WILL BINARY and we agreed).
  bool doorBinary() const { return doorBinary_; }
  bool ourBinary() const { return ourBinary_; }
  // Until text shows in data() at or after offset from; false after
  // timeoutMs or when the door closed the line.
  bool WaitFor(std::string_view text, int timeoutMs, size_t from = 0);
  // Until the door has sent nothing for quietMs.
  void WaitForQuiet(int quietMs);
  // Sends data (keys) as the client does; false when the line is gone.
  bool Send(std::string_view keys);
  // Hangs up at once.
  void Close();

  struct Run {
    int status = -1;        // ExitStatusOf form: exit code, or 1000 + signal
    double seconds = 0;     // from the start of the program to its end
    uint64_t bytesIn = 0;   // data from the door to the program
    uint64_t bytesOut = 0;  // data from the program to the door
  };
  // Runs argv (argv[0] a path) in cwd with its standard input and output
  // relayed over the connection until it ends: the door's data from offset
  // replayFrom of data() on goes to it first (what came after the prompt
  // the caller waited for). A window-size message goes out after every
  // nawsEvery bytes of its data either way (0: none). Its standard error goes to
  // errorPath. killAfter: the program is killed with SIGKILL once this
  // many bytes went one way or the other (0: never).
  Run RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::string& errorPath, size_t replayFrom, size_t nawsEvery,
                 uint64_t killAfter = 0);

 private:
  // One wait of at most timeoutMs for the door's bytes; false when the line closed.
  bool ReadSome(int timeoutMs, std::string* programData);
  void Decode(std::string_view in, std::string* out);
  void Answer(uint8_t verb, uint8_t option);
  bool SendRaw(std::string_view bytes);

  // The options each side has on, as this client sees them.
  struct Options {
    std::array<bool, 256> door{};  // the door's side (WILL from it, DO from us)
    std::array<bool, 256> ours{};
    bool nawsOffered = true;  // the constructor's WILL NAWS awaits its answer
  };

  int fd_ = -1;
  Binary binary_;
  Options options_;
  std::string* answers_ = nullptr;  // while a program runs: answers queue here
  bool doorBinary_ = false, ourBinary_ = false;
  bool closed_ = false;
  std::string data_;
  std::vector<std::string> commands_;
  enum class State { kData, kIac, kOption, kSub, kSubIac } state_ = State::kData;
  uint8_t verb_ = 0;
  bool lastWasCr_ = false;
};

}  // namespace korvante::test
