// The Linux host. Every wait sleeps in poll(); a lost line (end of input,
// SIGHUP, a failed write) is noted where it happens and reported by
// CarrierLost; nothing more is written to the caller after it.
#include "platform/host_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/exit.h"
#include "platform/host_failure.h"
#include "platform/namespace_files.h"
#include "platform/posix_file.h"
#include "platform/sysop_log.h"

namespace korvante {
namespace {

constexpr int kMsPerTick = 55;
constexpr int kEscapeWaitMs = 100;
// How long output still waits for a line that was hung up to take it.
constexpr int kHangUpWriteWaitMs = 500;

volatile sig_atomic_t gHangUp = 0;

void OnHangUp(int) { gHangUp = 1; }

// Only interrupts a write that blocks (see WriteRaw).
void OnWriteTimer(int) {}

// The terminal as it was found, for a signal that ends the door at once:
// the handler may only use what is async-signal-safe (tcsetattr is).
int gTerminalFd = -1;
struct termios gTerminalFound {};
volatile sig_atomic_t gTerminalTaken = 0;

// SIGINT and SIGQUIT keep their usual effect, but the terminal is given
// back first, or the shell after the door would be left without echo.
void OnInterrupt(int number) {
  if (gTerminalTaken) ::tcsetattr(gTerminalFd, TCSANOW, &gTerminalFound);
  ::signal(number, SIG_DFL);
  ::raise(number);
}

// A listing asks for a key before every row. The line is looked at again
// only this long after it was last found empty, so a long list costs a
// system call per slice instead of per row; a key is still seen within the
// slice, well below what a caller can tell. Waits (Idle) look at the line
// themselves, and take longer than a slice unless a key came.
constexpr int64_t kKeyCheckSliceNs = 250'000;

struct LocalNow {
  struct tm tm {};
  long nanoseconds = 0;
};

LocalNow Now() {
  LocalNow now;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  localtime_r(&ts.tv_sec, &now.tm);
  now.nanoseconds = ts.tv_nsec;
  return now;
}

// Telnet on the connection: KORVANTE_TELNET=1 or 0 decides; otherwise a
// socket is taken to be a raw telnet connection.
bool SpeaksTelnet(int fd) {
  const char* setting = std::getenv("KORVANTE_TELNET");
  if (setting != nullptr && std::strcmp(setting, "1") == 0) return true;
  if (setting != nullptr && std::strcmp(setting, "0") == 0) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The caller's character set: KORVANTE_CHARSET=utf8 for a UTF-8 terminal;
// code page 437 otherwise, the BBS terminal programs' own.
bool CallerCharsetIsUtf8() {
  const char* setting = std::getenv("KORVANTE_CHARSET");
  if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "cp437") == 0) return false;
  if (std::strcmp(setting, "utf8") == 0) return true;
  SysopLog(std::string("KORVANTE_CHARSET=") + setting +
           " is neither cp437 nor utf8; the caller gets code page 437");
  return false;
}

}  // namespace

HostPlatform::HostPlatform(int argc, char** argv)
    : caller_([this](std::string_view bytes) { WriteOut(bytes); }) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i] != nullptr ? argv[i] : "");

  names_.MapFromEnvironment();
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    programPath_ = names_.ToDos(std::string(exe, static_cast<size_t>(n)));
  } else if (!args_.empty()) {
    if (char* real = ::realpath(args_[0].c_str(), nullptr)) {
      programPath_ = names_.ToDos(real);
      std::free(real);
    } else {
      programPath_ = args_[0];
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnHangUp;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGHUP, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a write to a closed line reports EPIPE instead
  ::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a short write, like a full disk
  struct sigaction timer {};
  timer.sa_handler = OnWriteTimer;  // no SA_RESTART: the write returns
  sigemptyset(&timer.sa_mask);
  ::sigaction(SIGALRM, &timer, nullptr);

  const char* local = std::getenv("KORVANTE_LOCAL");
  if (local != nullptr && std::strcmp(local, "1") == 0) {
    ttyFd_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (ttyFd_ >= 0) inFd_ = outFd_ = ttyFd_;
    local_ = std::make_unique<LocalScreen>(
        screen_, [this](std::string_view bytes) { WriteOut(bytes); }, LocaleIsUtf8());
    screen_.AddObserver(local_.get());
  } else {
    screen_.AddObserver(&caller_);
    if (SpeaksTelnet(inFd_)) telnet_ = std::make_unique<TelnetProtocol>();
    callerUtf8_ = CallerCharsetIsUtf8();
    caller_.SetUtf8(callerUtf8_);
    keys_.SetUtf8(callerUtf8_);
  }
  // A door in a background process group of its terminal (started under
  // timeout(1), say) would be stopped for good by SIGTTOU on changing the
  // settings, and a read there would stop it by SIGTTIN: it leaves the
  // terminal as it is, and a read fails instead, ending the session as a lost
  // line would.
  const bool terminal = ::isatty(inFd_) != 0;
  const pid_t foreground = terminal ? ::tcgetpgrp(inFd_) : -1;  // -1: not our controlling terminal
  if (foreground > 0 && foreground != ::getpgrp()) {
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    SysopLog("not in the foreground of its terminal; terminal settings left alone");
  } else if (terminal && ::tcgetattr(inFd_, &savedTerminal_) == 0) {
    haveSavedTerminal_ = true;
    gTerminalFd = inFd_;
    gTerminalFound = savedTerminal_;
    struct sigaction interrupt {};
    interrupt.sa_handler = OnInterrupt;
    sigemptyset(&interrupt.sa_mask);
    for (int number : {SIGINT, SIGQUIT}) {
      struct sigaction old {};
      // One that was ignored (a door started in the background) stays so.
      if (::sigaction(number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        ::sigaction(number, &interrupt, nullptr);
      }
    }
  }
  TakeTerminal();
  if (telnet_) WriteRaw(telnet_->Start());
}

HostPlatform::~HostPlatform() {
  publisher_.reset();
  screen_.RemoveObserver(&screenChanges_);
  ReleaseScreens();
  screen_.RemoveObserver(&caller_);
  if (local_) screen_.RemoveObserver(local_.get());
  if (ttyFd_ >= 0) ::close(ttyFd_);
}

void HostPlatform::TakeTerminal() {
  if (!haveSavedTerminal_) return;
  struct termios raw = savedTerminal_;
  ::cfmakeraw(&raw);  // no echo, no signals (Ctrl-C is key 3), no output mangling
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  gTerminalTaken = 1;
  ::tcsetattr(inFd_, TCSANOW, &raw);
}

void HostPlatform::GiveTerminalBack() {
  if (!haveSavedTerminal_) return;
  ::tcsetattr(inFd_, TCSANOW, &savedTerminal_);
  gTerminalTaken = 0;
}

void HostPlatform::WriteOut(std::string_view bytes) {
  if (telnet_ && !bytes.empty() &&
      std::memchr(bytes.data(), telnet::kIac, bytes.size()) != nullptr) {
    std::string escaped;
    escaped.reserve(bytes.size() + 16);
    TelnetProtocol::Escape(bytes, &escaped);
    WriteRaw(escaped);
    return;
  }
  WriteRaw(bytes);
}

void HostPlatform::WriteRaw(std::string_view bytes) {
  if (carrierLost_ || outputAbandoned_) return;
  size_t done = 0;
  bool stalled = false;
  while (done < bytes.size() && !outputAbandoned_) {
    // Wait for room first, in slices, so a hang-up that lands at any moment
    // is seen within a second; a write of at most PIPE_BUF bytes into the
    // room poll reported does not block. Once the line is going, a line that
    // stopped taking anything must not hold the door's end up for ever.
    struct pollfd p {
      outFd_, POLLOUT, 0
    };
    int rc = ::poll(&p, 1, gHangUp ? kHangUpWriteWaitMs : 1000);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (rc == 0) {
      if (gHangUp) break;
      // A caller who takes nothing: the session's limits still hold.
      CheckOutputStall(!stalled);
      stalled = true;
      continue;
    }
    if ((p.revents & POLLOUT) == 0) break;  // POLLERR, POLLHUP, POLLNVAL: the line is gone
    // A terminal reports room as soon as it has a little, and a larger
    // write then blocks in the kernel until the caller reads: a timer
    // interrupts it, so a caller who takes nothing meets the poll again.
    struct itimerval limit {};
    limit.it_value.tv_sec = 1;
    ::setitimer(ITIMER_REAL, &limit, nullptr);
    ssize_t n =
        ::write(outFd_, bytes.data() + done, std::min<size_t>(bytes.size() - done, PIPE_BUF));
    limit.it_value.tv_sec = 0;
    ::setitimer(ITIMER_REAL, &limit, nullptr);
    if (n > 0) {
      done += static_cast<size_t>(n);
      stalled = false;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    break;  // EPIPE, EIO, ...: the line is gone
  }
  if (done < bytes.size() && !outputAbandoned_) {
    carrierLost_ = true;
    caller_.Drop();
  }
}

void HostPlatform::ReadInput() {
  if (inputClosed_) return;
  char buffer[256];
  ssize_t n = ::read(inFd_, buffer, sizeof buffer);
  if (n > 0) {
    std::string_view got(buffer, static_cast<size_t>(n));
    std::string data, reply;
    if (telnet_) {
      telnet_->Receive(got, &data, &reply);
      if (!reply.empty()) WriteRaw(reply);
      got = data;
    }
    keys_.Feed(got);
    if (keys_.EscapePending()) escapeDeadlineMs_ = NowMs() + kEscapeWaitMs;
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // End of input or a dead line: nothing more will come.
  inputClosed_ = true;
  keys_.Timeout();
  LoseCarrier();
}

void HostPlatform::LoseCarrier() {
  if (carrierLost_) return;
  // What the door wrote before the loss was noticed still goes out, if the
  // line takes it; nothing after.
  if (local_) {
    local_->Flush();
  } else {
    caller_.Flush();
  }
  carrierLost_ = true;
  caller_.Drop();
}

void HostPlatform::ResolveEscape() {
  if (keys_.EscapePending() && NowMs() >= escapeDeadlineMs_) keys_.Timeout();
}

// Only notes the loss: the door acts on it where it asks the caller for
// something, never inside a pause, a retry or a transfer's bookkeeping.
void HostPlatform::CheckCarrier() {
  if (gHangUp) LoseCarrier();
}

bool HostPlatform::CarrierLost() {
  CheckCarrier();
  return carrierLost_;
}

void HostPlatform::Idle(int ticks) {
  Flush();
  const int64_t deadline = NowMs() + static_cast<int64_t>(ticks < 1 ? 1 : ticks) * kMsPerTick;
  for (;;) {
    int64_t now = NowMs();
    if (keys_.EscapePending() && now >= escapeDeadlineMs_) {
      keys_.Timeout();
      return;
    }
    int64_t wait = deadline - now;
    if (wait <= 0) return;
    if (keys_.EscapePending()) wait = std::min(wait, escapeDeadlineMs_ - now);
    struct pollfd p {
      inFd_, POLLIN, 0
    };
    // In slices of at most a second, so no tick count can overflow the timeout.
    int rc = ::poll(&p, inputClosed_ ? 0 : 1, static_cast<int>(std::min<int64_t>(wait, 1000)));
    if (rc < 0) {
      if (errno != EINTR) return;
      CheckCarrier();
      continue;
    }
    if (rc > 0) {
      ReadInput();
      CheckCarrier();
      if (!keys_.EscapePending() || keys_.HasKey()) return;
    }
  }
}

bool HostPlatform::KeyAvailable() {
  CheckCarrier();
  if (!keys_.HasKey() && !inputClosed_) {
    const int64_t now = NowNs();
    if (!emptyInputSeen_ || now - emptyInputSeenNs_ >= kKeyCheckSliceNs) {
      struct pollfd p {
        inFd_, POLLIN, 0
      };
      emptyInputSeen_ = ::poll(&p, 1, 0) <= 0;
      if (emptyInputSeen_) {
        emptyInputSeenNs_ = now;
      } else {
        ReadInput();
      }
    }
    ResolveEscape();
  }
  CheckCarrier();
  return keys_.HasKey();
}

KeyPress HostPlatform::ReadKey() {
  while (!KeyAvailable()) {
    // Keys that arrived before the line dropped are still the caller's;
    // after them nothing can come.
    if (carrierLost_) ExitProgram(0);
    Idle(18);
  }
  return keys_.Take();
}

void HostPlatform::Flush() {
  if (local_) {
    local_->Flush();
  } else {
    caller_.Flush();
  }
  if (publisher_) publisher_->Publish(screen_, nodeState(), screenChanges_.Take(), false);
  CheckCarrier();
}

void HostPlatform::PublishNode(const std::string& homeDirectory) {
  if (publisher_) return;
  publisher_ = NodePublisher::Start(HostPath(homeDirectory + kWatchSocketName));
  if (!publisher_) return;
  screen_.AddObserver(&screenChanges_);
  publisher_->Publish(screen_, nodeState());
}

int HostPlatform::Open(const std::string& dosPath, OpenMode mode, std::unique_ptr<File>* out) {
  return OpenInNamespace(names_, dosPath, mode, out);
}

int HostPlatform::FindFile(const std::string& dosPath, uint32_t* size) {
  return FindFileInNamespace(names_, dosPath, size);
}

int HostPlatform::Remove(const std::string& dosPath) { return RemoveInNamespace(names_, dosPath); }

std::string HostPlatform::HostPath(const std::string& dosPath) {
  return HostPathInNamespace(names_, dosPath);
}

std::unique_ptr<File> HostPlatform::InheritedFile(const std::string& variable,
                                                  const std::string& dosPath) {
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr) return nullptr;
  const std::string number = value;
  ::unsetenv(variable.c_str());
  return AdoptDescriptor(number, HostPath(dosPath));
}

std::string HostPlatform::DosPathOfHost(const std::string& hostPath) {
  return names_.ToDos(hostPath);
}

int HostPlatform::CurrentDrive() { return names_.CurrentDrive(); }
std::string HostPlatform::CurrentDirectory() { return names_.CurrentDirectory(); }
std::string HostPlatform::ProgramPath() { return programPath_; }

std::optional<std::string> HostPlatform::GetEnv(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

std::string HostPlatform::Argument(int n) {
  if (n < 1 || static_cast<size_t>(n) >= args_.size()) return {};
  return args_[n];
}

DosVersion HostPlatform::Version() { return DosVersion{5, 0}; }

DosTime HostPlatform::TimeOfDay() {
  LocalNow now = Now();
  DosTime t;
  t.hour = static_cast<uint8_t>(now.tm.tm_hour);
  t.minute = static_cast<uint8_t>(now.tm.tm_min);
  t.second = static_cast<uint8_t>(now.tm.tm_sec > 59 ? 59 : now.tm.tm_sec);
  t.hundredths = static_cast<uint8_t>(now.nanoseconds / 10000000);
  return t;
}

DosDate HostPlatform::Date() {
  LocalNow now = Now();
  DosDate d;
  d.year = static_cast<uint16_t>(now.tm.tm_year + 1900);
  d.month = static_cast<uint8_t>(now.tm.tm_mon + 1);
  d.day = static_cast<uint8_t>(now.tm.tm_mday);
  return d;
}

void HostPlatform::SetDate(const DosDate&) {
  // The host's own clock already moved on at midnight.
}

TimerReading HostPlatform::ReadTimer() {
  LocalNow now = Now();
  const double seconds = now.tm.tm_hour * 3600.0 + now.tm.tm_min * 60.0 +
                         (now.tm.tm_sec > 59 ? 59 : now.tm.tm_sec) + now.nanoseconds / 1e9;
  TimerReading reading;
  reading.ticks = static_cast<uint32_t>(std::floor(seconds * kTicksPerSecond));
  reading.midnight = false;
  return reading;
}

uint8_t HostPlatform::TickByte() { return static_cast<uint8_t>(ReadTimer().ticks & 0xFF); }

uint8_t HostPlatform::DoubleDosQuery() { return 0; }
uint8_t HostPlatform::DesqviewQuery() { return 0xFF; }
void HostPlatform::DoubleDosCall(uint8_t, uint8_t) {}
void HostPlatform::DesqviewPause() {}

uint32_t HostPlatform::GetVector(uint8_t number) { return vectors_[number]; }
void HostPlatform::SetVector(uint8_t number, uint32_t farPointer) { vectors_[number] = farPointer; }

uint8_t* HostPlatform::ResidentBlock(size_t* length) {
  *length = 0;
  return nullptr;
}

Screen& HostPlatform::screen() { return screen_; }

std::string HostPlatform::FindProgram(const std::string& name) {
  if (name.empty()) return {};
  std::vector<std::string> here;
  DosNamespace::Resolved current;
  if (names_.Resolve(names_.CurrentDirectory(), &current) == 0) here.push_back(current.hostPath);
  std::string withoutExecuteBit;
  std::string found = FindOnPath(name, here, &withoutExecuteBit);
  if (found.empty() && !withoutExecuteBit.empty()) {
    // There, but not to be run: the sysop's fix is its mode, not its place.
    NoteHostFailure(dos::kAccessDenied, withoutExecuteBit, EACCES);
  }
  return found.empty() ? std::string() : names_.ToDos(found);
}

ExecResult HostPlatform::Execute(const std::string& programPath,
                                 const std::vector<std::string>& args) {
  if (programPath.empty()) return ExecResult{dos::kFileNotFound, 0};
  std::string hostPath = HostPath(programPath);
  if (hostPath.empty()) return ExecResult{dos::kPathNotFound, 0};

  // The watchers see the transfer's progress while the child runs: it
  // writes its progress lines to the pipe the variable names.
  int progressFd = -1;
  std::vector<std::string> settings;
  if (publisher_) {
    publisher_->Publish(screen_, nodeState());
    progressFd = publisher_->BeginProgress();
    if (progressFd >= 0) {
      settings.push_back(std::string(kProgressVariable) + "=" + std::to_string(progressFd));
    }
  }
  // Hand the terminal over in the state it was found in.
  if (local_) {
    local_->Release();
  } else {
    caller_.Release();
  }
  ExecResult result;
  if (telnet_) {
    // A telnet line is never the child's: it gets a socket pair and the
    // door relays, keeping its own line as it is.
    RelayedLine line;
    line.inFd = inFd_;
    line.outFd = outFd_;
    line.telnet = telnet_.get();
    line.hangUp = &gHangUp;
    RelayResult relayed = RunRelayedChild(hostPath, args, line, std::move(settings));
    if (relayed.lineLost) {
      inputClosed_ = true;
      LoseCarrier();
    }
    result = relayed.exec;
  } else {
    GiveTerminalBack();
    result = RunChild(hostPath, args, std::move(settings));
    TakeTerminal();
  }
  if (progressFd >= 0) {
    ::close(progressFd);
    publisher_->EndProgress();
  }
  // The child drew on the screen behind the model's back.
  if (local_) {
    local_->Invalidate();
  } else {
    caller_.Reset();
  }
  return result;
}

void HostPlatform::AbandonCallerOutput() {
  outputAbandoned_ = true;
  caller_.Drop();
}

void HostPlatform::SetCallerAnsi(bool ansi) { caller_.SetAnsi(ansi); }

void HostPlatform::BeginEcho() { caller_.SetEchoedByCaller(telnet_ && telnet_->PeerEchoes()); }
void HostPlatform::EndEcho() { caller_.SetEchoedByCaller(false); }

void HostPlatform::ReleaseCallerScreen() { caller_.Release(); }

void HostPlatform::SendToCallerProgram(std::string_view bytes) {
  if (local_) return;  // the sysop's own screen runs no caller's program
  // Nothing of the stream goes first: a cursor move ahead of a cancel run
  // is read with it, and a program that takes it for junk misses the run.
  WriteOut(bytes);
}

void HostPlatform::CallerScreenReset() {
  caller_.Reset();
  if (local_) local_->Invalidate();
}

// The caller's line (or the local screen) is left in a sane state and the
// terminal given back, unless the line is already gone.
void HostPlatform::ReleaseScreens() {
  // Back in its own settings the terminal makes a typed Ctrl-C or Ctrl-\ a
  // signal again: from here on it must not kill the door before its end.
  if (haveSavedTerminal_) {
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
  }
  if (!carrierLost_ && !outputAbandoned_) {
    if (local_) {
      local_->Release();
    } else {
      caller_.Release();
    }
  }
  GiveTerminalBack();
}

void HostPlatform::Exit(int code) {
  publisher_.reset();  // its thread ends before the process does
  ReleaseScreens();
  std::exit(code);
}

}  // namespace korvante
