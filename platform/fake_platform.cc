// The test world: real files under the test's host directories through the
// same DOS namespace as the host, and a clock that only moves when told or
// when the door idles, so every wait ends on the door's own time rules.
#include "platform/fake_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "platform/caller_stream.h"
#include "platform/child_process.h"
#include "platform/dos_namespace.h"
#include "platform/dos_path.h"
#include "platform/exit.h"
#include "platform/key_decoder.h"
#include "platform/host_failure.h"
#include "platform/sysop_log.h"
#include "platform/namespace_files.h"
#include "platform/posix_file.h"

namespace korvante {
namespace {

constexpr double kSecondsPerDay = 86400.0;

// The leap rule works by centuries, so 1900 gets 28 days in February and 2000 gets 29. A month
// outside 1 to 12 counts as 31 days instead of reading past the table.
int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return month >= 1 && month <= 12 ? kDays[month - 1] : 31;
}

// Carries day into month and month into year: 31 December 1992 becomes day 32, then day 1 of month
// 13, then 1 January 1993.
DosDate NextDay(DosDate date) {
  if (++date.day > DaysInMonth(date.year, date.month)) {
    date.day = 1;
    if (++date.month > 12) {
      date.month = 1;
      ++date.year;
    }
  }
  return date;
}

}  // namespace

// Two clocks live here. seconds is the time of day, wraps at midnight and moves with every
// Advance; idleTicks only grows, in Idle, and decides when timed keys arrive. The caller stream's
// callback holds a pointer to this object, so a State must stay where it was built.
struct FakePlatform::State {
  DosNamespace names;
  std::string programPath = "C:\\KORVANTE.EXE";
  std::map<std::string, std::string> env;
  std::vector<std::string> args;
  DosVersion version{5, 0};

  DosDate date{};
  double seconds = 12 * 3600.0;  // since midnight
  bool midnightFlag = false;
  uint32_t idleTicks = 0;

  KeyDecoder keys;
  bool callerUtf8 = false;
  bool callerEchoes = false;
  std::string typed;  // arrived, not yet decoded
  struct Timed {
    uint32_t due;
    std::string bytes;
  };
  std::deque<Timed> later;  // in order of arrival
  bool hangUp = false;      // drops once the keys run out
  bool carrierLost = false;

  Screen screen;
  std::string callerOutput;
  // A caller who takes no data, and output the door gave up on.
  bool stalled = false;
  bool abandoned = false;
  std::function<void()> waitOnStall;  // set by the platform
  // The wait can end because the door gave up on the output, so abandoned is tested again after
  // it; without that, the bytes that caused the stall would still be recorded.
  CallerStream caller{[this](std::string_view bytes) {
    if (stalled && !abandoned && waitOnStall) waitOnStall();
    if (!abandoned) callerOutput.append(bytes);
  }};

  uint32_t Ticks() const {
    // The small addition keeps a time that should sit exactly on a tick, but comes out a hair
    // below it after many additions, from being floored to the tick before.
    return static_cast<uint32_t>(std::floor(seconds * kTicksPerSecond + 1e-6));
  }

  // DOS reads the BIOS midnight flag on every time or date request.
  void TakeMidnightFlag() {
    // Taking the flag moves the date on by one day, however many midnights have passed since it
    // was last read.
    if (midnightFlag) {
      midnightFlag = false;
      date = NextDay(date);
    }
  }

  void Advance(double bySeconds) {
    seconds += bySeconds;
    // From 12:00, 200000 more seconds make 243200; two days come off, leaving 70400 (19:33:20),
    // with two midnights passed but a single flag set.
    while (seconds >= kSecondsPerDay) {
      seconds -= kSecondsPerDay;
      // A second midnight before anyone read the flag is lost, as on a PC.
      midnightFlag = true;
    }
  }

  // Bytes whose time has come join the decoder.
  void Deliver() {
    // The queue is sorted by due time, so the first entry not yet due ends the search. All due
    // bytes are fed before the Escape check, so a sequence split over two due entries still
    // decodes as one key.
    while (!later.empty() && later.front().due <= idleTicks) {
      keys.Feed(later.front().bytes);
      later.pop_front();
    }
    // A lone ESC at the end of what has arrived is the Escape key.
    if (keys.EscapePending()) keys.Timeout();
  }
};

// C: must be mapped before SetCurrent, which refuses a directory on an unmapped drive.
FakePlatform::FakePlatform(const std::string& hostRoot) : state_(std::make_unique<State>()) {
  state_->names.MapDrive('C', hostRoot);
  state_->names.SetCurrent("C:\\");
  state_->screen.AddObserver(&state_->caller);
  state_->waitOnStall = [this] { WaitOnStalledCaller(); };
}

// The caller stream is declared after the screen and so destroyed before it; it is taken off first
// so that the screen is not left with a dangling observer.
FakePlatform::~FakePlatform() { state_->screen.RemoveObserver(&state_->caller); }

void FakePlatform::MapDrive(char letter, const std::string& hostDir) {
  state_->names.MapDrive(letter, hostDir);
}

void FakePlatform::SetCurrentDirectory(const std::string& dosDir) {
  state_->names.SetCurrent(dosDir);
}
void FakePlatform::SetProgramPath(const std::string& dosPath) { state_->programPath = dosPath; }
void FakePlatform::SetEnv(const std::string& name, const std::string& value) {
  state_->env[name] = value;
}
void FakePlatform::UnsetEnv(const std::string& name) { state_->env.erase(name); }
void FakePlatform::SetArguments(std::vector<std::string> args) { state_->args = std::move(args); }
void FakePlatform::SetVersion(DosVersion version) { state_->version = version; }

// A pending midnight flag is dropped, or the next request would return the day after the one set
// here. 23:59:59.50 is stored as 86399.5, so one more second wraps it to 0.5 and raises the flag.
void FakePlatform::SetClock(const DosDate& date, const DosTime& time) {
  state_->date = date;
  state_->seconds = time.hour * 3600.0 + time.minute * 60.0 + time.second + time.hundredths / 100.0;
  state_->midnightFlag = false;
}

// idleTicks stays as it is, so keys queued by TypeAfterTicks come no nearer.
void FakePlatform::AdvanceTicks(uint32_t ticks) { state_->Advance(ticks / kTicksPerSecond); }
void FakePlatform::AdvanceSeconds(double seconds) {
  if (seconds > 0) state_->Advance(seconds);
}
void FakePlatform::RaiseMidnightFlag() { state_->midnightFlag = true; }

void FakePlatform::Type(const std::string& bytes) { state_->keys.Feed(bytes); }

void FakePlatform::TypeAfterTicks(uint32_t ticks, const std::string& bytes) {
  const uint32_t due = state_->idleTicks + ticks;
  // Entries with the same due time keep the order of the calls. At idle tick 10, "a" after 5, "b"
  // after 3 and "c" after 5 are queued as b (13), a (15), c (15).
  auto it = state_->later.begin();
  while (it != state_->later.end() && it->due <= due) ++it;
  state_->later.insert(it, State::Timed{due, bytes});
}

void FakePlatform::PushKey(KeyPress key) { state_->keys.Push(key); }
void FakePlatform::HangUpWhenKeysRunOut(bool on) { state_->hangUp = on; }
void FakePlatform::HangUp() { state_->carrierLost = true; }

// The loss is latched here, at the moment of asking: once reported, typing more keys does not
// bring the line back.
bool FakePlatform::CarrierLost() {
  if (state_->hangUp && !state_->keys.HasKey() && state_->later.empty()) {
    state_->carrierLost = true;
  }
  return state_->carrierLost;
}

void FakePlatform::SetCallerAnsi(bool ansi) { state_->caller.SetAnsi(ansi); }
// The stream and the key decoder must switch together, or the caller would read one character set
// and type another.
void FakePlatform::SetCallerUtf8(bool utf8) {
  state_->callerUtf8 = utf8;
  state_->caller.SetUtf8(utf8);
  state_->keys.SetUtf8(utf8);
}
bool FakePlatform::CallerUtf8() { return state_->callerUtf8; }
void FakePlatform::SetCallerEchoes(bool echoes) { state_->callerEchoes = echoes; }
// The setting is taken when the echo begins, so a later SetCallerEchoes has no effect before the
// next BeginEcho.
void FakePlatform::BeginEcho() { state_->caller.SetEchoedByCaller(state_->callerEchoes); }
void FakePlatform::EndEcho() { state_->caller.SetEchoedByCaller(false); }
void FakePlatform::CallerScreenReset() { state_->caller.Reset(); }
void FakePlatform::ReleaseCallerScreen() { state_->caller.Release(); }

void FakePlatform::SendToCallerProgram(std::string_view bytes) {
  if (!state_->abandoned) state_->callerOutput.append(bytes);
}
std::string FakePlatform::CallerOutput() const { return state_->callerOutput; }
void FakePlatform::ClearCallerOutput() { state_->callerOutput.clear(); }
void FakePlatform::StallCaller(bool on) { state_->stalled = on; }
bool FakePlatform::CallerOutputAbandoned() const { return state_->abandoned; }

// The flag is set first, so bytes reaching the callback from here on are neither waited for nor
// recorded. It also ends the loop in WaitOnStalledCaller.
void FakePlatform::AbandonCallerOutput() {
  state_->abandoned = true;
  state_->caller.Drop();
}

// As the host waits for room: a second a step, asking the stall check each
// time. Bounded by a day of the fake's clock, so no test can hang here.
void FakePlatform::WaitOnStalledCaller() {
  for (int step = 0; step < 86400 && state_->stalled && !state_->abandoned; ++step) {
    // True on the first step only, which marks the start of a new wait. The check comes before the
    // clock moves, so it first sees the time at which the wait began.
    CheckOutputStall(step == 0);
    state_->Advance(1.0);
  }
}

uint32_t FakePlatform::idleTicks() const { return state_->idleTicks; }

int FakePlatform::Open(const std::string& dosPath, OpenMode mode, std::unique_ptr<File>* out) {
  // Cleared before the fault check, so a failed open never leaves the caller holding an earlier
  // file.
  out->reset();
  if (openFault) {
    if (int error = openFault(dosPath, mode); error != dos::kOk) return error;
  }
  return OpenInNamespace(state_->names, dosPath, mode, out);
}

// No fault hook applies here: a file whose opening is made to fail is still found, with its size.
int FakePlatform::FindFile(const std::string& dosPath, uint32_t* size) {
  return FindFileInNamespace(state_->names, dosPath, size);
}

int FakePlatform::Remove(const std::string& dosPath) {
  if (removeFault) {
    if (int error = removeFault(dosPath); error != dos::kOk) return error;
  }
  return RemoveInNamespace(state_->names, dosPath);
}

std::string FakePlatform::DosPathOfHost(const std::string& hostPath) {
  return state_->names.ToDos(hostPath);
}

std::string FakePlatform::HostPath(const std::string& dosPath) {
  return HostPathInNamespace(state_->names, dosPath);
}

int FakePlatform::CurrentDrive() { return state_->names.CurrentDrive(); }
std::string FakePlatform::CurrentDirectory() { return state_->names.CurrentDirectory(); }
std::string FakePlatform::ProgramPath() { return state_->programPath; }

// Only the test's own map is consulted, never the process's environment. A variable set to an
// empty string is returned as set, unlike a missing one.
std::optional<std::string> FakePlatform::GetEnv(const std::string& name) {
  auto it = state_->env.find(name);
  if (it == state_->env.end()) return std::nullopt;
  return it->second;
}

std::string FakePlatform::Argument(int n) {
  if (n < 1 || static_cast<size_t>(n) > state_->args.size()) return {};
  return state_->args[n - 1];
}

DosVersion FakePlatform::Version() { return state_->version; }

// Asking for the time alone also moves the date on when a midnight is pending.
DosTime FakePlatform::TimeOfDay() {
  state_->TakeMidnightFlag();
  const double s = state_->seconds;
  // All fields come from one whole count of hundredths, so they cannot disagree. 45296.78 seconds
  // give 4529678, which splits into 12:34:56.78.
  const long hundredths = static_cast<long>(std::floor(s * 100.0 + 1e-6));
  DosTime t;
  t.hour = static_cast<uint8_t>(hundredths / 360000);
  t.minute = static_cast<uint8_t>(hundredths / 6000 % 60);
  t.second = static_cast<uint8_t>(hundredths / 100 % 60);
  t.hundredths = static_cast<uint8_t>(hundredths % 100);
  return t;
}

DosDate FakePlatform::Date() {
  state_->TakeMidnightFlag();
  return state_->date;
}

// Unlike SetClock, this leaves the time of day and a pending midnight flag untouched.
void FakePlatform::SetDate(const DosDate& date) {
  datesSet.push_back(date);
  state_->date = date;
}

// The date does not move here, so code that reads the timer across midnight has to move it on
// itself.
TimerReading FakePlatform::ReadTimer() {
  TimerReading reading;
  reading.ticks = state_->Ticks();
  reading.midnight = state_->midnightFlag;
  state_->midnightFlag = false;  // reading clears it: DOS never sees this one
  return reading;
}

uint8_t FakePlatform::TickByte() { return static_cast<uint8_t>(state_->Ticks() & 0xFF); }

void FakePlatform::Idle(int ticks) {
  Flush();
  // Zero or a negative count still idles one tick, so a loop around Idle always makes time pass.
  const uint32_t step = ticks < 1 ? 1u : static_cast<uint32_t>(ticks);
  // Counted before Deliver, so bytes that fall due within this step arrive in it: from tick 12,
  // Idle(3) delivers what is due at 15.
  state_->idleTicks += step;
  state_->Advance(step / kTicksPerSecond);
  state_->Deliver();
}

uint8_t FakePlatform::DoubleDosQuery() {
  multitaskerCalls.push_back("E4");
  return doubleDosAnswer;
}

uint8_t FakePlatform::DesqviewQuery() { return desqviewAnswer; }

void FakePlatform::DoubleDosCall(uint8_t ah, uint8_t al) {
  char name[8];
  if (ah == 0xEA) {
    std::snprintf(name, sizeof name, "%02X", ah);
  } else {
    std::snprintf(name, sizeof name, "%02X%02X", ah, al);
  }
  multitaskerCalls.push_back(name);
}

void FakePlatform::DesqviewPause() { multitaskerCalls.push_back("INT15"); }

uint32_t FakePlatform::GetVector(uint8_t number) {
  auto it = vectors.find(number);
  return it == vectors.end() ? 0 : it->second;
}

void FakePlatform::SetVector(uint8_t number, uint32_t farPointer) { vectors[number] = farPointer; }

uint8_t* FakePlatform::ResidentBlock(size_t* length) {
  if (!residentBlock) {
    *length = 0;
    return nullptr;
  }
  *length = residentBlock->size();
  // This points into the test's own vector: what the door writes shows up there, and replacing or
  // resizing the vector invalidates the pointer.
  return residentBlock->data();
}

bool FakePlatform::KeyAvailable() {
  state_->Deliver();
  return state_->keys.HasKey();
}

KeyPress FakePlatform::ReadKey() {
  // Keys are looked for before the line's state, so those already typed are read even after a
  // hang-up.
  while (!KeyAvailable()) {
    // Nothing typed and nothing still to come: the line is as good as gone.
    if (state_->later.empty() || state_->carrierLost) {
      Flush();
      NoteEndReason("lost carrier");
      ExitProgram(0);
    }
    // One tick at a time brings the next queued bytes closer, so the wait ends when they yield a
    // key or nothing more is queued.
    Idle(1);
  }
  return state_->keys.Take();
}

Screen& FakePlatform::screen() { return state_->screen; }

void FakePlatform::Flush() { state_->caller.Flush(); }

std::string FakePlatform::FindProgram(const std::string& name) {
  if (name.empty()) return {};
  auto found = [&](const std::string& dosDir) -> std::string {
    const std::string dosPath = WithBackslash(dosDir) + name;
    DosNamespace::Resolved where;
    // A directory that cannot be resolved, such as one on an unmapped drive, is passed over and
    // the search goes on.
    if (state_->names.Resolve(dosPath, &where) != 0) return {};
    struct stat st;
    if (::stat(where.hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // Converted back from the host path, so the result carries the letter case of the file on
    // disk, not that of the name asked for.
    return state_->names.ToDos(where.hostPath);
  };
  if (std::string path = found(state_->names.CurrentDirectory()); !path.empty()) return path;
  // The fake's PATH holds DOS directories, separated by ';' as under DOS.
  if (auto pathVar = GetEnv("PATH")) {
    for (const std::string& dir : SearchPathDirectories(*pathVar, ';')) {
      if (std::string path = found(dir); !path.empty()) return path;
    }
  }
  return {};
}

ExecResult FakePlatform::Execute(const std::string& programPath,
                                 const std::vector<std::string>& args) {
  // What the door has written goes out before the child runs, so the child's output follows it in
  // the record.
  Flush();
  state_->caller.Release();
  const std::string commandTail = JoinCommandTail(args);
  executed.push_back(programPath + "|" + commandTail);
  executedArgs.push_back(args);
  // This result stands when no onExecute is set or the program path is empty; the attempt has been
  // recorded by then all the same.
  ExecResult result{dos::kFileNotFound, 0};
  if (!programPath.empty() && onExecute) result = onExecute(programPath, commandTail);
  state_->caller.Reset();  // the child drew on the caller's screen
  return result;
}

void FakePlatform::Exit(int code) {
  state_->caller.Flush();
  // The throw unwinds through ExitProgram, which has already run its handlers, so its std::exit is
  // not reached and the test process lives on.
  throw ProgramExit{code};
}

}  // namespace korvante
