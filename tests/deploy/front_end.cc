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
#include <fstream>
#include <sstream>

namespace korvante::test {
namespace {

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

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
  if (pid_ > 0) setpgid(pid_, pid_);
}

Background::~Background() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  kill(-pid_, SIGKILL);  // whatever of the group is left
}

TcpCaller::TcpCaller(int port, int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in address = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      fd_ = fd;
      return;
    }
    close(fd);
    if (NowMs() >= deadline) return;
    poll(nullptr, 0, 50);  // the listener is still starting
  }
}

TcpCaller::~TcpCaller() {
  if (fd_ >= 0) close(fd_);
}

bool TcpCaller::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TcpCaller::ReadSome(int timeoutMs) {
  if (closed_ || fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int rc = poll(&p, 1, timeoutMs);
  if (rc <= 0) return false;
  char buffer[4096];
  ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  // Telnet commands (IAC x, IAC WILL/WONT/DO/DONT opt, IAC SB ... IAC SE)
  // are the front end's business, not text.
  pending_.append(buffer, static_cast<size_t>(n));
  size_t i = 0;
  while (i < pending_.size()) {
    const auto b = static_cast<uint8_t>(pending_[i]);
    if (b != 255) {
      text_.push_back(pending_[i++]);
      continue;
    }
    if (i + 1 >= pending_.size()) break;
    const auto command = static_cast<uint8_t>(pending_[i + 1]);
    if (command == 255) {
      text_.push_back(static_cast<char>(255));
      i += 2;
    } else if (command >= 251 && command <= 254) {
      if (i + 2 >= pending_.size()) break;
      i += 3;
    } else if (command == 250) {
      size_t end = pending_.find("\xff\xf0", i + 2);
      if (end == std::string::npos) break;
      i = end + 2;
    } else {
      i += 2;
    }
  }
  pending_.erase(0, i);
  return true;
}

bool TcpCaller::WaitForText(const std::string& text, int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  while (text_.find(text) == std::string::npos) {
    long long left = deadline - NowMs();
    if (left <= 0 || closed_) return false;
    ReadSome(static_cast<int>(left));
  }
  return true;
}

bool TcpCaller::WaitForClose(int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  while (!closed_) {
    long long left = deadline - NowMs();
    if (left <= 0) return false;
    ReadSome(static_cast<int>(left));
  }
  return true;
}


}  // namespace korvante::test
