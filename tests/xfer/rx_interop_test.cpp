// SendXModem1k over a pseudo-terminal to lrzsz's rx, in scaled time: the frames, the CRC and the
// handshake are checked by a receiver written by others.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/state.h"
#include "xfer/xmodem1k.h"

extern char** environ;

namespace rl::test {
namespace {

constexpr double kSpeedUp = 10.0;
constexpr int kRealWaitMs = 30000;  // bound of every real wait in the stand-in shell

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one byte, waiting at most kRealWaitMs; -1 on time-out, end or error.
int ReadByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kRealWaitMs) <= 0) return -1;
  unsigned char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : -1;
}

// The instrument's shell as far as the transfer needs it: it takes the receive command, echoes
// it, runs rx on the line (input from the pseudo-terminal, output through a pipe that this relay
// copies back, so that rx's flush at exit cannot swallow its last ACK), then shows the prompt.
void StandInShell(int master, const std::string& outFile, std::string* trouble) {
  std::string line;
  for (int c = ReadByte(master); c != '\r'; c = ReadByte(master)) {
    if (c < 0) {
      *trouble = "no command line";
      return;
    }
    line.push_back(static_cast<char>(c));
  }
  WriteAll(master, line + "\r\r\n");

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    *trouble = "no pipe";
    return;
  }
  Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, master, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string a0 = "rx", a1 = "-c", a2 = "-b", a3 = "-q", a4 = outFile;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "rx", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *trouble = "rx could not be started";
    return;
  }
  ::close(writeEnd.fd);
  writeEnd.fd = -1;
  char buf[256];
  for (;;) {
    pollfd p{readEnd.fd, POLLIN, 0};
    if (::poll(&p, 1, kRealWaitMs) <= 0) {
      *trouble = "rx went silent";
      ::kill(pid, SIGTERM);
      break;
    }
    const ssize_t n = ::read(readEnd.fd, buf, sizeof buf);
    if (n <= 0) break;
    WriteAll(master, std::string(buf, static_cast<std::size_t>(n)));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) *trouble = "rx did not end well";
  WriteAll(master, "\r\nxmodem: done\r\n/ tarvik# ");
}

TEST(RxInterop, LrzszReceivesTheImage) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  Fd masterFd(master), slaveFd(slave);
  termios raw{};
  ASSERT_EQ(::tcgetattr(master, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(master, TCSANOW, &raw), 0);  // rx puts back what it found

  ResetSharedState();
  InstallClock(std::make_shared<ScaledClock>(kSpeedUp));
  InstallUiBackend(std::make_shared<HeadlessUi>());
  panel1 = LoadPanel(0, kUirFile, PANEL);
  InstallSerialBackend(MakePosixSerialBackend());
  const std::string dir = ::testing::TempDir() + "rx_interop";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  TitreLog = dir + "/run.log";

  std::mt19937 gen(7);
  std::string image(10 * 1024 + 100, '\0');
  for (char& c : image) c = static_cast<char>(gen());
  const std::string imagePath = dir + "/image.bin";
  std::ofstream(imagePath, std::ios::binary) << image;
  const std::string received = dir + "/received.bin";

  const int port = RegisterPortPath(name);
  ASSERT_EQ(OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  SetComTime(port, 3.0);
  portCom = port;

  std::string trouble;
  std::thread shell(StandInShell, master, received, &trouble);
  const int result = SendXModem1k(imagePath, "xmodem -r -k /dev/hd/hdc\r", 8);
  shell.join();
  CloseCom(port);

  EXPECT_EQ(trouble, "");
  EXPECT_EQ(result, 0);
  std::ifstream in(received, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  std::string padded = image;
  padded.resize(11 * 1024, '\0');
  EXPECT_EQ(got.str().size(), padded.size());
  EXPECT_TRUE(got.str() == padded) << "the received file differs from the padded image";
}

}  // namespace
}  // namespace rl::test
