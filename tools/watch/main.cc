// korvante-watch: a node's screen, live, in the sysop's terminal: the
// caller's 24 rows and the status line, colours included, code page 437 as
// UTF-8 when the locale is UTF-8. Read-only: the keys typed here never
// reach the door; q, Q, Esc or Ctrl-C leaves.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/command_line.h"
#include "platform/cp437.h"
#include "platform/local_screen.h"
#include "platform/node_state.h"
#include "platform/screen.h"
#include "platform/watch_client.h"

namespace {

constexpr korvante::ProgramText kWatchText = {
    "korvante-watch", "korvante-watch NODE_DIR",
    "\n"
    "Shows the screen of the node whose home directory is NODE_DIR as the\n"
    "sysop's local screen would: the caller's 24 rows and the status line on\n"
    "row 25, in colour, code page 437 as UTF-8 when the locale is UTF-8. It\n"
    "needs a terminal of at least 80 x 25. Nothing typed here reaches the\n"
    "caller; q, Esc or Ctrl-C leaves.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Exit code 0 when the call ended, the node was free or the sysop left;\n"
    "1 when the node cannot be watched; 2 for a wrong command line.\n"};

// Applies to the first view only; after that the loop waits without a limit.
constexpr int kFirstViewMs = 2000;

// Of a type that a signal handler may set. The handler does nothing else, and Watch() tests the
// flag on each turn of its loop.
volatile sig_atomic_t gStop = 0;
void OnStop(int) { gStop = 1; }

// write() may take only part of the bytes, so the rest is offered again. On an error the remainder
// is dropped without a report, as there is nowhere left to show it.
void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The sysop's terminal in raw mode for the watch, as it was afterwards.
class RawTerminal {
 public:
  // When standard input is not a terminal, nothing is changed and taken_ stays false, so the
  // destructor restores nothing and the watch runs without raw mode.
  RawTerminal() {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    struct termios raw = saved_;
    cfmakeraw(&raw);
    // cfmakeraw() turns output processing off. It is turned on again so that a plain "\n" still
    // returns to the first column.
    raw.c_oflag |= OPOST | ONLCR;
    taken_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (taken_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  struct termios saved_ {};
  bool taken_ = false;
};

// 3 is Ctrl-C, which arrives as a byte because raw mode no longer turns it into a signal. 27 is
// Esc; keys that send a sequence beginning with Esc, such as the arrows, leave as well.
bool LeaveKey(std::string_view typed) {
  for (char c : typed) {
    if (c == 'q' || c == 'Q' || c == 3 || c == 27) return true;
  }
  return false;
}

// The first view is awaited before the terminal is touched, so the error messages appear on an
// ordinary screen. Once that view is there, every way out returns 0. The caller keeps fd and
// closes it.
int Watch(int fd, const std::string& dir) {
  std::string buffer;
  korvante::NodeView view;
  // The same buffer is used by the loop below, so bytes left in it after the first view are still
  // there for TakeNodeView().
  switch (korvante::ReadView(fd, &buffer, &view, kFirstViewMs)) {
    case korvante::WatchRead::kView: break;
    case korvante::WatchRead::kEnded:
      std::fprintf(stderr, "korvante-watch: %s: the door closed the connection\n", dir.c_str());
      return 1;
    case korvante::WatchRead::kBad:
      std::fprintf(stderr, "korvante-watch: %s: not a Korvante watch socket\n", dir.c_str());
      return 1;
    case korvante::WatchRead::kTimedOut:
      std::fprintf(stderr, "korvante-watch: %s: the door does not answer\n", dir.c_str());
      return 1;
  }
  const int node = view.state.node;
  korvante::Screen screen;
  korvante::LocalScreen local(screen, WriteAll, korvante::LocaleIsUtf8());
  // Raw mode begins here, and the destructor ends it on return from this function.
  RawTerminal terminal;
  // Resets the colours, moves the cursor to the top left and clears the screen before the first
  // picture is drawn.
  WriteAll("\x1b[0m\x1b[H\x1b[2J");
  korvante::ShowPicture(view.screen, &screen);
  local.Flush();

  bool ended = false;
  int keys = STDIN_FILENO;  // -1 once it is at its end: no key can come
  while (!gStop && !ended) {
    // poll() skips a negative descriptor and reports no events for it, so setting keys to -1 is
    // enough to stop watching the keyboard.
    pollfd fds[2] = {{fd, POLLIN, 0}, {keys, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      // A signal interrupts poll(); going round again lets the loop condition see gStop.
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      char typed[64];
      const ssize_t n = read(STDIN_FILENO, typed, sizeof typed);
      if (n > 0 && LeaveKey(std::string_view(typed, static_cast<size_t>(n)))) break;
      // At its end, input stays readable for good, and poll() would return at once every time. The
      // watch itself goes on, for example with input from /dev/null.
      if (n == 0) keys = -1;
    }
    // No terminal left to watch on.
    if (keys >= 0 && isatty(keys) != 0 && (fds[1].revents & (POLLHUP | POLLERR))) break;
    // Any event leads to recv(), hang-ups and errors included, so the end of the connection is
    // noticed there. MSG_DONTWAIT keeps the call from blocking, and EAGAIN only means that nothing
    // has come yet.
    if (fds[0].revents != 0) {
      char chunk[16384];
      const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        ended = true;
      } else if (n > 0) {
        buffer.append(chunk, static_cast<size_t>(n));
      }
      bool bad = false;
      // All complete views in the buffer are taken, but only the last is drawn. If three have
      // arrived together, the screen is updated once. Views that came just before the connection
      // ended are drawn too.
      bool changed = false;
      while (korvante::TakeNodeView(&buffer, &view, &bad)) changed = true;
      if (bad) ended = true;
      if (changed) {
        korvante::ShowPicture(view.screen, &screen);
        local.Flush();
      }
    }
  }
  local.Release();
  // Said only when the connection ended or sent something unreadable, not when the sysop left.
  if (ended) WriteAll("The call on node " + std::to_string(node) + " has ended.\r\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  korvante::ParsedArguments line;
  // A result of 0 or more is the exit code to leave with; a negative one means go on.
  if (int code = korvante::ParseArguments(argc, argv, kWatchText, {}, &line); code >= 0)
    return code;
  if (line.operands.size() != 1) return korvante::UsageError(kWatchText, "one node directory");
  const std::string dir = line.operands[0];
  if (!korvante::IsNodeDirectory(dir)) {
    std::fprintf(stderr, "korvante-watch: %s: not a node directory (no CONFIG.SL2)\n", dir.c_str());
    return 1;
  }
  int fd = -1;
  switch (korvante::ConnectToNode(dir, &fd)) {
    // A free node is a normal answer, so it goes to standard output with exit code 0.
    case korvante::WatchConnect::kFree:
      std::printf("Node %d is free.\n", korvante::NodeNumberOf(dir));
      return 0;
    case korvante::WatchConnect::kDenied:
      std::fprintf(stderr, "korvante-watch: %s: this user may not watch the node\n", dir.c_str());
      return 1;
    case korvante::WatchConnect::kFailed:
      std::fprintf(stderr, "korvante-watch: %s: %s\n", dir.c_str(), std::strerror(errno));
      return 1;
    case korvante::WatchConnect::kConnected: break;
  }
  struct winsize size {};
  // Tested only when output is a terminal that reports its size; a width of 0 counts as unknown
  // and passes. A terminal of 80 x 24 is turned away, since the status line needs row 25.
  if (isatty(STDOUT_FILENO) != 0 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
      size.ws_col > 0 &&
      (size.ws_col < korvante::kScreenColumns || size.ws_row < korvante::kScreenRows)) {
    std::fprintf(stderr,
                 "korvante-watch: the terminal is %u x %u; the node's screen needs 80 x 25\n",
                 size.ws_col, size.ws_row);
    close(fd);
    return 1;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  // Left to their default action, these signals would end the program without running the
  // destructor that restores the terminal.
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &stop, nullptr);
  // Writing to a closed pipe then fails with an error, on which WriteAll() returns, and does not
  // kill the program while the terminal is in raw mode.
  signal(SIGPIPE, SIG_IGN);
  const int code = Watch(fd, dir);
  close(fd);
  return code;
}
