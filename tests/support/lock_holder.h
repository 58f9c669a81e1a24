// Another node, as a child process: it takes a write lock on a region of a
// host file (an open-file-description lock, as the door's nodes take) and
// holds it for a while or until it is killed, so a test can meet a lock that
// belongs to someone else.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/fork.h"

namespace korvante::test {

class LockHolder {
 public:
  // holdMs < 0: until Kill (or the end of the test process). The constructor
  // returns once the child has tried the lock; locked() says whether it got it.
  LockHolder(const std::string& hostPath, off_t offset, off_t length, int holdMs = -1) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ForkChild();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = ::open(hostPath.c_str(), O_RDWR);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = offset;
      lock.l_len = length;
      char ok = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0) ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);  // no answer reads as a lock not held
      if (holdMs < 0) {
        for (;;) ::pause();
      }
      ::poll(nullptr, 0, holdMs);
      ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    locked_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() { Kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool locked() const { return locked_; }
  // Ends the child now (its lock goes with it).
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

}  // namespace korvante::test
