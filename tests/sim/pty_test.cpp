// The pseudo-terminal front, end to end: a terminal client, lrzsz's sx as an independent XMODEM
// sender (1K/CRC-16 into a partition, 128/checksum into the co-processor with an image made by
// srec_cat), and the rl4093-sim program itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/coprocessor_rom.h"
#include "sim/faults.h"
#include "sim/partition_dump.h"
#include "sim/pty_front.h"

namespace rl::sim {
namespace {

// Bounds every wait of these tests; a healthy run takes a small fraction of it.
constexpr int kLimitMs = 30000;

class Terminal {
 public:
  explicit Terminal(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios tio{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  int Fd() const { return fd_; }

  void Write(const std::string& s) {
    ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  // Reads one byte at a time (so that nothing after the marker is taken from a later reader).
  std::string ReadUntil(const std::string& marker) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    while (got.find(marker) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char c;
      if (::read(fd_, &c, 1) != 1) break;
      got.push_back(c);
    }
    return got;
  }

 private:
  int fd_;
};

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "rl_sim_" + std::to_string(::getpid()) + "_" + name;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One line of what a program prints, read within the tests' limit ("" when none came).
std::string ReadLine(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) return "";
    line.push_back(c);
  }
  return line;
}

// Runs a program with the terminal as its standard input and output; returns its exit status.
int RunOnTerminal(const Terminal& term, std::vector<std::string> argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(term.Fd(), 0);
    ::dup2(term.Fd(), 1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimPty, SxSendsAFileIntoAPartition) {
  InstrumentConfig cfg;
  cfg.eraseSeconds["/dev/hd/hdc"] = 0.3;
  PtyFront front(cfg, 1.0);
  std::string error;
  const std::string link = TempPath("link");
  ASSERT_TRUE(front.Start(link, error)) << error;
  Terminal term(link);
  ASSERT_GE(term.Fd(), 0);
  term.Write("\r");
  ASSERT_NE(term.ReadUntil("tarvik#2 ").find("tarvik#"), std::string::npos);

  std::string image;
  for (int i = 0; i < 5000; ++i) image += static_cast<char>((i * 31) ^ (i >> 3));
  const std::string file = TempPath("image.bin");
  std::ofstream(file, std::ios::binary) << image;

  term.Write("boot -e /dev/hd/hdc\r");
  ASSERT_NE(term.ReadUntil("tarvik#2 ").find("erase ok"), std::string::npos);
  term.Write("xmodem -r -k /dev/hd/hdc\r");
  term.ReadUntil("\n");
  EXPECT_EQ(RunOnTerminal(term, {"sx", "-k", "-q", file}), 0);
  const std::string report = term.ReadUntil("tarvik#2 ");
  EXPECT_NE(report.find("bytes written to /dev/hd/hdc"), std::string::npos) << report;

  front.Inspect([&](const Instrument& ins, double) {
    const auto data = ins.PartitionData("/dev/hd/hdc");
    ASSERT_GE(data.size(), image.size());
    EXPECT_EQ(std::string(data.begin(), data.begin() + static_cast<long>(image.size())), image);
    EXPECT_EQ(data.size() % 128, 0u);
    EXPECT_EQ(ins.Count().transfers, 1);
    // The dump hands back every byte received, sx's padding of the last block included.
    const std::string dump = TempPath("dump");
    ASSERT_EQ(DumpPartitions(ins, dump), "");
    EXPECT_EQ(ReadWholeFile(dump + "/hdc.bin"), std::string(data.begin(), data.end()));
    std::filesystem::remove_all(dump);
  });
  std::remove(file.c_str());
  front.Stop();
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link is removed at the end";
}

TEST(SimPty, SxSendsAnSRecordImageIntoTheCoprocessor) {
  InstrumentConfig cfg;
  cfg.m16EraseSecondsPerBlock = 0.05;
  cfg.m16ProgramSeconds = 0.1;
  PtyFront front(cfg, 1.0);
  std::string error;
  ASSERT_TRUE(front.Start("", error)) << error;
  Terminal term(front.SlavePath());

  // An image made by an independent tool: 0x300 bytes of a repeated text from 0x0C0100.
  const std::string mot = TempPath("image.mot");
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "srec_cat -generate 0x0C0100 0x0C0400 -repeat-string R.L4093 -o %s -Motorola "
                "-address-length=3 >/dev/null 2>&1",
                mot.c_str());
  ASSERT_EQ(std::system(cmd), 0);

  term.Write("m16lsh -r -f -p\r");
  term.ReadUntil("BL#2> ");
  term.Write("80o");
  EXPECT_NE(term.ReadUntil("BL#2> ").find("Ok"), std::string::npos);
  term.Write("4o");
  term.ReadUntil("download\r\n");
  EXPECT_EQ(RunOnTerminal(term, {"sx", "-q", mot}), 0);
  const std::string report = term.ReadUntil("BL#2> ");
  EXPECT_NE(report.find("OK"), std::string::npos) << report;
  front.Inspect([&](const Instrument& ins, double) {
    const auto flash = ins.M16Flash(0x0C00FF, 0x302);
    EXPECT_EQ(flash.front(), 0xFF);
    EXPECT_EQ(flash.back(), 0xFF);
    const std::string pattern = "R.L4093";
    for (std::size_t i = 1; i <= 0x300; ++i) {
      ASSERT_EQ(flash[i], static_cast<std::uint8_t>(pattern[(i - 1) % pattern.size()])) << i;
    }
    EXPECT_EQ(ins.Count().m16Downloads, 1);
  });
  term.Write("9");
  EXPECT_NE(term.ReadUntil("tarvik#2").find("tarvik#2"), std::string::npos);
  std::remove(mot.c_str());
}

// A client writes faster than the line carries: the front takes no more than the instrument's
// receive queue holds, the rest waits in the terminal, and nothing is lost.
TEST(SimPty, AWriterFasterThanTheLineWaitsAndLosesNothing) {
  InstrumentConfig cfg;
  cfg.start = StartState::kHalted;  // takes every byte off the line and does nothing with it
  cfg.receiveBytesPerSecond = 50000.0;
  PtyFront front(cfg, 1.0);
  std::string error;
  ASSERT_TRUE(front.Start("", error)) << error;
  Terminal term(front.SlavePath());
  std::string data(5 * kReceiveQueueBytes, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  term.Write(data);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  std::string got;
  double now = 0.0;
  long overruns = -1;
  while (got.size() < data.size() && std::chrono::steady_clock::now() < deadline) {
    ::usleep(10000);
    front.Inspect([&](const Instrument& ins, double t) {
      got = ins.ReceivedLog();
      overruns = ins.Count().overruns;
      now = t;
    });
  }
  EXPECT_EQ(overruns, 0);
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes arrived";
  EXPECT_GE(now, static_cast<double>(data.size()) / cfg.receiveBytesPerSecond);
}

TEST(SimPty, ProgramAnswersItsPromptAndRemovesItsLink) {
  const std::string link = TempPath("prog");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(RL_SIM_PROGRAM, RL_SIM_PROGRAM, "--link", link.c_str(), "--time-scale", "2",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string ready;
  for (char c; ready.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) ready += c;
  ::close(out[0]);
  EXPECT_EQ(ready, "ready " + link + "\n");
  {
    Terminal term(link);
    ASSERT_GE(term.Fd(), 0);
    term.Write("\r");
    EXPECT_NE(term.ReadUntil("tarvik#").find("tarvik#"), std::string::npos);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0);
}

// The program hands back what its partitions hold when asked, and again when it ends.
TEST(SimPty, ProgramDumpsItsPartitionsOnRequestAndAtItsEnd) {
  namespace fs = std::filesystem;
  const std::string link = TempPath("dumping");
  const std::string dir = TempPath("dumped");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(RL_SIM_PROGRAM, RL_SIM_PROGRAM, "--link", link.c_str(), "--time-scale", "50", "--dump",
            dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  EXPECT_EQ(ReadLine(out[0]), "ready " + link + "\n");
  {
    Terminal term(link);
    ASSERT_GE(term.Fd(), 0);
    term.Write("boot -e /dev/hd/hdf\r");
    EXPECT_NE(term.ReadUntil("tarvik#2 ").find("erase ok"), std::string::npos);
  }
  ::kill(pid, SIGUSR1);
  EXPECT_EQ(ReadLine(out[0]), "dumped " + dir + "\n");
  // The erased partition holds nothing; the others what the instrument left the factory with.
  const Instrument factory;
  for (const char* name : {"hdb", "hdc", "hdd"}) {
    const auto expected = factory.PartitionData(std::string("/dev/hd/") + name);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadWholeFile(dir + "/" + name + ".bin"),
              std::string(expected.begin(), expected.end()))
        << name;
  }
  EXPECT_TRUE(fs::exists(dir + "/hdf.bin"));
  EXPECT_EQ(fs::file_size(dir + "/hdf.bin"), 0u);

  fs::remove(dir + "/hdc.bin");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(ReadLine(out[0]), "dumped " + dir + "\n");
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(dir + "/hdc.bin"));
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 4u) << "only the four partitions, no half-written file left";
  fs::remove_all(dir);
}

// rl4093-sim with its standard output (and error) on pipes, started with `args` after the program's
// name. Returns its process id.
pid_t StartSimulator(std::vector<std::string> args, int* out, int* err) {
  int o[2];
  int e[2];
  if (::pipe(o) != 0 || ::pipe(e) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(o[1], 1);
    ::dup2(e[1], 2);
    ::close(o[0]);
    ::close(e[0]);
    args.insert(args.begin(), RL_SIM_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(RL_SIM_PROGRAM, argv.data());
    ::_exit(127);
  }
  ::close(o[1]);
  ::close(e[1]);
  *out = o[0];
  *err = e[0];
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A run of the program leaves its instrument in the state file at its end, the next run starts
// with it, and a state file that is not one is refused (exit status 2) and left as it is.
TEST(SimPty, ProgramKeepsItsInstrumentInTheStateFile) {
  namespace fs = std::filesystem;
  const std::string link = TempPath("kept");
  const std::string state = TempPath("kept.json");
  fs::remove(state);
  const std::vector<std::string> args = {"--link", link, "--time-scale", "50", "--state", state};
  // One run: serve until SIGTERM; `session` talks to the instrument meanwhile.
  const auto run = [&](const std::function<void(Terminal&)>& session) {
    int out = -1;
    int err = -1;
    const pid_t pid = StartSimulator(args, &out, &err);
    EXPECT_EQ(ReadLine(out), "ready " + link + "\n");
    {
      Terminal term(link);
      EXPECT_GE(term.Fd(), 0);
      if (term.Fd() >= 0) session(term);
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(ExitStatus(pid), 0);
    ::close(out);
    ::close(err);
  };
  run([](Terminal& term) {
    term.Write("boot -e /dev/hd/hdc\r");
    EXPECT_NE(term.ReadUntil("tarvik#2 ").find("erase ok"), std::string::npos);
    term.Write("touch /etc/.prod\r");
    term.ReadUntil("tarvik#2 ");
  });
  ASSERT_TRUE(fs::exists(state));
  EXPECT_FALSE(fs::exists(state + ".partial"));
  run([](Terminal& term) {
    term.Write("cat /usr/etc/.build\r");
    EXPECT_NE(term.ReadUntil("tarvik#2 ").find("cannot"), std::string::npos)
        << "the application's partition is still erased";
    term.Write("ls /etc\r");
    EXPECT_NE(term.ReadUntil("tarvik#2 ").find(".prod"), std::string::npos);
  });

  const std::string damaged = ReadWholeFile(state).substr(0, 100);
  std::ofstream(state, std::ios::binary | std::ios::trunc) << damaged;
  int out = -1;
  int err = -1;
  const pid_t pid = StartSimulator(args, &out, &err);
  EXPECT_EQ(ExitStatus(pid), 2);
  const std::string why = ReadLine(err);
  EXPECT_NE(why.find(state), std::string::npos) << why;
  ::close(out);
  ::close(err);
  EXPECT_EQ(ReadWholeFile(state), damaged);
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "nothing was served";
  fs::remove(state);
}

TEST(SimPty, ProgramRefusesALineRateThatIsNeitherANumberNorOff) {
  for (const char* rate : {"fast", "0", "-11520", ""}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execl(RL_SIM_PROGRAM, RL_SIM_PROGRAM, "--link", TempPath("never").c_str(), "--line-rate",
              rate, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "--line-rate \"" << rate << "\"";
  }
}

// The help is read from the same tables as the parsers: every fault is listed with its parameter
// and what it does, and the example each entry gives is one its parser takes.
TEST(SimPty, HelpListsEveryFaultOfTheTables) {
  std::FILE* pipe = ::popen(RL_SIM_PROGRAM " --help", "r");
  ASSERT_NE(pipe, nullptr);
  std::string help;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) help.append(chunk, n);
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto listed = [&](const FaultInfo& f) {
    return help.find("  " + FaultUsage(f) + " ") != std::string::npos &&
           help.find(std::string(f.what) + "\n") != std::string::npos;
  };
  for (const FaultInfo& f : InstrumentFaults()) {
    EXPECT_TRUE(listed(f)) << f.name << "\n" << help;
    const std::string given =
        std::string(f.name) + (f.example.empty() ? "" : "=" + std::string(f.example));
    InstrumentConfig cfg;
    EXPECT_NO_THROW(cfg.AddFault(given)) << given;
    if (f.param == FaultParam::kNone) {
      EXPECT_THROW(cfg.AddFault(std::string(f.name) + "=1"), std::invalid_argument) << f.name;
    } else if (f.param == FaultParam::kRequired) {
      EXPECT_THROW(cfg.AddFault(f.name), std::invalid_argument) << f.name;
    }
  }
  for (const FaultInfo& f : RomFaults()) {
    EXPECT_TRUE(listed(f)) << f.name << "\n" << help;
    RomConfig cfg;
    EXPECT_NO_THROW(
        cfg.AddFault(std::string(f.name) + (f.example.empty() ? "" : "=" + std::string(f.example))))
        << f.name;
  }
  // The names are the ones the instrument acts on.
  EXPECT_NE(help.find("  nak=B[xN] "), std::string::npos);
  EXPECT_NE(help.find("  no-prompt-after-restart[=K] "), std::string::npos);
  EXPECT_NE(help.find("  silent "), std::string::npos);
}

}  // namespace
}  // namespace rl::sim
