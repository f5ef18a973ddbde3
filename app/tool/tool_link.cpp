// rl4093-tool list and exchange: the converters the loader would see, and one shell exchange.
#include <array>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "app/tool/tool.h"
#include "link/discovery.h"
#include "link/exchange.h"
#include "platform/ftdi.h"
#include "platform/serial.h"
#include "shell/run_context.h"

namespace rl::tool {

// Lists the maker's converters through the FTDI D2XX calls and runs one command exchange with an
// instrument. ListMakersConverters fills a fixed table of description buffers from FT_ListDevices,
// then opens each listed converter by index to read its COM number, 0 meaning none. The list
// subcommand prints that listing with each description's class and the port's path. The exchange
// subcommand checks its options, sets up the device link, opens the port, sends one unescaped
// command through EnvoiCommande, closes the port, and then prints the result code and text.
ConverterListing ListMakersConverters() {
  std::array<std::array<char, kFtDescriptionSize>, kMaxListed> descriptions{};
  // One pointer more than there are buffers. The last one stays null and ends the array
  // FT_ListDevices fills under FT_LIST_ALL.
  std::array<char*, kMaxListed + 1> pointers{};
  for (int i = 0; i < kMaxListed; ++i) pointers[i] = descriptions[i].data();
  ConverterListing listing;
  // attached receives the number of converters attached, which may exceed kMaxListed.
  listing.listed = FT_ListDevices(pointers.data(), &listing.attached,
                                  FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION) == FT_OK;
  if (!listing.listed) return listing;
  // Only kMaxListed buffers exist. For example, if three more converters are attached than that,
  // the extra three are left out.
  const int shown = listing.attached < kMaxListed ? static_cast<int>(listing.attached) : kMaxListed;
  for (int i = 0; i < shown; ++i) {
    // Forces a terminator in case a description fills its whole buffer.
    descriptions[i].back() = '\0';
    long number = -1;
    FT_HANDLE handle = nullptr;
    // The converter is opened by its index in the listing. If the open fails, number stays -1 and
    // the converter is recorded with 0, meaning no port.
    if (FT_Open(i, &handle) == FT_OK) {
      FT_GetComPortNumber(handle, &number);
      FT_Close(handle);
    }
    listing.converters.push_back(
        {descriptions[i].data(), number > 0 ? static_cast<int>(number) : 0});
  }
  return listing;
}

namespace {

// Any class other than 1 or 2, 0 included, is reported as accepted.
const char* KindName(int kind) {
  switch (kind) {
    case 1:
      return "generic-identity";
    case 2:
      return "sibling-model";
    default:
      return "accepted";
  }
}

int List(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, {});
  if (!o.error.empty()) return UsageError("list", o.error);
  if (!o.positional.empty()) return UsageError("list", "unexpected argument " + o.positional[0]);

  const ConverterListing listing = ListMakersConverters();
  if (!listing.listed) {
    std::cerr << "rl4093-tool: the converters could not be listed\n";
    return kExitFailed;
  }
  if (listing.attached == 0) std::cerr << "no converter attached\n";
  if (listing.attached > kMaxListed)
    std::cerr << listing.attached << " converters attached; the loader examines the first "
              << kMaxListed << "\n";

  for (std::size_t i = 0; i < listing.converters.size(); ++i) {
    const ConverterListing::Converter& c = listing.converters[i];
    std::string port = "none";
    // The port column is "none" without a COM number; otherwise it is "COMn", followed by
    // PortPath's path when there is one.
    if (c.comNumber > 0) {
      const std::string path = PortPath(c.comNumber);
      port = "COM" + std::to_string(c.comNumber) + (path.empty() ? "" : " " + path);
    }
    std::cout << i << "\t" << c.description << "\t"
              << KindName(ClassifyDescription(c.description.c_str())) << "\t" << port << "\n";
  }
  return kExitOk;
}

int Exchange(const std::vector<std::string>& args) {
  RunContext& run = CurrentRun();
  Options o = ParseOptions(args, {kPortOption,
                                  kTimeScaleOption,
                                  {"--mode", true},
                                  {"--timeout", true},
                                  {"--max", true},
                                  {"--choice", true},
                                  {"--copy", false}});
  if (!o.error.empty()) return UsageError("exchange", o.error);
  double timeScale = 1.0;
  double timeout = 1.0;
  constexpr int kFirstMode = static_cast<int>(ExchangeMode::kPrompt);
  constexpr int kLastMode = static_cast<int>(ExchangeMode::kLoader);
  int modeNumber = kFirstMode;
  int maxLen = kAnswerLength;
  int choice = 0;
  // A false result from GetDouble or GetInt has already put its message in o.error.
  if (!o.GetDouble("--time-scale", 1.0, &timeScale) || !o.GetDouble("--timeout", 1.0, &timeout) ||
      !o.GetInt("--mode", kFirstMode, &modeNumber) || !o.GetInt("--max", kAnswerLength, &maxLen) ||
      !o.GetInt("--choice", 0, &choice))
    return UsageError("exchange", o.error);
  const std::string device = o.Get("--port");
  if (device.empty()) return UsageError("exchange", "--port DEVICE is required");
  if (o.positional.size() != 1) return UsageError("exchange", "give exactly one COMMAND");
  if (modeNumber < kFirstMode || modeNumber > kLastMode)
    return UsageError("exchange", "--mode is 0 to 3");
  const auto mode = static_cast<ExchangeMode>(modeNumber);
  if (timeScale <= 0) return UsageError("exchange", "--time-scale must be above 0");
  if (timeout <= 0) return UsageError("exchange", "--timeout must be above 0");
  if (maxLen < 1 || maxLen > 1000) return UsageError("exchange", "--max is 1 to 1000");
  const bool copy = o.Has("--copy");
  // --copy hands the command string to EnvoiCommande as an output as well, and is allowed only in
  // prompt mode.
  if (copy && mode != ExchangeMode::kPrompt) return UsageError("exchange", "--copy needs --mode 0");

  // This must come before OpenInstrumentPort, because it installs the serial backend the port is
  // opened through.
  const int port = SetUpDeviceLink(device, timeScale);
  if (OpenInstrumentPort(port, device) != 0) return kExitFailed;
  std::string command = Unescape(o.positional[0]);
  const ExchangeOptions options{
      .timeout = timeout, .maxLength = maxLen, .choice = choice, .mode = mode};
  const Result result =
      copy ? EnvoiCommande(run, command, options, &command) : EnvoiCommande(run, command, options);
  CloseInstrumentPort();

  std::cout << result.code << "\n" << result.text;
  if (!result.text.empty() && result.text.back() != '\n') std::cout << "\n";
  if (copy) std::cout << command << "\n";
  std::cout.flush();
  // A negative result code makes the exit status a failure.
  return result.code >= 0 ? kExitOk : kExitFailed;
}

const RegisterSubcommand kList("list", "list", List);
const RegisterSubcommand kExchange(
    "exchange",
    "exchange --port DEVICE [--mode N] [--timeout S] [--max N] [--choice N] [--copy] "
    "[--time-scale X] 'COMMAND'   (\\r and \\n escapes understood)",
    Exchange);

}  // namespace
}  // namespace rl::tool
