// rl4093-sim: a simulated R.L 4093 on a pseudo-terminal, for the loader, the tests and a person at
// a terminal program.
//
//   rl4093-sim --link PATH [--time-scale X] [--line-rate BYTES_PER_SECOND|off]
//              [--fault NAME[=PARAM]]... [--model 4093|4092|4091]
//              [--versions boot=3.00.0,appli=2.0.20,data=1.0.9,m16c=1.4.20]
//              [--description TEXT] [--serial N] [--restart-seconds S] [--start boot|app|off]
//              [--dump DIR] [--state FILE]
//
// --line-rate is how fast the instrument takes what it receives, in bytes per instrument second
// (11520 by default, 115200 baud 8N1; scaled like every other duration by --time-scale); "off"
// takes every byte the moment it is written.
//
// With --coprocessor-rom the line leads to the co-processor's boot ROM in its serial programming
// mode instead of the instrument (for "rl4093-tool coproc"); --rom-fault gives it faults.
// --help lists every fault of both kinds with its parameter and what it does.
//
// With --dump DIR the bytes each partition received are written to DIR/<partition>.bin ("hdc.bin")
// on SIGUSR1 and at the end, followed by the line "dumped DIR".
//
// With --state FILE the instrument is kept in FILE between runs: when FILE exists the instrument is
// the one it holds (its partitions, files, versions, co-processor flash and clock; --versions,
// --model, --serial and the faults that set what a new instrument holds then play no part), and
// at the end it is written back, through a temporary file renamed over FILE. A FILE that cannot
// be read or is not such a state is refused (exit status 2) and left as it is.
//
// Prints "ready PATH" once the link exists, serves until SIGTERM or SIGINT, then removes the link.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/coprocessor_rom.h"
#include "sim/faults.h"
#include "sim/partition_dump.h"
#include "sim/pty_front.h"
#include "sim/state_file.h"

namespace {

using rl::sim::InstrumentConfig;
using rl::sim::Version;

void Usage(std::ostream& out) {
  out << "usage: rl4093-sim --link PATH [--time-scale X]"
         " [--line-rate BYTES_PER_SECOND|off]\n"
         "                  [--fault NAME[=PARAM]]...\n"
         "                  [--model 4093|4092|4091] [--versions boot=V.R.B,appli=V.R.B,"
         "data=V.R.B,m16c=V.R.B]\n"
         "                  [--description TEXT] [--serial N] [--restart-seconds S]"
         " [--start boot|app|off]\n"
         "                  [--dump DIR] [--state FILE]\n"
         "       rl4093-sim --coprocessor-rom --link PATH [--time-scale X]"
         " [--rom-fault NAME[=PARAM]]...\n";
}

void ListFaults(std::ostream& out, const char* title, std::span<const rl::sim::FaultInfo> table) {
  constexpr std::size_t kColumn = 30;
  out << "\n" << title << "\n";
  for (const rl::sim::FaultInfo& f : table) {
    const std::string usage = rl::sim::FaultUsage(f);
    out << "  " << usage << std::string(usage.size() < kColumn ? kColumn - usage.size() : 1, ' ')
        << f.what << "\n";
  }
}

void Help() {
  Usage(std::cout);
  ListFaults(std::cout,
             "faults of the instrument (--fault NAME[=PARAM]):", rl::sim::InstrumentFaults());
  ListFaults(std::cout,
             "faults of the co-processor's boot ROM (--coprocessor-rom, --rom-fault NAME[=PARAM]):",
             rl::sim::RomFaults());
}

double ParseNumber(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  const double v = std::stod(text, &used);
  if (used != text.size() || !(v > 0.0)) {
    throw std::invalid_argument(option + " expects a positive number, got \"" + text + "\"");
  }
  return v;
}

Version ParseVersion(const std::string& text) {
  Version v;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d.%d.%d%c", &v.v, &v.r, &v.b, &tail) != 3 || v.v < 0 || v.r < 0 ||
      v.b < 0 || v.v > 99 || v.r > 99 || v.b > 99) {
    throw std::invalid_argument("bad version \"" + text + "\", expected V.R.B");
  }
  return v;
}

void ParseVersions(const std::string& list, InstrumentConfig& cfg) {
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(pos, end - pos);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos)
      throw std::invalid_argument("bad --versions item \"" + item + "\"");
    const std::string key = item.substr(0, eq);
    const Version v = ParseVersion(item.substr(eq + 1));
    if (key == "boot") {
      cfg.bootloader = v;
    } else if (key == "appli") {
      cfg.application = v;
    } else if (key == "data") {
      cfg.dataImage = v;
    } else if (key == "m16c") {
      cfg.coprocessor = v;
    } else {
      throw std::invalid_argument("unknown --versions key \"" + key + "\"");
    }
    pos = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  InstrumentConfig cfg;
  rl::sim::RomConfig romCfg;
  bool rom = false;
  std::string link;
  std::string dumpDir;
  std::string statePath;
  // The options given that set what a new instrument holds.
  std::vector<std::string> shaping;
  double scale = 1.0;
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
        return args[++i];
      };
      if (a == "--link") {
        link = value();
      } else if (a == "--time-scale") {
        scale = ParseNumber(a, value());
      } else if (a == "--line-rate") {
        const std::string& rate = value();
        cfg.receiveBytesPerSecond = rate == "off" ? 0.0 : ParseNumber(a, rate);
      } else if (a == "--coprocessor-rom") {
        rom = true;
      } else if (a == "--rom-fault") {
        romCfg.AddFault(value());
      } else if (a == "--fault") {
        const std::string& fault = value();
        cfg.AddFault(fault);
        if (rl::sim::FaultShapesNewInstrument(cfg.faults.back().name))
          shaping.push_back("--fault " + fault);
      } else if (a == "--model") {
        shaping.push_back(a);
        const std::string& m = value();
        if (m != "4093" && m != "4092" && m != "4091") {
          throw std::invalid_argument("--model expects 4093, 4092 or 4091");
        }
        cfg.model = std::stoi(m);
      } else if (a == "--versions") {
        shaping.push_back(a);
        ParseVersions(value(), cfg);
      } else if (a == "--description") {
        cfg.usbDescription = value();
      } else if (a == "--serial") {
        shaping.push_back(a);
        cfg.serialNumber = static_cast<long>(ParseNumber(a, value()));
      } else if (a == "--restart-seconds") {
        cfg.restartSeconds = ParseNumber(a, value());
      } else if (a == "--start") {
        const std::string& s = value();
        if (s == "boot") {
          cfg.start = rl::sim::StartState::kBootShell;
        } else if (s == "app") {
          cfg.start = rl::sim::StartState::kApplication;
        } else if (s == "off") {
          cfg.start = rl::sim::StartState::kHalted;
        } else {
          throw std::invalid_argument("--start expects boot, app or off");
        }
      } else if (a == "--dump") {
        dumpDir = value();
      } else if (a == "--state") {
        statePath = value();
        if (statePath.empty()) throw std::invalid_argument("--state expects a file name");
      } else if (a == "--help" || a == "-h") {
        Help();
        return 0;
      } else {
        throw std::invalid_argument("unknown option " + a);
      }
    }
    if (link.empty()) throw std::invalid_argument("--link PATH is required");
    if (rom && !statePath.empty()) {
      throw std::invalid_argument("--state keeps an instrument, not the co-processor's boot ROM");
    }
  } catch (const std::exception& e) {
    std::cerr << "rl4093-sim: " << e.what() << "\n";
    Usage(std::cerr);
    return 2;
  }

  // The signals are taken by sigwait below, never by a handler: block them before any thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGUSR1);  // asks for a dump
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::unique_ptr<rl::sim::PtyFront> front;
  if (rom) {
    front = std::make_unique<rl::sim::PtyFront>(
        std::make_shared<rl::sim::CoprocessorRom>(std::move(romCfg)), scale);
  } else {
    auto instrument = std::make_shared<rl::sim::Instrument>(cfg);
    if (!statePath.empty()) {
      bool loaded = false;
      if (const std::string why = rl::sim::LoadStateFile(statePath, *instrument, &loaded);
          !why.empty()) {
        std::cerr << "rl4093-sim: " << why << "\n";
        return 2;
      }
      if (loaded) {
        std::cerr << "rl4093-sim: the instrument kept in " << statePath << "\n";
        for (const std::string& option : shaping) {
          std::cerr << "rl4093-sim: " << option
                    << " left out: it sets what a new instrument holds\n";
        }
      }
    }
    front = std::make_unique<rl::sim::PtyFront>(std::move(instrument), scale);
  }
  std::string error;
  if (!front->Start(link, error)) {
    std::cerr << "rl4093-sim: " << error << "\n";
    return 1;
  }
  std::cout << "ready " << link << std::endl;
  int signal = 0;
  do {
    sigwait(&stopSignals, &signal);
    if (!dumpDir.empty()) {
      std::string dumpError = "nothing to dump: the line leads to no instrument";
      front->Inspect([&](const rl::sim::Instrument& instrument, double) {
        dumpError = rl::sim::DumpPartitions(instrument, dumpDir);
      });
      if (dumpError.empty())
        std::cout << "dumped " << dumpDir << std::endl;
      else
        std::cerr << "rl4093-sim: " << dumpError << "\n";
    }
  } while (signal == SIGUSR1);
  front->Stop();
  if (!statePath.empty()) {
    std::string why;
    front->Inspect([&](const rl::sim::Instrument& instrument, double) {
      why = rl::sim::SaveStateFile(statePath, instrument);
    });
    if (!why.empty()) {
      std::cerr << "rl4093-sim: the instrument is not kept: " << why << "\n";
      return 1;
    }
  }
  return 0;
}
