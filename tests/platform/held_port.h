// Another program holding a serial device: a child process, named kProgram, that opens the device
// (asking for its lock or not) and keeps it open until the test lets it go.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace rl::test {

class HeldPort {
 public:
  static constexpr char kProgram[] = "rl-port-holder";

  HeldPort(const std::string& device, bool lock) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    const char* path = device.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child of a process with threads: system calls only.
      ::prctl(PR_SET_NAME, kProgram);
      // Nothing of the test's stays open (the pseudo-terminal's master side least of all): the
      // child holds the device and nothing else.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != ready[1] && fd != release[0]) ::close(fd);
      const int fd = ::open(path, O_RDWR | O_NOCTTY);
      const char ok = (fd >= 0 && (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0)) ? 1 : 0;
      (void)!::write(ready[1], &ok, 1);
      char c = 0;
      (void)!::read(release[0], &c, 1);  // until the test lets go, or ends
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort() { Release(); }

  bool Held() const { return held_; }
  long Pid() const { return static_cast<long>(pid_); }

  // The other program closes the device and ends.
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace rl::test
