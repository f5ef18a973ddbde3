// The loader's shared program state: the whole state of one run, in process-wide variables under
// their own names, in the order of the design. Every subsystem reads and writes them by name.
//
// Two threads share them (the operator-interface thread and the update worker). Scalars are
// std::atomic so that a flag written by one thread and polled by the other is always read whole;
// text buffers are bounded (rl::Text) and used by one thread at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/text.h"

namespace rl {

// Files and environment
extern Text<300> RepBuff;   // program directory, no trailing separator
extern Text<300> TitreLog;  // full path of the dated log
extern std::atomic<int> ptLog;
extern Text<2000> buff_Log;  // scratch buffer for composing a log line
extern Text<32> datecom;     // MM-DD-YYYY taken at start-up (refreshed by the clock probe)
extern Text<32> heurecom;    // HH:MM:SS taken at start-up (refreshed by the clock probe)

// Panels (handles; 0 = not loaded)
extern std::atomic<int> panel1;  // main window PANEL
extern std::atomic<int> panel2;  // USBINSTR
extern std::atomic<int> panel4;  // OKINSTR
extern std::atomic<int> panel5;  // WAITPANEL

// Serial link and replies
extern std::atomic<int> portCom;  // open COM port number, 0 = none
extern Text<1000> reponse;
extern Text<1000> rep_buf;

// Language: 0 French, 1 English, 2 German
extern std::atomic<int> langue;

// Selection of what the update programs
extern std::atomic<int> ProgBoot;
extern std::atomic<int> ProgLoader1;
extern std::atomic<int> ProgStrap;
extern std::atomic<int> ProgLoader2;
extern std::atomic<int> ProgSans555;
extern std::atomic<int> ProgData;
extern std::atomic<int> ProgAppli;
extern std::atomic<int> ProgM16C;
extern std::atomic<int> ProgR8C;

// Instrument identity and versions
extern std::atomic<int> NumModel;
extern std::atomic<int> NumSerie;
extern std::atomic<int> versBootV, versBootR, versBootB;
extern std::atomic<int> versAppliV, versAppliR, versAppliB;
extern std::atomic<int> versDataV, versDataR, versDataB;
extern std::atomic<int> versM16CV, versM16CR, versM16CB;
extern std::atomic<int> Memmem;

// Values carried by the settings file
extern std::atomic<int> FirstInstall;
extern std::atomic<int> versR8C;
extern std::atomic<int> CV1;

// Run control (between the operator-interface thread and the worker)
extern std::atomic<int> EnvoiActif;
extern std::atomic<int> finTrans;
extern std::atomic<int> finAppli;
extern std::atomic<int> flag_clean;
extern std::atomic<int> flag_err;
extern std::atomic<int> flag_transfert;
extern std::atomic<int> flag_panel5;
extern std::atomic<int> flag_key_cfg;
extern std::atomic<int> flag_mdbfs;
extern std::atomic<int> firstpass;
extern std::atomic<int> flag_Reboot4T;
// 1 when the instrument's bootloader version could not be read: the run neither checked nor
// rewrote the bootloader, and its end says so.
extern std::atomic<int> flag_boot_inconnu;

// Progress and elapsed time
extern std::atomic<double> interv;
extern std::atomic<int> incrChrono;
extern std::atomic<int> sec_chrono;
extern std::atomic<int> val_chrono;
extern std::atomic<double> RapportDureeFlash;
extern std::atomic<double> val_db;
extern std::atomic<int> nbMin;
// 1 while a co-processor wait asks the progress timer to start the gauge again from 0 once it
// passes 95 % (where the wait gives up, on its own deadline); the timer sets 22 once it has.
// Display only: no wait reads it.
extern std::atomic<int> Flag_chrono;
extern std::atomic<int> flag_green;
extern std::atomic<int> bit_warnin;

// Worker thread
extern std::atomic<int> pool_handle;
extern std::atomic<int> current_pool;
extern std::atomic<int> fonctionId;

// Co-processor image check
constexpr std::size_t kBufferSize = 524288;
extern std::array<std::uint8_t, kBufferSize> Buffer;
extern std::atomic<int> Checksum67;

// Puts every variable back to its value at process start (used by tests between cases).
void ResetSharedState();

}  // namespace rl
