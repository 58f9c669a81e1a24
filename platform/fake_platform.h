// A platform for tests: real files in host directories given by the test,
// with a clock, keyboard, screen, DOS version, multitasker answers, vectors
// and resident block that the test controls. The clock moves by itself while
// the door idles, so a wait with no keys always ends (by the door's own
// inactivity or time-limit rules), never hangs a test.
#pragma once

#include "platform/layer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/screen.h"

namespace korvante {

// Thrown by FakePlatform::Exit: the test catches the door's end.
struct ProgramExit {
  int code;  // the exit code the door gave
};

// The platform of the tests: files under a host directory, a clock that moves
// only when the door idles or the test says so, typed keys, recorded calls.
class FakePlatform : public Platform {
 public:
  // Drive C: is hostRoot; the current directory is C:\ . The clock starts at
  // 1 January 1992, 12:00.
  explicit FakePlatform(const std::string& hostRoot);
  ~FakePlatform() override;

  // ---- set-up: the drive map, directory, program path, environment and
  // arguments the door starts with.
  void MapDrive(char letter, const std::string& hostDir);
  void SetCurrentDirectory(const std::string& dosDir);  // e.g. "C:\\BBS"
  void SetProgramPath(const std::string& dosPath);
  void SetEnv(const std::string& name, const std::string& value);
  void UnsetEnv(const std::string& name);
  // args[0] is command-line argument 1.
  void SetArguments(std::vector<std::string> args);
  void SetVersion(DosVersion version);

  // ---- clock: Idle(n) moves it by n ticks (1/kTicksPerSecond s each).
  void SetClock(const DosDate& date, const DosTime& time);
  // Moves the clock on without an Idle (the door busy meanwhile).
  void AdvanceTicks(uint32_t ticks);
  void AdvanceSeconds(double seconds);
  // A pending midnight flag for the next ReadTimer.
  void RaiseMidnightFlag();
  std::vector<DosDate> datesSet;  // every SetDate call

  // ---- keyboard: caller bytes go through the same decoder as the host's
  // (CR LF is one Enter, ESC [ A is an arrow, a lone ESC is Escape).
  void Type(const std::string& bytes);
  // Bytes that arrive once the door has idled for this many more ticks.
  void TypeAfterTicks(uint32_t ticks, const std::string& bytes);
  void PushKey(KeyPress key);  // a key as the BIOS gives it, not decoded
  // Once no typed key is left (and none is still to come), the line counts
  // as dropped: CarrierLost reports it. (ReadKey with no key and none still
  // to come ends the door that way.)
  void HangUpWhenKeysRunOut(bool on);
  // The line drops now (keys already typed are still read first).
  void HangUp();

  // ---- what the caller received (the caller stream bytes)
  void SetCallerAnsi(bool ansi) override;
  // The caller's terminal reads and types UTF-8: Type takes UTF-8 and
  // CallerOutput is UTF-8 from now on.
  void SetCallerUtf8(bool utf8);
  bool CallerUtf8() override;
  // The caller's terminal shows what is typed itself (as a telnet client
  // that declined the door's echo).
  void SetCallerEchoes(bool echoes);
  void BeginEcho() override;
  void EndEcho() override;
  void CallerScreenReset() override;
  void ReleaseCallerScreen() override;
  // Recorded in CallerOutput like the stream's own bytes.
  void SendToCallerProgram(std::string_view bytes) override;
  std::string CallerOutput() const;  // everything sent since the last clear
  void ClearCallerOutput();
  // The caller stops taking data: every write to the caller waits, the clock
  // moving a second a step, asking the output stall check at each, until the
  // door abandons the output (or a day has passed).
  void StallCaller(bool on);
  bool CallerOutputAbandoned() const;
  void AbandonCallerOutput() override;

  // ---- multitasker, vectors, resident block: the answers the door gets and
  // the calls it made.
  uint8_t doubleDosAnswer = 0;
  uint8_t desqviewAnswer = 0xFF;
  // DoubleDosQuery "E4", DoubleDosCall "EA" or AH AL ("EE01"),
  // DesqviewPause "INT15"; the DESQview query is not recorded.
  std::vector<std::string> multitaskerCalls;
  std::map<uint8_t, uint32_t> vectors;
  std::optional<std::vector<uint8_t>> residentBlock;

  // ---- child programs: what Execute does; the default reports error 2.
  // FindProgram looks in the current directory, then in the DOS directories
  // of the fake's PATH variable, separated by ';'.
  // tail is the arguments' join (JoinCommandTail); executedArgs has each one.
  std::function<ExecResult(const std::string& program, const std::string& tail)> onExecute;
  std::vector<std::string> executed;  // "program|tail"
  std::vector<std::vector<std::string>> executedArgs;

  uint32_t idleTicks() const;  // total ticks spent in Idle

  // ---- file faults: a non-zero DOS error fails that open or removal as the
  // host would (a file the door may not overwrite, a full disk, ...).
  std::function<int(const std::string& dosPath, OpenMode mode)> openFault;
  std::function<int(const std::string& dosPath)> removeFault;

  // ---- Platform: the door's calls, served from the state above
  int Open(const std::string& dosPath, OpenMode mode, std::unique_ptr<File>* out) override;
  int FindFile(const std::string& dosPath, uint32_t* size) override;
  int Remove(const std::string& dosPath) override;
  std::string HostPath(const std::string& dosPath) override;
  std::string DosPathOfHost(const std::string& hostPath) override;
  int CurrentDrive() override;
  std::string CurrentDirectory() override;
  std::string ProgramPath() override;
  std::optional<std::string> GetEnv(const std::string& name) override;
  std::string Argument(int n) override;
  DosVersion Version() override;
  DosTime TimeOfDay() override;
  DosDate Date() override;
  void SetDate(const DosDate& date) override;
  TimerReading ReadTimer() override;
  uint8_t TickByte() override;
  void Idle(int ticks) override;
  uint8_t DoubleDosQuery() override;
  uint8_t DesqviewQuery() override;
  void DoubleDosCall(uint8_t ah, uint8_t al) override;
  void DesqviewPause() override;
  uint32_t GetVector(uint8_t number) override;
  void SetVector(uint8_t number, uint32_t farPointer) override;
  uint8_t* ResidentBlock(size_t* length) override;
  bool KeyAvailable() override;
  KeyPress ReadKey() override;
  bool CarrierLost() override;
  Screen& screen() override;
  void Flush() override;
  std::string FindProgram(const std::string& name) override;
  ExecResult Execute(const std::string& programPath, const std::vector<std::string>& args) override;
  [[noreturn]] void Exit(int code) override;

 private:
  void WaitOnStalledCaller();  // a write to a stalled caller: see StallCaller

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvante
