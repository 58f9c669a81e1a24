// The door behind socat: the wrapper script, the port, the door's end.
#include "tests/support/socat_door.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/child_process.h"

namespace korvante::test {

// Runs socat as a listener that executes a small wrapper script for each connection, and learns
// about the doors from what that script leaves behind: lines on socat's standard error and a
// process id file. Listen comes first, since it sets pidFile_ and creates listener_. The waits
// pump the listener and search its collected error text again; counting "door exit " lines gives
// the doors that have ended, and exitsTaken_ holds how many DoorExit has covered. CPU time is
// found in /proc from the recorded shell id.
std::string FindTool(const std::string& name) {
  std::string found = FindOnPath(name);
  return found.empty() ? FindExecutable(name, {"/usr/bin", "/bin"}) : found;
}

// The text is looked for before the clock is read, so text already there succeeds even with a
// timeout of 0.
bool SocatDoor::WaitForError(const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (listener_->ErrorOutput().find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    listener_->Pump(static_cast<int>(std::min<int64_t>(left.count(), 200)));
  }
  return true;
}

int SocatDoor::Listen(const std::string& socat, const std::string& scratch, const std::string& cwd,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      const std::vector<std::string>& doorArgs, int timeoutMs) {
  const std::string wrapper = scratch + "/door.sh";
  pidFile_ = scratch + "/door.pid";
  {
    // The inner scope closes the script before socat can run it: until then its text may sit in
    // the buffer, and Linux refuses to execute a file open for writing.
    std::ofstream script(wrapper);
    // $$ is the shell's own id. The door runs as its child, not through exec, so the shell is
    // still there to report the exit code.
    script << "#!/bin/sh\necho $$ > '" << pidFile_ << "'\n'" << DoorBinary() << "'";
    for (const std::string& a : doorArgs) script << " '" << a << "'";
    script << "\ncode=$?\necho \"door exit $code\" >&2\nexit $code\n";
  }
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  DoorOptions o;
  o.program = socat;
  // Port 0 lets the kernel choose; the two -d make socat print the notice with the chosen port,
  // which is parsed below.
  o.args = {"-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork",
            "EXEC:" + wrapper + ",nofork"};
  o.usePty = false;
  o.cwd = cwd;
  o.env = env;
  listener_ = std::make_unique<DoorProcess>(o);
  if (!listener_->started()) return 0;
  const std::string marker = "listening on AF=2 127.0.0.1:";
  if (!WaitForError(marker, timeoutMs)) return 0;
  const std::string& err = listener_->ErrorOutput();
  return std::atoi(err.c_str() + err.find(marker) + marker.size());
}

// If two doors ended since the last call, both count as taken and the later one's code is
// returned. The 10 is the length of "door exit ".
int SocatDoor::DoorExit(int timeoutMs) {
  if (!WaitForDoorsEnded(exitsTaken_, timeoutMs)) return -1;
  exitsTaken_ = DoorsEnded();
  const std::string& err = listener_->ErrorOutput();
  return std::atoi(err.c_str() + err.rfind("door exit ") + 10);
}

size_t SocatDoor::DoorsEnded() const {
  if (!listener_) return 0;
  const std::string& err = listener_->ErrorOutput();
  size_t count = 0;
  for (size_t at = err.find("door exit "); at != std::string::npos;
       at = err.find("door exit ", at + 1)) {
    ++count;
  }
  return count;
}

bool SocatDoor::WaitForDoorsEnded(size_t ended, int timeoutMs) {
  if (!listener_) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (DoorsEnded() <= ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    listener_->Pump(static_cast<int>(std::min<int64_t>(left.count(), 200)));
  }
  return true;
}

pid_t SocatDoor::DoorPid() const {
  std::ifstream in(pidFile_);
  pid_t pid = -1;
  in >> pid;
  return in ? pid : -1;
}

namespace {

// The fields of /proc/<pid>/stat after the command name (field 3 on).
std::vector<std::string> StatFields(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  std::vector<std::string> fields;
  // The last ')' is used because a command name may itself hold spaces or parentheses: "42 (a) b)
  // S 7" gives "S", "7".
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream in(line.substr(close + 2));
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

double SocatDoor::DoorCpuSeconds() const {
  // The wrapper shell waits for the door: the door is its only child.
  const pid_t shell = DoorPid();
  if (shell <= 0) return -1;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> f = StatFields(name);  // f[0] is field 3
    // f[1] is the parent's process id; f[11] and f[12] are user and system time in clock ticks, so
    // 150 + 50 ticks at 100 per second give 2.0.
    if (f.size() < 13 || std::stol(f[1]) != shell) continue;
    return static_cast<double>(std::stoull(f[11]) + std::stoull(f[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return -1;
}

}  // namespace korvante::test
