// Front-end helpers for the deployment tests.
#include "tests/deploy/front_end.h"

#include "tests/support/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/clock.h"

namespace korvante::test {
namespace {

// Starts a program in its own process group and finds or watches TCP ports on this machine.
// Background forks and execs in its constructor, keeps the child's pid, and uses that pid in its
// destructor to signal the whole group. The port helpers share no state with it: one asks the
// kernel for an unused port, the other polls the kernel's socket tables until a listener shows up.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = Loopback(0);
  int port = -1;
  socklen_t length = sizeof address;
  // Binding to port 0 makes the kernel pick a port, which getsockname then reads back; if either
  // call fails, the result stays -1.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

Background::Background(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       const std::string& cwd, const std::string& outputFile) {
  std::vector<std::string> strings = argv;
  std::vector<char*> args;
  for (std::string& s : strings) args.push_back(s.data());
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  // Parent and child both call setpgid, so the group exists whichever runs first, and the
  // destructor's kill(-pid_) can reach it.
  if (pid_ > 0) setpgid(pid_, pid_);
}

Background::~Background() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  kill(-pid_, SIGKILL);  // whatever of the group is left
}

bool WaitForListener(int port, int timeoutMs) {
  char wanted[8];
  // The tables print ports as four hex digits, so 8080 is looked for as ":1F90".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  const long long deadline = NowMs() + timeoutMs;
  for (;;) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      std::getline(in, line);  // the column names
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN; comparing only the last five characters ignores the address.
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted)
          return true;
      }
    }
    // Checked after a full scan, so even a zero timeout looks once.
    if (NowMs() >= deadline) return false;
    poll(nullptr, 0, 50);  // the listener is still starting
  }
}

}  // namespace korvante::test
