// rl4093-tool: command-line service tool. Each group of subcommands lives in its own file and
// registers itself with a static RegisterSubcommand object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace rl::tool {

// Exit statuses
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// args excludes the program and subcommand names. Returns the exit status.
using Subcommand = std::function<int(const std::vector<std::string>& args)>;

struct RegisterSubcommand {
  RegisterSubcommand(std::string name, std::string usage, Subcommand run);
};

// --- Options shared by the subcommands ----------------------------------------------------------

struct OptionDef {
  std::string name;         // "--port"
  bool takesValue = false;  // "--port DEVICE" (also "--port=DEVICE"); otherwise a flag
};

// The options every subcommand that talks to an instrument accepts.
inline const OptionDef kPortOption{"--port", true};
inline const OptionDef kTimeScaleOption{"--time-scale", true};

struct Options {
  std::map<std::string, std::string> values;  // options given with a value, by name
  std::vector<std::string> flags;             // flags given
  std::vector<std::string> positional;        // everything else, in order ("--" ends options)
  std::string error;                          // set when the arguments are not valid

  bool Has(const std::string& name) const;
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // Numeric values; a value that is not a whole, finite number sets `error` and returns false.
  bool GetDouble(const std::string& name, double fallback, double* out);
  bool GetInt(const std::string& name, int fallback, int* out);
};

// Options not in `defs` and values missing after an option set `error`.
Options ParseOptions(const std::vector<std::string>& args, const std::vector<OptionDef>& defs);

// Writes "rl4093-tool: <message>" and the subcommand's usage to standard error; returns kExitUsage.
int UsageError(const std::string& subcommand, const std::string& message);

// Sets the platform up for talking to an instrument on a serial device in scaled time (factor
// > 0; 1 is real time): a ScaledClock, the system's serial backend (Win32 on Windows, POSIX
// elsewhere), an operator interface without windows whose trace and messages go to standard error,
// and the operation log on standard error (on Windows, which gives standard error no file name, in
// a temporary file copied to standard error when the subcommand ends). Returns the port number of
// `device` ("COM5" on Windows, a device path elsewhere; negative when it names no port here), to be
// opened by the caller.
int SetUpDeviceLink(const std::string& device, double timeScale);

// Opens a port with the instrument link's settings (115200 8N1, no flow control, 3 s time-out)
// and makes it portCom. Returns 0, or the negative serial error (reported on standard error).
int OpenInstrumentPort(int port, const std::string& device);
// Closes portCom when it is open.
void CloseInstrumentPort();

// The maker's converters as the loader lists them (the first kMaxListed of them), each with its
// description and its COM number (0 when the driver gives it none). `listed` false when the list
// could not be made; `attached` is how many converters the driver reported.
inline constexpr int kMaxListed = 10;  // the loader examines no more converters than this
struct ConverterListing {
  bool listed = false;
  std::uint32_t attached = 0;
  struct Converter {
    std::string description;
    int comNumber = 0;
  };
  std::vector<Converter> converters;
};
ConverterListing ListMakersConverters();

// Understands \r, \n, \t and \\ in a command written on the command line.
std::string Unescape(const std::string& text);

}  // namespace rl::tool
