// SendXModem1k through the POSIX serial backend on a pseudo-terminal to lrzsz's rx, in scaled
// time: the frames, the CRC and the handshake are checked by a receiver written by others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
#include "shell/run_context.h"
#include "tests/support/fresh_run.h"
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
// it, runs rx, then shows the prompt. rx talks to the line through two pipes that this relay joins
// to the pseudo-terminal: rx empties its terminal's input queue now and then (and at exit), which
// on the pseudo-terminal itself throws away bytes the sender has already written, and on a pipe
// does nothing.
void StandInShell(int master, const std::string& dir, const std::string& outName,
                  std::string* trouble) {
  std::string line;
  for (int c = ReadByte(master); c != '\r'; c = ReadByte(master)) {
    if (c < 0) {
      *trouble = "no command line";
      return;
    }
    line.push_back(static_cast<char>(c));
  }
  WriteAll(master, line + "\r\r\n");

  int toRx[2], fromRx[2];
  if (::pipe(toRx) != 0) {
    *trouble = "no pipe";
    return;
  }
  Fd toRxRead(toRx[0]), toRxWrite(toRx[1]);
  if (::pipe(fromRx) != 0) {
    *trouble = "no pipe";
    return;
  }
  Fd fromRxRead(fromRx[0]), fromRxWrite(fromRx[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toRxRead.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, fromRxWrite.fd, 1);
  posix_spawn_file_actions_addclose(&actions, toRxWrite.fd);
  posix_spawn_file_actions_addclose(&actions, fromRxRead.fd);
  const std::string errFile = dir + "/rx.err";
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // rx only writes below its working folder.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::string a0 = "rx", a1 = "-c", a2 = "-b", a3 = "-q", a4 = outName;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "rx", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *trouble = "rx could not be started";
    return;
  }
  ::close(toRxRead.fd);
  toRxRead.fd = -1;
  ::close(fromRxWrite.fd);
  fromRxWrite.fd = -1;

  char buf[4096];
  for (;;) {
    pollfd p[2] = {{fromRxRead.fd, POLLIN, 0}, {master, POLLIN, 0}};
    if (::poll(p, 2, kRealWaitMs) <= 0) {
      *trouble = "the line went silent";
      ::kill(pid, SIGTERM);
      break;
    }
    if (p[0].revents != 0) {
      const ssize_t n = ::read(fromRxRead.fd, buf, sizeof buf);
      if (n <= 0) break;  // rx has ended
      WriteAll(master, std::string(buf, static_cast<std::size_t>(n)));
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) WriteAll(toRxWrite.fd, std::string(buf, static_cast<std::size_t>(n)));
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) *trouble = "rx did not end well";
  WriteAll(master, "\r\nxmodem: done\r\n/ tarvik# ");
}

TEST(RxInterop, LrzszReceivesTheImage) {
  RunContext& run = CurrentRun();
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  Fd masterFd(master), slaveFd(slave);
  termios raw{};
  ASSERT_EQ(::tcgetattr(master, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(master, TCSANOW, &raw), 0);  // rx puts back what it found

  test::FreshRun();
  InstallClock(std::make_shared<ScaledClock>(kSpeedUp));
  InstallUiBackend(std::make_shared<HeadlessUi>());
  run.panel1 = LoadPanel(0, kUirFile, PANEL);
  InstallSerialBackend(MakePosixSerialBackend());
  const std::string dir = ::testing::TempDir() + "rx_interop";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  run.TitreLog = dir + "/run.log";

  std::mt19937 gen(7);
  std::string image(10 * 1024 + 100, '\0');
  for (char& c : image) c = static_cast<char>(gen());
  const std::string imagePath = dir + "/image.bin";
  std::ofstream(imagePath, std::ios::binary) << image;
  const std::string received = dir + "/received.bin";
  ASSERT_FALSE(std::filesystem::exists(received));

  const int port = RegisterPortPath(name);
  ASSERT_EQ(OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  SetComTime(port, 3.0);
  run.line.portCom = port;

  std::string trouble;
  std::thread shell(StandInShell, master, dir, "received.bin", &trouble);
  const int result = SendXModem1k(run, imagePath, "xmodem -r -k /dev/hd/hdc\r", 8).code;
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
