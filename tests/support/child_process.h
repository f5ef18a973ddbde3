// A program started by a test, with its standard output and error on pipes (the tools and the
// simulator run as a technician runs them).
#pragma once

#ifdef _WIN32
#include "tests/support/child_process_win32.h"
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace rl::test {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int out[2], err[2];
    if (pipe(out) != 0) return;
    if (pipe(err) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGTERM);
      Wait();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool Started() const { return pid_ > 0; }

  // Reads standard output until `text` has come (or the output ends, or `seconds` pass without
  // any output).
  std::string ReadUntil(const std::string& text, int seconds = 30) {
    std::string got;
    while (got.find(text) == std::string::npos) {
      if (!ReadSome(&got, seconds)) break;
    }
    return got;
  }

  // Reads standard output until a whole line starting with `prefix` has come (or the output
  // ends, or `seconds` pass without any output).
  std::string ReadLineStartingWith(const std::string& prefix, int seconds) {
    std::string got;
    while (true) {
      const std::size_t at = got.find(prefix);
      if (at != std::string::npos && got.find('\n', at) != std::string::npos) break;
      if (!ReadSome(&got, seconds)) break;
    }
    return got;
  }

  // Both outputs to their end, then the exit status (-1 when abnormal). Both pipes are read
  // together so that a chatty child never blocks on a full one.
  int Finish(std::string* out, std::string* err) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    while (p[0].fd >= 0 || p[1].fd >= 0) {
      if (poll(p, 2, 120000) <= 0) break;
      for (int i = 0; i < 2; ++i) {
        if (p[i].fd < 0 || p[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n > 0)
          (i == 0 ? out : err)->append(buf, static_cast<std::size_t>(n));
        else
          p[i].fd = -1;  // that output has ended
      }
    }
    return Wait();
  }

  int Wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool ReadSome(std::string* got, int seconds) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) <= 0) return false;
    char buf[256];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    got->append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool reaped_ = false;
};

}  // namespace rl::test
#endif
