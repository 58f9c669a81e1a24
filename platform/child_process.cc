// Child programs on the host: fork and exec, the exit status word, the
// search for an executable.
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_namespace.h"

extern char** environ;

namespace korvante {
namespace {

int ExecErrorToDos(int error) {
  switch (error) {
    case ENOENT: return dos::kFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return dos::kPathNotFound;
    case E2BIG:
    case ENOMEM:
    case EAGAIN: return dos::kNotEnoughMemory;
    case ENOEXEC: return dos::kBadFormat;
    case EMFILE:
    case ENFILE: return dos::kTooManyOpenFiles;
    default: return dos::kAccessDenied;  // EACCES, EPERM, ETXTBSY, EISDIR ...
  }
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

uint16_t ExitStatusWord(int waitStatus) {
  if (WIFEXITED(waitStatus)) return static_cast<uint16_t>(WEXITSTATUS(waitStatus) & 0xFF);
  if (WIFSIGNALED(waitStatus)) {
    return static_cast<uint16_t>(0x0100 | (WTERMSIG(waitStatus) & 0xFF));
  }
  return 0x0100;
}

ExecResult RunChild(const std::string& hostPath, const std::vector<std::string>& args) {
  if (hostPath.empty()) return ExecResult{dos::kFileNotFound, 0};
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(hostPath);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec
  // closes it (O_CLOEXEC), so the parent reads end of file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return ExecResult{ExecErrorToDos(errno), 0};
  // As system() does: a Ctrl-C or Ctrl-\ on the terminal during the child's
  // run is the child's business; the door lives on to clean up after it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction oldInt {}, oldQuit {};
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    ::close(report[0]);
    ::close(report[1]);
    return ExecResult{ExecErrorToDos(error), 0};
  }
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored in the child
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    ::sigaction(SIGINT, &oldInt, nullptr);  // a handler becomes the default at exec
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    ::close(report[0]);
    ::execve(hostPath.c_str(), argv.data(), environ);
    int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  if (n == static_cast<ssize_t>(sizeof error)) return ExecResult{ExecErrorToDos(error), 0};
  return ExecResult{dos::kOk, ExitStatusWord(status)};
}

std::string FindExecutable(const std::string& name, const std::vector<std::string>& hostDirs) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  for (const std::string& dir : hostDirs) {
    if (dir.empty()) continue;
    std::optional<std::string> entry = MatchEntry(dir, name);
    if (!entry) continue;
    std::string path = JoinHost(dir, *entry);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return {};
}

}  // namespace korvante
