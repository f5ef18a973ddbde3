// rl4093-tool exchange against rl4093-sim on a pseudo-terminal, both in scaled time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char kScale[] = "20";

// A child process with its standard output (and error) on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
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
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGTERM);
      Wait();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  bool Started() const { return pid_ > 0; }

  // Reads standard output until a line starting with `prefix` arrives (or the output ends, or
  // `seconds` pass without it).
  std::string ReadLineStartingWith(const std::string& prefix, int seconds) {
    std::string text;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, seconds * 1000) <= 0) return text;
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return text;
      text.append(buf, static_cast<std::size_t>(n));
      const std::size_t at = text.find(prefix);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) return text;
    }
  }
  // Waits for the end and collects both outputs; returns the exit status (-1 if abnormal).
  int Finish(std::string* out, std::string* err) {
    Drain(out_, out);
    Drain(err_, err);
    return Wait();
  }
  int Wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static void Drain(int fd, std::string* text) {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text->append(buf, n);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
};

int RunTool(const std::vector<std::string>& args, std::string* out, std::string* err) {
  std::vector<std::string> argv{RL_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  Child tool(argv);
  if (!tool.Started()) return -1;
  return tool.Finish(out, err);
}

TEST(ToolExchange, SendsOneLineToTheSimulatorAndPrintsCodeAndAnswer) {
  const std::string dir = ::testing::TempDir() + "tool_exchange";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string link = dir + "/rl4093";
  Child sim({RL_SIM_PATH, "--link", link, "--time-scale", kScale});
  ASSERT_TRUE(sim.Started());
  ASSERT_NE(sim.ReadLineStartingWith("ready ", 30).find("ready " + link), std::string::npos);

  std::string out;
  std::string err;
  EXPECT_EQ(RunTool({"exchange", "--port", link, "--time-scale", kScale, "\\r"}, &out, &err), 0)
      << err;
  EXPECT_EQ(out.substr(0, 2), "0\n") << out;
  EXPECT_NE(out.find("tarvik#"), std::string::npos) << out;
  // The trace and the log go to standard error: the command's echo is logged with a blank.
  EXPECT_NE(err.find(" \r"), std::string::npos) << err;

  out.clear();
  err.clear();
  EXPECT_EQ(RunTool({"exchange", "--port", link, "--time-scale", kScale, "--copy",
                     "btb -f /usr/share/btb/.fsetup setup.model\\r"},
                    &out, &err),
            0)
      << err;
  EXPECT_NE(out.find("setup.model=16531"), std::string::npos) << out;
}

TEST(ToolExchange, BadArgumentsGiveStatus2AndAMissingDeviceStatus1) {
  std::string out;
  std::string err;
  EXPECT_EQ(RunTool({"exchange", "\\r"}, &out, &err), 2);
  EXPECT_NE(err.find("usage"), std::string::npos);
  EXPECT_EQ(RunTool({"exchange", "--port", "/nonexistent/tty", "--mode", "7", "\\r"}, &out, &err),
            2);
  EXPECT_EQ(
      RunTool({"exchange", "--port", "/nonexistent/tty", "--timeout", "x", "\\r"}, &out, &err), 2);
  EXPECT_EQ(RunTool({"frobnicate"}, &out, &err), 2);
  err.clear();
  EXPECT_EQ(RunTool({"exchange", "--port", "/nonexistent/tty", "\\r"}, &out, &err), 1);
  EXPECT_NE(err.find("/nonexistent/tty"), std::string::npos);
}

}  // namespace
