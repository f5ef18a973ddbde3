// rl4093-ptypeer: the instrument's end of a pseudo-terminal for a serial test that runs under Wine.
//
//   rl4093-ptypeer --dosdevices DIR -- COMMAND [ARGS...]
//
// Makes a pseudo-terminal, links a free DIR/comN (N from 20 up) to its slave so that the Wine
// program opens it as COMN, and runs COMMAND with RL_PEER_COM=COMN and RL_PEER_TCP=<port> in its
// environment. The program asks for the peer's side over TCP on 127.0.0.1:<port>, one request at a
// time: a byte saying what, a 32-bit length (little-endian) and that many bytes:
//   'S' bytes   write them to the line; answers one byte, 1 once the bytes can be read on the
//               program's side, 0 otherwise;
//   'R' count   (4 bytes) answers a 32-bit length and the bytes the program wrote, up to count;
//   'H'         pulls the cable (closes the master); answers 1;
//   'T'         answers a 32-bit length and the line settings in words.
// Exits with COMMAND's status once it has ended, removing the link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/pty_peer.h"

extern char** environ;

namespace {

constexpr int kFirstCom = 20;
constexpr int kLastCom = 250;

bool ReadExactly(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Length(std::size_t size) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
  return out;
}

// Serves one request; false when the connection ended.
bool Serve(int conn, rl::test::PtyPeer& peer) {
  unsigned char head[5];
  if (!ReadExactly(conn, head, sizeof head)) return false;
  const std::uint32_t size =
      head[1] | (head[2] << 8) | (head[3] << 16) | (static_cast<std::uint32_t>(head[4]) << 24);
  std::string payload(size, '\0');
  if (size > 0 && !ReadExactly(conn, payload.data(), size)) return false;
  switch (head[0]) {
    case 'S':
      return WriteAll(conn, std::string(1, peer.Send(payload) ? 1 : 0));
    case 'R': {
      std::uint32_t count = 0;
      for (int i = 3; i >= 0 && payload.size() == 4; --i)
        count = (count << 8) | static_cast<unsigned char>(payload[static_cast<std::size_t>(i)]);
      const std::string got = peer.Receive(count);
      return WriteAll(conn, Length(got.size()) + got);
    }
    case 'H':
      peer.HangUp();
      return WriteAll(conn, std::string(1, 1));
    case 'T': {
      const std::string settings = peer.Settings();
      return WriteAll(conn, Length(settings.size()) + settings);
    }
    default:
      return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dosdevices;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string a = argv[first];
    if (a == "--dosdevices" && first + 1 < argc) {
      dosdevices = argv[++first];
    } else if (a == "--") {
      ++first;
      break;
    } else {
      first = argc;
    }
  }
  if (dosdevices.empty() || first >= argc) {
    std::fprintf(stderr, "usage: rl4093-ptypeer --dosdevices DIR -- COMMAND [ARGS...]\n");
    return 2;
  }

  rl::test::PtyPeer peer;
  if (!peer.Ready()) {
    std::perror("rl4093-ptypeer: openpty");
    return 2;
  }
  // Tests running side by side each take a port of their own.
  std::string link;
  int com = kFirstCom;
  for (; com <= kLastCom; ++com) {
    link = dosdevices + "/com" + std::to_string(com);
    if (symlink(peer.SlavePath().c_str(), link.c_str()) == 0) break;
    if (errno != EEXIST) com = kLastCom;
  }
  if (com > kLastCom) {
    std::fprintf(stderr, "rl4093-ptypeer: no free COM port in %s\n", dosdevices.c_str());
    return 2;
  }

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("rl4093-ptypeer: socket");
    unlink(link.c_str());
    return 2;
  }
  setenv("RL_PEER_COM", ("COM" + std::to_string(com)).c_str(), 1);
  setenv("RL_PEER_TCP", std::to_string(ntohs(address.sin_port)).c_str(), 1);

  pid_t child = -1;
  if (posix_spawnp(&child, argv[first], nullptr, nullptr, argv + first, environ) != 0) {
    std::perror("rl4093-ptypeer: spawn");
    unlink(link.c_str());
    return 2;
  }

  int conn = -1;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    pollfd p{conn >= 0 ? conn : listener, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (conn < 0) {
      conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } else if (!Serve(conn, peer)) {
      close(conn);
      conn = -1;
    }
  }
  if (conn >= 0) close(conn);
  close(listener);
  unlink(link.c_str());
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
