// The loader's start-up, event loop and exit: the whole of the program's `main`.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "shell/run_context.h"

namespace rl {

// One firmware image of the "version" folder. Start-up refuses to run when one is missing.
struct FirmwareImage {
  std::string_view name;
  bool loggedWhenMissing;  // the boot images only raise the pop-up
};

inline constexpr std::string_view kVersionFolder = "version";
inline constexpr std::string_view kDriverFolder = "DriverUSB";
// The driver package's installers in kDriverFolder, for 32-bit and for 64-bit Windows.
inline constexpr std::string_view kInstaller32 = "DPInstx86.exe";
inline constexpr std::string_view kInstaller64 = "DPInstx64.exe";
// The delivered data image and the copy of it that the update flashes, refreshed at every start.
inline constexpr std::string_view kDataImageDelivered = "hddimg_a0568_EnSvFiEnEn.bin";
inline constexpr std::string_view kDataImageFlashed = "hddimg_a0568.bin";

// The program file whose modification date the window title shows.
#ifdef _WIN32
inline constexpr std::string_view kProgramFileName = "RL4093-loader.exe";
#else
inline constexpr std::string_view kProgramFileName = "rl4093-loader";
#endif
// kProgramFileName in RepBuff.
std::string ProgramFilePath(const RunContext& run);

// The images looked for at start-up, in the order they are checked.
inline constexpr std::array<FirmwareImage, 6> kFirmwareImages{{
    {"bootloader_V_5_55_5.elf", false},
    {"bootstrap-v2.bin", false},
    {"bootloader_V_3_00_0.elf", false},
    {kDataImageDelivered, true},
    {"application_v02r00b20.elf", true},
    {"tarvik_mixt_stdln-v01r04b20.mot", true},
}};

// The check of the images' content that follows the presence check at start-up (the images are
// then known to be there). Returns 0 when every image passed; otherwise it has told the operator.
// The update, which knows what an image must hold, installs it; without one only the presence is
// checked.
using FirmwareCheck = int (*)(RunContext& run, bool withFlashedCopy);
void InstallFirmwareCheck(FirmwareCheck check);

// Loads the main window, reads the settings, selects the language, opens the logs, checks the
// firmware images, installs the USB driver when the settings ask for it, runs the event loop until
// a callback ends it, then saves the settings, closes the port and waits for the update worker.
//
// The caller installs the backends (operator interface, clock, serial port, converter lister) and
// registers the callbacks the panel resource names; this routine registers nothing.
//
// Returns the negative status of the panel load when the main window cannot be loaded, 1 when the
// start-up checks (firmware images, driver installation) failed and the event loop was skipped,
// 0 otherwise.
int LoaderMain(RunContext& run);
// The same for the run installed for the process (CurrentRun()).
int LoaderMain();

}  // namespace rl
