// A program for the tests of RunProgram: writes the arguments it got, each as "LENGTH:TEXT\n",
// to the file named by RL_ARGS_REPORT, and exits with the status given in RL_PROBE_EXIT (0 when
// not given). Its command line is split by its own C runtime, as a driver installer's is.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (const char* report = std::getenv("RL_ARGS_REPORT"); report != nullptr && *report != '\0') {
    std::string text;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      text += std::to_string(arg.size()) + ":" + arg + "\n";
    }
    if (std::FILE* f = std::fopen(report, "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  const char* status = std::getenv("RL_PROBE_EXIT");
  return status != nullptr ? static_cast<int>(std::strtoul(status, nullptr, 0)) : 0;
}
