// The real door under a pseudo-terminal, for tests that drive it as a caller.
#include "tests/support/door_process.h"
#include "tests/support/fork.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace korvante::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because a negative timeout would make poll wait forever. Less than a millisecond
// left also counts as 0, which callers take as expired.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Resetting the variable to -1 makes a second close harmless and lets other methods test whether
// the descriptor is still open.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

std::string BinaryDir() {
#ifdef KORVANTE_BINARY_DIR
  return KORVANTE_BINARY_DIR;
#else
  char self[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
#endif
}

std::string DoorBinary() { return BinaryDir() + "/korvante"; }

// The shared pointer ties the scratch directory to the result: it stays as long as any copy of the
// DemoBbs does.
DemoBbs MakeDemoBbs(const std::vector<std::string>& options) {
  auto scratch = std::make_shared<const TempDir>("korvante-test");
  DemoBbs demo = MakeDemoBbs(scratch->path(), options);
  demo.scratch = std::move(scratch);
  return demo;
}

// Runs the demo tool to its end and reads the environment from its output and the argument from
// door.args. On failure demo.output holds the start error or what the tool printed.
DemoBbs MakeDemoBbs(const std::string& dir, const std::vector<std::string>& options) {
  DemoBbs demo;
  demo.dir = dir;
  demo.nodeDir = dir + "/node1";
  DoorOptions o;
  o.program = BinaryDir() + "/korvante-demo-bbs";
  o.args = {"--out", dir};
  o.args.insert(o.args.end(), options.begin(), options.end());
  // Follows a --node option passed to the tool, so "--node", "2" makes nodeDir end in /node2; with
  // several the last one counts.
  for (size_t i = 0; i + 1 < options.size(); ++i)
    if (options[i] == "--node") demo.nodeDir = dir + "/node" + options[i + 1];
  // Pipes keep standard output, which is parsed below, apart from standard error.
  o.usePty = false;
  DoorProcess tool(o);
  if (!tool.started()) {
    demo.output = tool.startError();
    return demo;
  }
  tool.CloseInput();
  std::optional<int> code = tool.WaitExit(120000);
  demo.output = tool.Output() + tool.ErrorOutput();
  // An empty optional also differs from 0, so a timeout after two minutes is handled like a
  // failing exit code.
  if (code != 0) return demo;
  size_t start = 0;
  const std::string& out = tool.Output();
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    size_t eq = line.find('=');
    // Splits at the first '=', so A=B=C gives the name A and the value B=C. Lines without a name
    // before '=' are skipped.
    if (eq != std::string::npos && eq > 0)
      demo.env.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    start = end + 1;
  }
  std::string args;
  if (std::FILE* f = std::fopen((dir + "/door.args").c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, f) != nullptr) args = line;
    std::fclose(f);
  }
  while (!args.empty() && (args.back() == '\n' || args.back() == '\r')) args.pop_back();
  demo.argument = args;
  demo.ok = !demo.env.empty() && !demo.argument.empty();
  return demo;
}

DoorOptions DemoDoorOptions(const DemoBbs& demo) {
  DoorOptions o;
  o.cwd = demo.nodeDir;
  o.env = demo.env;
  // The whole line from door.args is passed as one argument, even if it contains blanks.
  o.args = {demo.argument};
  return o;
}

// Starts the child and returns only once its program is running or has failed to start. On failure
// startError_ says why and the descriptors opened so far are closed here or by the destructor.
DoorProcess::DoorProcess(const DoorOptions& options)
    : usePty_(options.usePty),
      utf8_(options.utf8Terminal),
      rows_(options.rows),
      cols_(options.cols) {
  signal(SIGPIPE, SIG_IGN);  // a closed input is an error result, not a dead test
  term_ = std::make_unique<VtermScreen>(rows_, cols_);

  // Everything the child needs is prepared before fork.
  std::string program = options.program.empty() ? DoorBinary() : options.program;
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  // The child gets a small environment built from scratch: these few variables if set, TERM, then
  // the options, which may replace any of them. An empty value removes a variable.
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(name)) env[name] = v;
  env["TERM"] = "ansi";
  for (const auto& [name, value] : options.env) {
    if (value.empty())
      env.erase(name);
    else
      env[name] = value;
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  // These arrays point into argStrings and envStrings, which must not change until after the fork.
  std::vector<char*> argv, envp;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  int slave = -1, inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (usePty_) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) {
      startError_ = std::string("openpty: ") + strerror(errno);
      return;
    }
    // Close-on-exec keeps these descriptors out of the door and of other programs the test starts;
    // the copies dup2 makes on 0 to 2 do not inherit the flag.
    SetCloseOnExec(master_);
    SetCloseOnExec(slave);
    if (const char* name = ttyname(slave)) terminalName_ = name;
  } else if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
             pipe2(errPipe, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + strerror(errno);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) close(fd);
    return;
  }
  // Reports a failed start. A successful execve closes the write end, so the parent reads end of
  // file; otherwise the child writes its errno first.
  int execReport[2];
  if (pipe2(execReport, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + strerror(errno);
    for (int fd :
         {master_, slave, inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) close(fd);
    // Already closed above, so the destructor must not close the number again.
    master_ = -1;
    return;
  }

  pid_t child = ForkChild();
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    setsid();                  // own session and process group, so the whole group can be ended
    signal(SIGPIPE, SIG_DFL);  // as a BBS would start it, not as this test runs
    if (usePty_) {
      // Makes the pty the controlling terminal, which only a session leader may do, so it has to
      // follow setsid.
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
    } else {
      dup2(inPipe[0], 0);
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
    }
    int err = 0;
    // A missing working directory is reported through the same pipe and ends up in startError_.
    if (cwd != nullptr && chdir(cwd) != 0) err = errno;
    if (err == 0) {
      execve(argv[0], argv.data(), envp.data());
      err = errno;
    }
    ssize_t ignored = write(execReport[1], &err, sizeof err);
    (void)ignored;  // the parent sees exit status 127 either way
    _exit(127);
  }
  // While the parent held this end open, the read below would never see end of file after a
  // successful execve.
  close(execReport[1]);
  if (usePty_) {
    // If the parent kept the slave side open, reading the master would not report the end once the
    // door is gone.
    close(slave);
    // On a pty both directions share one descriptor, which is why other code compares input_ with
    // master_ before closing or changing either.
    input_ = master_;
  } else {
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    input_ = inPipe[1];
    master_ = outPipe[0];
    errorPipe_ = errPipe[0];
  }
  if (child < 0) {
    startError_ = std::string("fork: ") + strerror(errno);
    close(execReport[0]);
    CloseFd(errorPipe_);
    if (input_ != master_) CloseFd(input_);
    CloseFd(master_);
    input_ = -1;
    return;
  }
  pid_ = child;
  int childErr = 0;
  ssize_t got;
  // Blocks until the child has either replaced itself with the program or reported an error.
  do got = read(execReport[0], &childErr, sizeof childErr);
  while (got < 0 && errno == EINTR);
  close(execReport[0]);
  if (got == static_cast<ssize_t>(sizeof childErr)) {
    startError_ = "cannot run " + program + ": " + strerror(childErr);
    // The child is about to exit, so waiting for it is short and leaves no zombie. Clearing pid_
    // keeps later calls from signalling or waiting for it.
    Reap(true);
    pid_ = -1;
    return;
  }
  // PollOnce and Send rely on this: reading must not stall a test, and a full input must return
  // EAGAIN so Send can drain output.
  SetNonBlocking(master_);
  if (input_ != master_) SetNonBlocking(input_);
  if (errorPipe_ >= 0) SetNonBlocking(errorPipe_);
#ifdef SYS_pidfd_open
  // Becomes readable when the door exits, so WaitExit can sleep on it together with the output. If
  // the call fails the value is -1 and WaitExit polls in short steps.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
#endif
}

DoorProcess::~DoorProcess() {
  if (pid_ > 0 && !exited_) {
    // The negative number addresses the process group made by setsid, so programs the door started
    // end too. After a reap the number could belong to another process, hence the exited_ test.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (input_ != master_) CloseFd(input_);
  CloseFd(master_);
  CloseFd(errorPipe_);
  CloseFd(pidfd_);
}

// Keeps the raw bytes as well as the emulated screen: WaitForOutput searches the first, ScreenText
// and Cell show the second.
void DoorProcess::Feed(const char* data, size_t length) {
  output_.append(data, length);
  if (utf8_) {
    term_->FeedUtf8(std::string_view(data, length));
  } else {
    term_->Feed(std::string_view(data, length));
  }
}

// Reads at most one buffer from each open stream and returns the number of bytes. 0 can mean a
// timeout, an error or an end of output, so callers check outputEnded_ to tell them apart.
int DoorProcess::PollOnce(int timeoutMs) {
  pollfd fds[2];
  int n = 0;
  // An ended stream is left out, since poll would report its hangup at once every time and a
  // waiting loop would spin.
  if (master_ >= 0 && !outputEnded_) fds[n++] = {master_, POLLIN, 0};
  if (errorPipe_ >= 0) fds[n++] = {errorPipe_, POLLIN, 0};
  if (n == 0) return 0;
  int ready = poll(fds, static_cast<nfds_t>(n), timeoutMs);
  if (ready <= 0) return 0;
  int total = 0;
  char buffer[4096];
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    if (got > 0) {
      if (fds[i].fd == master_)
        Feed(buffer, static_cast<size_t>(got));
      else
        errors_.append(buffer, static_cast<size_t>(got));
      total += static_cast<int>(got);
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      // End of output (EIO on a pty whose other side is gone).
      if (fds[i].fd == master_) {
        outputEnded_ = true;
        // A pty master stays open because input_ is the same descriptor.
        if (!usePty_) CloseFd(master_);
      } else {
        CloseFd(errorPipe_);
      }
    }
  }
  return total;
}

// Waits only for the first bytes, then takes whatever else is ready without waiting.
void DoorProcess::Pump(int timeoutMs) {
  PollOnce(timeoutMs);
  while (PollOnce(0) > 0) {}
}

// On a pty this looks at the screen as it stands now, so text that was overwritten or scrolled
// away is not found; with pipes it searches all output so far.
bool DoorProcess::WaitForText(std::string_view text, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto found = [&] {
    if (!usePty_) return output_.find(text) != std::string::npos;
    if (ScreenText().find(text) != std::string::npos) return true;
    // Rows with their trailing blanks, for a text that ends in a blank.
    std::string rows;
    for (int row = 1; row <= rows_; ++row) rows += ScreenRow(row) + "\n";
    return rows.find(text) != std::string::npos;
  };
  for (;;) {
    // Tested before the end and the deadline, so text that came with the last bytes still counts,
    // as does text already there when timeoutMs is 0.
    if (found()) return true;
    if (outputEnded_ || master_ < 0) return false;
    int left = MsLeft(deadline);
    if (left == 0) return false;
    PollOnce(left);
  }
}

// Searches everything received since the start, so an earlier occurrence satisfies it at once.
bool DoorProcess::WaitForOutput(std::string_view text, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (output_.find(text) != std::string::npos) return true;
    if (outputEnded_ || master_ < 0) return false;
    int left = MsLeft(deadline);
    if (left == 0) return false;
    PollOnce(left);
  }
}

void DoorProcess::WaitForQuiet(int quietMs, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!outputEnded_ && master_ >= 0) {
    int left = MsLeft(deadline);
    if (left == 0) return;
    // Silence counts only if the full quietMs was waited. With quietMs 200 and 50 ms left, a
    // silent poll proves nothing and the loop runs on to the deadline.
    if (PollOnce(std::min(quietMs, left)) == 0 && left >= quietMs) return;
  }
}

// Returns true once every byte has been written, which does not mean the door has read them. On
// false, a part may already have gone out.
bool DoorProcess::Send(std::string_view bytes) {
  if (exited_) return false;  // a pty would still take the bytes
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (input_ < 0) return false;
    ssize_t n = write(input_, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    // Input full: keep reading the door's output, or both sides could wait
    // on each other.
    bool readOutput = master_ >= 0 && !outputEnded_;
    pollfd fds[2] = {{input_, POLLOUT, 0}, {master_, POLLIN, 0}};
    // On a pty the single descriptor is polled for both directions in one entry.
    if (master_ == input_) fds[0].events = static_cast<short>(POLLOUT | (readOutput ? POLLIN : 0));
    nfds_t count = (readOutput && master_ != input_) ? 2 : 1;
    // The one-second limit makes the loop come back to the exit check below even if neither side
    // moves.
    if (poll(fds, count, 1000) > 0 &&
        ((fds[0].revents & POLLIN) || (count == 2 && (fds[1].revents & POLLIN))))
      PollOnce(0);
    if (exited_ || Reap(false)) return false;
  }
  return true;
}

// Rows and columns count from 1, and trailing blanks are kept, so the result has cols_ characters.
std::string DoorProcess::ScreenRow(int row) const {
  std::string text;
  for (int col = 1; col <= cols_; ++col) text.push_back(static_cast<char>(Cell(row, col).ch));
  return text;
}

std::string DoorProcess::ScreenText() const {
  std::string all;
  for (int row = 1; row <= rows_; ++row) {
    std::string line = ScreenRow(row);
    // On a blank row the search gives npos, and adding 1 wraps to 0, so the whole row is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    if (row > 1) all.push_back('\n');
    all += line;
  }
  return all;
}

ScreenCell DoorProcess::Cell(int row, int col) const { return term_->Cell(row, col); }

CursorPosition DoorProcess::Cursor() const { return {term_->CursorRow(), term_->CursorColumn()}; }

// A pty cannot close one direction alone, so there the whole line is dropped. With pipes the door
// sees end of file and its output can still be read.
void DoorProcess::CloseInput() {
  if (usePty_) {
    HangUp();
    return;
  }
  CloseFd(input_);
}

void DoorProcess::HangUp() {
  if (usePty_) {
    // input_ and master_ are the same descriptor here.
    CloseFd(master_);
    // The number is stale after the close and could be reused by another open, so it must not be
    // written to.
    input_ = -1;
    // Ends the waiting loops at once; output not yet read is lost.
    outputEnded_ = true;
  } else {
    CloseFd(input_);
    CloseFd(master_);
    outputEnded_ = true;
  }
}

void DoorProcess::Signal(int signalNumber) {
  // Reaches the door alone, not its group, and nothing once it has been reaped.
  if (pid_ > 0 && !exited_) kill(pid_, signalNumber);
}

// Changes the terminal's own size, for which the kernel sends SIGWINCH to the foreground group.
// rows_, cols_ and the emulated screen stay as they were.
bool DoorProcess::Resize(int rows, int cols) {
  if (!usePty_ || master_ < 0) return false;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  return ioctl(master_, TIOCSWINSZ, &ws) == 0;
}

// Collects the exit status once; later calls just return true. Without block it returns false
// while the door is still running.
bool DoorProcess::Reap(bool block) {
  if (pid_ <= 0 || exited_) return exited_;
  int status = 0;
  rusage usage{};
  pid_t got;
  // wait4 is used because it also delivers the resource usage for cpuSeconds_.
  do got = wait4(pid_, &status, block ? 0 : WNOHANG, &usage);
  while (got < 0 && errno == EINTR);
  if (got != pid_) return false;
  exited_ = true;
  if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    termSignal_ = WTERMSIG(status);
    // Follows the shell's convention, so a door ended by SIGKILL (9) gives 137.
    exitCode_ = 128 + termSignal_;
  }
  cpuSeconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  CloseFd(pidfd_);
  return true;
}

// Keeps reading output while waiting, because a door blocked on a full pipe or pty would never
// exit. After a timeout the result is empty and the door goes on running.
std::optional<int> DoorProcess::WaitExit(int timeoutMs) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!exited_ && !Reap(false)) {
    int left = MsLeft(deadline);
    if (left == 0) return std::nullopt;
    pollfd fds[3];
    nfds_t n = 0;
    int outputIndex = -1, errorIndex = -1;
    // Without a pidfd the exit is noticed by the next short poll timeout.
    int step = pidfd_ >= 0 ? left : std::min(left, 20);
    if (pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
    if (master_ >= 0 && !outputEnded_) {
      outputIndex = static_cast<int>(n);
      fds[n++] = {master_, POLLIN, 0};
    }
    if (errorPipe_ >= 0) {
      errorIndex = static_cast<int>(n);
      fds[n++] = {errorPipe_, POLLIN, 0};
    }
    int ready = poll(fds, n, step);
    // Output is read only when its own entry fired; if just the pidfd did, the loop condition
    // reaps the door.
    if (ready > 0 && ((outputIndex >= 0 && fds[outputIndex].revents) ||
                      (errorIndex >= 0 && fds[errorIndex].revents)))
      PollOnce(0);
  }
  // What the door wrote before it ended is still in the pipe or pty.
  while (PollOnce(0) > 0) {}
  return exitCode_;
}

// Connects another program to the door's line: its input is what the door writes, and its output
// is what the door reads. Until WaitOnLine returns, the test should not read the door itself, as
// each byte goes to whichever side reads it first.
pid_t DoorProcess::StartOnLine(const std::vector<std::string>& argv, const std::string& cwd,
                               const std::string& errorFile) {
  if (master_ < 0 || input_ < 0) return -1;
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const std::string errors = errorFile.empty() ? "/dev/null" : errorFile;
  // The program reads and writes with blocking calls, as on its terminal.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) & ~O_NONBLOCK);
  // The flag belongs to the open file shared across fork, so the parent's reads block as well
  // until WaitOnLine sets it again.
  if (input_ != master_) fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) & ~O_NONBLOCK);
  const int readEnd = master_, writeEnd = input_;
  pid_t child = ForkChild();
  if (child == 0) {
    // Copies are taken first, since either end could itself be numbered 0 or 1 and be overwritten
    // by the dup2 calls.
    int in = dup(readEnd), out = dup(writeEnd);
    dup2(in, 0);
    dup2(out, 1);
    // Opened before the chdir, so a relative errorFile is found from the test's directory, not
    // from cwd.
    int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    // Searches PATH and passes on the test's whole environment, unlike the door's own start. Exit
    // code 127 means it could not be run, 126 that cwd could not be entered.
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  return child;
}

// Returns the exit code, or 128 plus the signal number. The result is empty on a timeout, with the
// program still running, or when waitpid fails.
std::optional<int> DoorProcess::WaitOnLine(pid_t program, int timeoutMs) {
  if (program <= 0) return std::nullopt;
  std::optional<int> code;
  int fd = -1;
#ifdef SYS_pidfd_open
  fd = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
#endif
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t got = waitpid(program, &status, WNOHANG);
    if (got == program) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    int left = MsLeft(deadline);
    if (left == 0 || (got < 0 && errno != EINTR)) break;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, left);
    } else {
      // Without a pidfd this is a plain sleep of at most 20 ms between checks.
      poll(nullptr, 0, std::min(left, 20));
    }
  }
  if (fd >= 0) close(fd);
  // Done on a timeout as well, because PollOnce and Send need descriptors that do not block.
  if (master_ >= 0) SetNonBlocking(master_);
  if (input_ >= 0 && input_ != master_) SetNonBlocking(input_);
  return code;
}

// /tmp/bbs becomes C:\tmp\bbs; the host path should be absolute for the result to start at the
// root of the drive.
std::string DosPath(const std::string& hostPath) {
  std::string dos = "C:" + hostPath;
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

// Local time as 0 to 1439, so 13:05 gives 785.
int MinuteOfDay() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return local.tm_hour * 60 + local.tm_min;
}

}  // namespace korvante::test
