// The sysop's log, written straight to the host: it reports on the DOS layer
// itself, so it must not depend on it.
#include "platform/sysop_log.h"

#include "platform/exit.h"
#include "platform/host_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvante {

namespace {

constexpr int kUnset = -2;
int gSysopLogFallback =
    kUnset;      // descriptor for lines without a log file (-1: none); kUnset: not chosen yet
int gNode = -1;  // the node the lines name; -1 when not known
std::string gProgram = "korvante";  // the program the lines name
std::string gEndReason;             // why the session ends, for its end line
unsigned gReportsAtReason = 0;      // ReportCount() when the reason was noted
bool gLogOpenFailureTold = false;   // a KORVANTE_LOG that cannot be opened was reported
void (*gSystemLogWriter)(const std::string&) = nullptr;  // tests: the system log's stand-in

// A whole line in one write: with O_APPEND the kernel puts it at the end as
// one piece, whatever the other nodes write at the same moment.
void WriteWhole(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// "node N: " once the node is known.
std::string NodePrefix() { return gNode >= 0 ? "node " + std::to_string(gNode) + ": " : ""; }

std::string Stamp() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text + gProgram + "[" + std::to_string(::getpid()) + "] " + NodePrefix();
}

std::string OneLine(std::string_view text) {
  std::string line;
  for (char c : text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return line;
}

std::string MakeLine(std::string_view text) { return Stamp() + OneLine(text) + "\n"; }

// The system log stamps the time and the process itself. Opened and closed
// per line, so no descriptor of it stays open in the door or its children.
void WriteToSystemLog(std::string_view text) {
  const std::string line = NodePrefix() + OneLine(text);
  if (gSystemLogWriter != nullptr) {
    gSystemLogWriter(line);
    return;
  }
  ::openlog(gProgram.c_str(), LOG_PID, LOG_USER);
  ::syslog(LOG_WARNING, "%s", line.c_str());
  ::closelog();
}

int Fallback() {
  if (gSysopLogFallback == kUnset) gSysopLogFallback = DefaultSysopLogFallback();
  return gSysopLogFallback;
}

// A failure line where the fallback takes it.
void WriteToFallback(std::string_view text) {
  const int fallback = Fallback();
  if (fallback == kSystemLog) {
    WriteToSystemLog(text);
  } else if (fallback >= 0) {
    WriteWhole(fallback, MakeLine(text));
  }
}

// The KORVANTE_LOG file, nullptr when none is named.
const char* LogFilePath() {
  const char* path = std::getenv("KORVANTE_LOG");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

// True when the line went into the KORVANTE_LOG file. A file that cannot
// be opened is said once, where the failure lines then go.
bool WriteToLogFile(const std::string& line) {
  const char* path = LogFilePath();
  if (path == nullptr) return false;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    const int reason = errno;
    if (!gLogOpenFailureTold && Fallback() != -1) {
      gLogOpenFailureTold = true;
      WriteToFallback(std::string("the sysop's log cannot be opened at ") + path + ": " +
                      std::strerror(reason) + "; its failure lines go to " +
                      (Fallback() == kSystemLog ? "the system log" : "standard error"));
    }
    return false;
  }
  WriteWhole(fd, line);
  ::close(fd);
  return true;
}

}  // namespace

void SetSysopLogProgram(std::string_view name) { gProgram = name; }

int DefaultSysopLogFallback() {
  struct stat err {};
  struct stat out {};
  if (::fstat(STDERR_FILENO, &err) != 0) return kSystemLog;
  const bool shared =
      ::fstat(STDOUT_FILENO, &out) == 0 && err.st_dev == out.st_dev && err.st_ino == out.st_ino;
  const bool line = ::isatty(STDERR_FILENO) || S_ISSOCK(err.st_mode);
  // sshd hands the client standard error on a channel of its own.
  const char* ssh = std::getenv("SSH_CONNECTION");
  const bool sshCaller = ssh != nullptr && *ssh != '\0' && !S_ISREG(err.st_mode);
  return (shared && line) || sshCaller ? kSystemLog : STDERR_FILENO;
}

void SetSysopLogFallback(int fd) { gSysopLogFallback = fd; }

void SetSystemLogWriter(void (*writer)(const std::string& text)) { gSystemLogWriter = writer; }

bool SysopLogConfigured() { return LogFilePath() != nullptr; }

void SysopLog(std::string_view text) {
  if (!WriteToLogFile(MakeLine(text))) WriteToFallback(text);
}

void SysopSessionLine(std::string_view text) { WriteToLogFile(MakeLine(text)); }

void SysopFileFailure(std::string_view what, const std::string& dosPath, int dosError) {
  std::string text(what);
  text += ' ';
  text += HostFailureText(dosPath, dosError);
  SysopLog(text);
}

void SetSysopLogNode(int node) { gNode = node; }

void NoteEndReason(std::string_view reason) {
  gEndReason = reason;
  gReportsAtReason = ReportCount();
}
const std::string& EndReason() { return gEndReason; }

std::string EndReasonFor(int exitCode) {
  // A failure reported after the reason was noted (a write error while the
  // files are closed after Quit) is what really ended the door.
  const bool reportedSince = gEndReason.empty() || ReportCount() > gReportsAtReason;
  if (exitCode != 0 && reportedSince && !LastReportLine().empty()) return LastReportLine();
  return gEndReason.empty() ? "ended" : gEndReason;
}

void ResetSysopLog() {
  gNode = -1;
  gEndReason.clear();
  gSysopLogFallback = kUnset;
  gLogOpenFailureTold = false;
}

void SysopFailure(std::string_view what, std::string_view hostPath, int errnoValue) {
  std::string text(what);
  if (!hostPath.empty()) {
    text += ' ';
    text += hostPath;
  }
  if (errnoValue != 0) {
    text += ": ";
    text += std::strerror(errnoValue);
  }
  SysopLog(text);
}

}  // namespace korvante
