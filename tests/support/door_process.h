// Runs the real door executable as a caller would meet it: under a
// pseudo-terminal whose output is fed into a terminal emulator (libvterm,
// 80 x 25), or with plain pipes for end-of-input cases. Every wait sleeps in
// poll(); nothing here spins.
//
// Rows and columns are 1-based, as the door numbers them (row 25 is the
// status line's row, which the caller never sees).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/vterm_screen.h"

namespace korvante::test {

// How long a test waits for the real door or a tool to show something or to
// end: ample on a loaded machine and in the sanitizer build, and only ever
// waited out when the test fails.
inline constexpr int kWaitMs = 10000;

struct DoorOptions {
  // The executable; empty means the door built beside the tests
  // (KORVANTE_BINARY_DIR/korvante).
  std::string program;
  std::vector<std::string> args;  // argv[1] onwards, e.g. {"/CD"}
  // The child's environment is PATH, HOME, TERM and the sanitizer settings
  // of the test process, then these (a later entry wins; an empty value
  // removes the variable).
  std::vector<std::pair<std::string, std::string>> env;
  std::string cwd;     // working directory; empty keeps the test's own
  bool usePty = true;  // false: stdin, stdout and stderr are pipes
  // The caller's terminal reads UTF-8 (the door's output goes to the
  // emulator as it is) instead of code page 437.
  bool utf8Terminal = false;
  int rows = 25, cols = 80;
};

struct CursorPosition {
  int row = 1, col = 1;
  bool operator==(const CursorPosition&) const = default;
};

class DoorProcess {
 public:
  explicit DoorProcess(const DoorOptions& options);
  ~DoorProcess();  // a child still running is killed with its process group
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& startError() const { return startError_; }
  pid_t pid() const { return pid_; }

  // Writes bytes to the door's input (the caller's keys). False when the
  // input is closed.
  bool Send(std::string_view bytes);

  // Reads whatever output arrives within timeoutMs (0: only what is there).
  void Pump(int timeoutMs);
  // Until the text appears on the emulated screen (pty mode: in ScreenText(),
  // or within a row with its trailing blanks) or anywhere in the output so
  // far (pipe mode). False on timeout or when the output ended without it.
  bool WaitForText(std::string_view text, int timeoutMs);
  // Until the raw output bytes contain the text.
  bool WaitForOutput(std::string_view text, int timeoutMs);
  // Until no output has arrived for quietMs (or timeoutMs passed).
  void WaitForQuiet(int quietMs, int timeoutMs);

  // The emulated screen: a row of exactly `cols` characters, blanks kept.
  std::string ScreenRow(int row) const;
  // All rows, each with its trailing blanks removed, joined by '\n'.
  std::string ScreenText() const;
  // ch is the CP437 code of what the terminal shows ('?' when none).
  ScreenCell Cell(int row, int col) const;
  CursorPosition Cursor() const;
  // The emulated terminal itself (pty mode), to compare with a screen model.
  const VtermScreen& Terminal() const { return *term_; }

  const std::string& Output() const { return output_; }       // stdout (pty: both)
  const std::string& ErrorOutput() const { return errors_; }  // stderr in pipe mode
  bool OutputEnded() const { return outputEnded_; }

  // Pipe mode: closes the door's stdin (end of input). Pty mode: hangs up.
  void CloseInput();
  // Pty mode: closes the master side, so the door gets SIGHUP and EIO, as on
  // a dropped line. Pipe mode: closes stdin and stdout.
  void HangUp();
  void Signal(int signalNumber);  // to the door process itself
  // Pty mode: a new window size (the program gets SIGWINCH); the emulated
  // screen keeps its size.
  bool Resize(int rows, int cols);
  // Pty mode: the terminal's device name (its settings can be read there).
  const std::string& TerminalName() const { return terminalName_; }

  // Runs a program on the door's line as the caller's own program (a ZMODEM
  // sz or rz) would use it: its standard input is what the door writes, its
  // standard output what the door reads; stderr goes to errorFile (or
  // /dev/null). Until it ends, nothing else reads the door's output.
  // The program's pid, -1 when it could not start.
  pid_t StartOnLine(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::string& errorFile = {});
  // Until that program ends: its exit code, 128 + n when killed by signal n;
  // nothing on timeout. The door's line is this object's again afterwards.
  std::optional<int> WaitOnLine(pid_t program, int timeoutMs);

  // Until the door ends: its exit code, 128 + n when killed by signal n;
  // nothing on timeout. Output keeps being read meanwhile.
  std::optional<int> WaitExit(int timeoutMs);
  bool Exited() const { return exited_; }
  int TermSignal() const { return termSignal_; }
  // User plus system CPU seconds of the ended door (and its waited-for children).
  double CpuSeconds() const { return cpuSeconds_; }

 private:
  void Feed(const char* data, size_t length);
  bool Reap(bool block);
  int PollOnce(int timeoutMs);

  std::unique_ptr<VtermScreen> term_;  // the caller's terminal
  pid_t pid_ = -1;
  int master_ = -1;  // pty master, or the pipe of the door's stdout
  int input_ = -1;   // pty master (again) or the pipe of the door's stdin
  int errorPipe_ = -1;
  int pidfd_ = -1;
  bool usePty_ = true;
  bool utf8_ = false;
  int rows_ = 25, cols_ = 80;
  std::string startError_;
  std::string terminalName_;
  std::string output_, errors_;
  bool outputEnded_ = false;
  bool exited_ = false;
  int exitCode_ = 0;
  int termSignal_ = 0;
  double cpuSeconds_ = 0;
};

// The DOS form of a host path: C: is the host root when no drive map says
// otherwise, so /tmp/x is C:\tmp\x.
std::string DosPath(const std::string& hostPath);
// The local time of day in minutes since midnight.
int MinuteOfDay();

// The door executable the tests run.
std::string DoorBinary();
// The directory the build puts the door and its tools in.
std::string BinaryDir();

// A demo BBS made by korvante-demo-bbs (see its --help for the options).
struct DemoBbs {
  bool ok = false;
  std::string dir;                                       // host directory given as --out
  std::string nodeDir;                                   // host directory of node 1 (the BBS home)
  std::string output;                                    // what the tool wrote (stdout and stderr)
  std::vector<std::pair<std::string, std::string>> env;  // VORUR, KORVANTE_DRIVE_*
  std::string argument;                                  // e.g. "/DE"
  std::shared_ptr<const TempDir> scratch;                // owns dir when MakeDemoBbs made it
};
// Runs korvante-demo-bbs --out dir with the extra options.
DemoBbs MakeDemoBbs(const std::string& dir, const std::vector<std::string>& options = {});
// The same in a new scratch directory, removed when the last copy goes.
DemoBbs MakeDemoBbs(const std::vector<std::string>& options);
// Options that run the door on the demo BBS: working directory the node
// directory, the demo's environment and its drive argument.
DoorOptions DemoDoorOptions(const DemoBbs& demo);

}  // namespace korvante::test
