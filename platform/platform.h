// The door's whole view of DOS and the BIOS. The door logic above this layer
// never touches the host directly: the host implementation maps these calls to
// Linux, the fake one to a world held in memory that tests control.
#pragma once

#include "platform/layer.h"

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/node_state.h"

namespace korvante {

class Screen;  // platform/screen.h

// DOS error numbers, as the door's logic sees every failure.
namespace dos {
inline constexpr int kOk = 0;
inline constexpr int kInvalidFunction = 1;  // also: no lock support
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kBadFormat = 11;
inline constexpr int kGeneralFailure = 31;  // host I/O error without a DOS name
inline constexpr int kLockViolation = 33;
inline constexpr int kShareBufferOverflow = 36;
inline constexpr int kShortRead = 100;   // fewer bytes read than asked
inline constexpr int kShortWrite = 101;  // fewer bytes written (disk full)
inline constexpr int kFileNotOpen = 103;
}  // namespace dos

// DOS function 2Ch: the time of day.
struct DosTime {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};

// DOS function 2Ah: the date.
struct DosDate {
  uint16_t year = 1992;  // with century
  uint8_t month = 1;
  uint8_t day = 1;
};

// 5.0 is {5, 0}; 3.30 is {3, 30}, as DOS function 30h reports them.
struct DosVersion {
  uint8_t major = 5;
  uint8_t minor = 0;
};

// INT 1Ah AH=00h: ticks since midnight and the midnight flag (cleared by reading).
struct TimerReading {
  uint32_t ticks = 0;
  bool midnight = false;
};

// BIOS timer ticks per second (1,193,182 Hz / 65,536), the door's unit of time.
inline constexpr double kTicksPerSecond = 18.2065;

// A key as the BIOS keyboard service gives it: ch 0 means an extended key.
struct KeyPress {
  uint8_t ch = 0;
  uint8_t scan = 0;
};

// How Platform::Open opens a file.
enum class OpenMode {
  kReadWrite,  // existing file, read/write, deny none (open mode 42h)
  kReadOnly,   // existing file, read only (display text files)
  kCreate,     // create, or truncate an existing file, read/write
  kAppend,     // existing or new file, written only at its end (Append)
};

// An open DOS file handle. Every read and write goes to the file itself:
// other nodes change it at the same time, so nothing is cached.
class File {
 public:
  virtual ~File() = default;
  // Reads up to count bytes at position; *done receives the number read.
  [[nodiscard]] virtual int ReadAt(uint32_t position, void* buffer, uint32_t count,
                                   uint32_t* done) = 0;
  [[nodiscard]] virtual int WriteAt(uint32_t position, const void* buffer, uint32_t count,
                                    uint32_t* done) = 0;
  [[nodiscard]] virtual int Size(uint32_t* size) = 0;  // the file's size now
  // Writes count bytes at the true end of the file in one piece, wherever
  // other handles (other nodes) have moved that end meanwhile. A host file
  // opened with OpenMode::kAppend does it in one step; this fallback (for
  // wrappers in tests) takes the size first.
  [[nodiscard]] virtual int Append(const void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    uint32_t size = 0;
    int error = Size(&size);
    return error != dos::kOk ? error : WriteAt(size, buffer, count, done);
  }
  // DOS function 5Ch: lock (true) or unlock (false) a byte region. Locks
  // belong to this handle, not to the process: another handle of the same
  // process conflicts with them (error 33).
  [[nodiscard]] virtual int LockRegion(bool lock, uint32_t offset, uint32_t length) = 0;
  // Locks like LockRegion(true, ...), but waits up to about timeoutMs for
  // another handle to let go (33 when it still holds the region then), so a
  // short collision between nodes costs far less than a clock tick. The wait
  // sleeps between short retries; a file may block in the kernel instead.
  [[nodiscard]] virtual int LockRegionWait(uint32_t offset, uint32_t length, int timeoutMs) {
    long pauseNs = 100'000;
    for (long long waitedNs = 0;; waitedNs += pauseNs) {
      int error = LockRegion(true, offset, length);
      if (error != dos::kLockViolation || waitedNs >= timeoutMs * 1'000'000LL) return error;
      timespec pause{0, pauseNs};
      nanosleep(&pause, nullptr);
      pauseNs = pauseNs < 1'000'000 ? pauseNs * 2 : 2'000'000;
    }
  }
  // DOS function 68h: make the file's data and size visible to other nodes.
  [[nodiscard]] virtual int Commit() = 0;
  [[nodiscard]] virtual int Close() = 0;  // the handle is unusable after it
};

// What a started child reports: the DOS error of the start (0 when it ran)
// and the exit status word (termination type high byte, exit code low byte).
struct ExecResult {
  int dosError = 0;
  uint16_t exitStatus = 0;
};

// What the door asks of DOS, the BIOS and the resident BBS: the host
// implements it on Linux, FakePlatform in the tests.
class Platform {
 public:
  virtual ~Platform() = default;

  // ---- files, in the DOS namespace (drive letters, \ or /, any letter case)
  // Opens dosPath as mode says; *out gets the handle when the result is 0.
  [[nodiscard]] virtual int Open(const std::string& dosPath, OpenMode mode,
                                 std::unique_ptr<File>* out) = 0;
  // Directory search for an ordinary file (read-only and archive files are
  // found; directories, hidden and system files are not). *size gets its size.
  [[nodiscard]] virtual int FindFile(const std::string& dosPath, uint32_t* size) = 0;
  [[nodiscard]] virtual int Remove(const std::string& dosPath) = 0;  // DOS function 41h
  // The host file a DOS path names (an existing one matched case-insensitively).
  virtual std::string HostPath(const std::string& dosPath) = 0;
  // A handle of dosPath that the program which started this one handed on:
  // the environment variable `variable` names its descriptor, which is taken
  // only when it is open for writing on that very file. The variable is then
  // removed, so a child program never sees it. nullptr when there is none.
  virtual std::unique_ptr<File> InheritedFile(const std::string& variable,
                                              const std::string& dosPath) {
    (void)variable;
    (void)dosPath;
    return nullptr;
  }
  // The DOS form of an absolute host path through the drive map (a path the
  // sysop gave in the host's terms); one no drive covers comes back unchanged.
  virtual std::string DosPathOfHost(const std::string& hostPath) = 0;
  virtual int CurrentDrive() = 0;              // 1 = A:, 3 = C:
  virtual std::string CurrentDirectory() = 0;  // DOS form, e.g. C:\srv\bbs
  virtual std::string ProgramPath() = 0;       // the door's own file, DOS form

  // ---- process
  virtual std::optional<std::string> GetEnv(const std::string& name) = 0;  // nullopt when unset
  // Command-line argument n (1-based), empty when absent.
  virtual std::string Argument(int n) = 0;
  virtual DosVersion Version() = 0;  // DOS function 30h

  // ---- clock
  virtual DosTime TimeOfDay() = 0;                // DOS function 2Ch
  virtual DosDate Date() = 0;                     // DOS function 2Ah
  virtual void SetDate(const DosDate& date) = 0;  // the host ignores it
  virtual TimerReading ReadTimer() = 0;           // INT 1Ah AH=00h
  virtual uint8_t TickByte() = 0;                 // byte at 0040:006Ch

  // Sleeps until caller input arrives or about `ticks` clock ticks have
  // passed. Every wait of the door ends up here; nothing spins.
  virtual void Idle(int ticks) = 0;

  // ---- multitasker interface (the host answers "none")
  virtual uint8_t DoubleDosQuery() = 0;                    // INT 21h AH=E4h, AL back
  virtual uint8_t DesqviewQuery() = 0;                     // INT 21h AX=2B01h CX=DE DX=SQ
  virtual void DoubleDosCall(uint8_t ah, uint8_t al) = 0;  // INT 21h AH=ah AL=al
  virtual void DesqviewPause() = 0;                        // INT 15h AX=1000h

  // ---- interrupt vectors and the resident BBS
  virtual uint32_t GetVector(uint8_t number) = 0;  // segment high word, offset low
  virtual void SetVector(uint8_t number, uint32_t farPointer) = 0;
  // INT 21h AH=C7h: the resident block when one can be read safely (at least
  // *length bytes), nullptr when no BBS answers.
  virtual uint8_t* ResidentBlock(size_t* length) = 0;

  // ---- keyboard (the caller's input, decoded)
  virtual bool KeyAvailable() = 0;  // never blocks
  // Sleeps until a key arrives; a key that can never come (the line is
  // gone) ends the door instead.
  virtual KeyPress ReadKey() = 0;
  // The caller's line has dropped (end of input, a hang-up, a write the line
  // refused). Noted wherever it is seen and never acted on here: the door
  // decides where to end, at the points where it asks the caller for
  // something, so a transfer's bookkeeping is always finished first.
  virtual bool CarrierLost() = 0;

  // ---- the node's screen; console output goes through its BIOS calls
  virtual Screen& screen() = 0;
  // Makes everything written so far reach the caller (before every wait).
  virtual void Flush() = 0;

  // ---- child programs
  // BIMODEM.COM and the like: the current directory first, then each
  // directory of the host PATH, names matched case-insensitively. Empty when
  // there is no executable regular file of that name (one that is there but
  // may not be executed is noted as a host failure, DOS error 5).
  virtual std::string FindProgram(const std::string& name) = 0;
  // Runs the program with these arguments, each handed over as it stands (a
  // path with a blank in it stays one argument), and gives the terminal
  // back for the child's run.
  virtual ExecResult Execute(const std::string& programPath,
                             const std::vector<std::string>& args) = 0;

  // ---- the caller's terminal
  // ANSI-BBS stream (true) or plain text (false, the start-up default), from
  // the call's ansiGraphics once the configuration is loaded.
  virtual void SetCallerAnsi(bool ansi) = 0;
  // The caller's terminal reads and types UTF-8 (KORVANTE_CHARSET=utf8):
  // the platform translates both ways, so the door still sees code page 437,
  // and a key from 80h up is a character the caller typed.
  virtual bool CallerUtf8() { return false; }
  // The line editor writes its echo of a typed key between BeginEcho and
  // EndEcho. Where the caller's terminal already shows what is typed (a
  // telnet client that declined the door's echo), the caller is not sent it
  // again; the screen model and the local screen get it as always.
  virtual void BeginEcho() {}
  virtual void EndEcho() {}
  // Someone drew on the caller's screen behind the model's back (a child
  // program): the next write sends position and colour again.
  virtual void CallerScreenReset() {}
  // The caller's terminal scrolls its whole screen again (a scroll region
  // set for the work window is taken back) and what is pending is sent, so
  // that the end has nothing left to send after a last prompt.
  virtual void ReleaseCallerScreen() {}

  // ---- what the sysop sees from outside (korvante-watch, korvante-who)
  // The session keeps it up to date: who is on, what the caller is doing.
  NodeState& nodeState() { return nodeState_; }
  // Once the door holds its node: the node's screen and state are published
  // on the watch socket in homeDirectory (DOS form with its trailing
  // backslash; empty for the current directory), every flush, until the end.
  // A host without one does nothing.
  virtual void PublishNode(const std::string& homeDirectory) { (void)homeDirectory; }

  // Bytes for the caller's own program rather than its screen (a transfer
  // protocol's cancel run): sent as they stand, at once and ahead of
  // anything the screen model still holds; nothing once the line is gone.
  virtual void SendToCallerProgram(std::string_view bytes) { (void)bytes; }

  // ---- a caller who takes no data
  // Output that finds no room on the caller's line (the line is up, but the
  // caller reads nothing) waits in steps of about a second and calls this
  // check before each step; stallBegins is true on the first step since the
  // output last moved. The check may end the door: the terminal layer
  // installs one that ends the session where its time limit or inactivity
  // limit would have ended a wait for a key.
  using OutputStallCheck = std::function<void(bool stallBegins)>;
  // Installs the check (an empty one removes it).
  void SetOutputStallCheck(OutputStallCheck check) { outputStallCheck_ = std::move(check); }
  // The caller gets nothing more: what is pending and all later output is
  // dropped, so an end that follows a stall never waits on the line again.
  // Keys typed still count.
  virtual void AbandonCallerOutput() = 0;

  // Ends the process. Call ExitProgram (exit.h), which runs the exit handlers first.
  [[noreturn]] virtual void Exit(int code) = 0;

 protected:
  // Runs the installed check, if any; for implementations' stalled writes.
  void CheckOutputStall(bool stallBegins) {
    if (outputStallCheck_) outputStallCheck_(stallBegins);
  }

 private:
  OutputStallCheck outputStallCheck_;
  NodeState nodeState_;
};

// The DOS command tail of these arguments: each after one blank. Only for
// showing; a child always gets the arguments themselves.
inline std::string JoinCommandTail(const std::vector<std::string>& args) {
  std::string tail;
  for (const std::string& arg : args) tail += " " + arg;
  return tail;
}

// The platform the door runs on; installed once at start (or by a test).
Platform& CurrentPlatform();
// The installed platform, or nullptr before InstallPlatform.
Platform* InstalledPlatform();
void InstallPlatform(Platform* platform);  // the caller keeps it alive

}  // namespace korvante
