// A PostgreSQL server of the tests' own: a cluster made with initdb in a temporary folder, started
// with pg_ctl on a free port with its socket in that folder, and stopped and removed at the end.
// PostgreSQL refuses to run as root: when the tests do, its programs run as "nobody", who then
// owns the folder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"

namespace rl::test {

class PostgresServer {
 public:
  PostgresServer() = default;
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;
  ~PostgresServer() { Remove(); }

  // Makes the cluster and starts it; "" when running, otherwise what failed.
  std::string Create() {
    bin_ = BinFolder();
    if (bin_.empty()) return "no PostgreSQL programs (pg_config --bindir, /usr/lib/postgresql)";
    std::string pattern = (std::filesystem::temp_directory_path() / "rl4093-pg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return "no temporary folder";
    dir_ = pattern;
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr) return "no user 'nobody' to run PostgreSQL as";
      if (chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return "cannot chown " + dir_;
      as_ = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
             "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
    }
    port_ = FreePort();
    if (port_ <= 0) return "no free port";
    std::string out;
    if (Run({bin_ + "/initdb", "-D", Data(), "-U", "rl", "-A", "trust", "-E", "UTF8", "--no-sync"},
            &out) != 0)
      return "initdb failed: " + out;
    return Start();
  }

  std::string Start() {
    std::string out;
    const std::string options = "-p " + std::to_string(port_) + " -k " + dir_ +
                                " -c listen_addresses=127.0.0.1 -c fsync=off";
    if (Run({bin_ + "/pg_ctl", "-D", Data(), "-l", dir_ + "/server.log", "-o", options, "-w",
             "start"},
            &out) != 0)
      return "pg_ctl start failed: " + out;
    running_ = true;
    return "";
  }

  std::string Stop() {
    std::string out;
    if (Run({bin_ + "/pg_ctl", "-D", Data(), "-m", "fast", "-w", "stop"}, &out) != 0)
      return "pg_ctl stop failed: " + out;
    running_ = false;
    return "";
  }

  // The connection to the database `name` as the settings would name it.
  std::string Conninfo(const std::string& name = "postgres") const {
    return "host=" + dir_ + " port=" + std::to_string(port_) + " user=rl dbname=" + name;
  }
  int Port() const { return port_; }

 private:
  std::string Data() const { return dir_ + "/data"; }

  void Remove() {
    if (running_) Stop();
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }

  // Runs a program of the server's with its output in a file: pg_ctl leaves the server running
  // behind it, which would hold a pipe open for as long as it runs.
  int Run(std::vector<std::string> argv, std::string* out) const {
    const std::string log = dir_ + "/command.log";
    std::vector<std::string> command = as_;
    command.insert(command.end(),
                   {"/bin/sh", "-c", "out=$1; shift; exec \"$@\" > \"$out\" 2>&1", "sh", log});
    command.insert(command.end(), argv.begin(), argv.end());
    const int status = RunProgram(command);
    std::ifstream file(log);
    std::ostringstream text;
    text << file.rdbuf();
    *out = text.str();
    return status;
  }

  static std::string BinFolder() {
    if (FILE* pipe = popen("pg_config --bindir 2>/dev/null", "r")) {
      char line[512] = {};
      const bool read = fgets(line, sizeof line, pipe) != nullptr;
      pclose(pipe);
      std::string bin = read ? line : "";
      while (!bin.empty() && (bin.back() == '\n' || bin.back() == '\r')) bin.pop_back();
      if (!bin.empty() && std::filesystem::exists(bin + "/initdb")) return bin;
    }
    std::error_code ec;
    for (const auto& version : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
      if (std::filesystem::exists(version.path() / "bin" / "initdb"))
        return (version.path() / "bin").string();
    return "";
  }

  // A port nothing listens on now: the system's choice for a socket bound to port 0.
  static int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port = ntohs(address.sin_port);
    close(s);
    return port;
  }

  std::string bin_, dir_;
  std::vector<std::string> as_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace rl::test
