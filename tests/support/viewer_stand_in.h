// Stand-in for the desktop's document launcher (xdg-open) for tests that open a document: it
// reports the document it was given through a pipe of its own. Its folder leads the program
// search path while it lives, and the path is put back afterwards, so that the later cases of the
// same test process find the system's launcher again. POSIX only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace rl::test {

// Sets the program search path for its lifetime.
class SearchPath {
 public:
  explicit SearchPath(const std::string& path) : saved_(std::getenv("PATH")) {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~SearchPath() { ::setenv("PATH", saved_.c_str(), 1); }
  SearchPath(const SearchPath&) = delete;
  SearchPath& operator=(const SearchPath&) = delete;

 private:
  std::string saved_;
};

class ViewerStandIn {
 public:
  explicit ViewerStandIn(const std::filesystem::path& dir)
      : fifo_((dir / "viewer").string()), path_(Prepared(dir, fifo_) + ":" + std::getenv("PATH")) {
    // Opened before the launch, without waiting, so that a launch that never comes fails the
    // test instead of hanging it.
    fd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~ViewerStandIn() {
    if (fd_ >= 0) ::close(fd_);
  }
  ViewerStandIn(const ViewerStandIn&) = delete;
  ViewerStandIn& operator=(const ViewerStandIn&) = delete;

  // The document the launcher was given; "" when it was not launched within a minute.
  std::string Opened() {
    std::string got;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 60000) > 0) {
      char buffer[512];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;  // the launcher has written all and closed its end
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  // Writes the launcher and makes its pipe; returns the folder for the search path.
  static std::string Prepared(const std::filesystem::path& dir, const std::string& fifo) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << fifo << "\"\n";
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    ::mkfifo(fifo.c_str(), 0600);
    return dir.string();
  }

  std::string fifo_;
  SearchPath path_;
  int fd_ = -1;
};

}  // namespace rl::test
