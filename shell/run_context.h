// The state of one run of the loader: one object, created by whoever starts a run (the loader's
// start-up, the demo, the tool, a test) and handed to the steps. Its members keep the names the
// loader's design gives them (`run.ProgBoot`), grouped as the design groups them.
//
// Two threads share a run (the operator-interface thread and the update worker). Scalars are
// std::atomic so that a flag written by one thread and polled by the other is always read whole;
// text buffers are bounded (rl::Text) and used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

#include "platform/text.h"
#include "shell/reporter.h"

namespace rl {

// The serial line of one instrument and the last answer read on it.
struct Line {
  std::atomic<int> portCom{0};  // open COM port number, 0 = none
  Text<1000> reponse;           // the last command's answer as read
  Text<1000> rep_buf;           // the same, condensed (traduc_reponse)

  // One exchange at a time on the line (link/line_lock.h), and how many threads of the window
  // wait for it.
  std::recursive_timed_mutex exchangeLock;
  std::atomic<int> windowWaiting{0};
};

// Co-processor image check
constexpr std::size_t kBufferSize = 524288;

struct RunContext {
  RunContext() = default;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // Files and environment
  Text<300> RepBuff;   // program directory, no trailing separator
  Text<300> TitreLog;  // full path of the dated log
  std::atomic<int> ptLog{0};
  Text<2000> buff_Log;  // scratch buffer for composing a log line
  Text<32> datecom;     // MM-DD-YYYY taken at start-up (refreshed by the clock probe)
  Text<32> heurecom;    // HH:MM:SS taken at start-up (refreshed by the clock probe)

  // Panels (handles; 0 = not loaded)
  std::atomic<int> panel1{0};  // main window PANEL
  std::atomic<int> panel2{0};  // USBINSTR
  std::atomic<int> panel4{0};  // OKINSTR
  std::atomic<int> panel5{0};  // WAITPANEL

  // What the run tells the operator: the window and any other subscriber listen to this hub.
  ReporterHub reporter;

  // The serial line and its replies
  Line line;

  // Language: 0 French, 1 English, 2 German
  std::atomic<int> langue{0};

  // Selection of what the update programs
  std::atomic<int> ProgBoot{0};
  std::atomic<int> ProgLoader1{0};
  std::atomic<int> ProgStrap{0};
  std::atomic<int> ProgLoader2{0};
  std::atomic<int> ProgSans555{0};
  std::atomic<int> ProgData{0};
  std::atomic<int> ProgAppli{0};
  std::atomic<int> ProgM16C{0};
  std::atomic<int> ProgR8C{0};

  // Instrument identity and versions
  std::atomic<int> NumModel{0};
  std::atomic<int> NumSerie{0};
  std::atomic<int> versBootV{0}, versBootR{0}, versBootB{0};
  std::atomic<int> versAppliV{0}, versAppliR{0}, versAppliB{0};
  std::atomic<int> versDataV{0}, versDataR{0}, versDataB{0};
  std::atomic<int> versM16CV{0}, versM16CR{0}, versM16CB{0};
  std::atomic<int> Memmem{0};

  // Values carried by the settings file
  std::atomic<int> FirstInstall{0};
  std::atomic<int> versR8C{0};
  std::atomic<int> CV1{0};

  // Run control (between the operator-interface thread and the worker)
  std::atomic<int> EnvoiActif{0};
  std::atomic<int> finTrans{0};
  std::atomic<int> finAppli{0};
  std::atomic<int> flag_clean{0};
  std::atomic<int> flag_err{0};
  std::atomic<int> flag_transfert{0};
  std::atomic<int> flag_panel5{1};
  std::atomic<int> flag_key_cfg{0};
  std::atomic<int> flag_mdbfs{1};
  std::atomic<int> firstpass{1};
  std::atomic<int> flag_Reboot4T{0};
  // 1 when the instrument's bootloader version could not be read: the run neither checked nor
  // rewrote the bootloader, and its end says so.
  std::atomic<int> flag_boot_inconnu{0};

  // Progress and elapsed time
  std::atomic<double> interv{0.0};
  std::atomic<int> incrChrono{1};
  std::atomic<int> sec_chrono{0};
  std::atomic<int> val_chrono{0};
  std::atomic<double> RapportDureeFlash{0.0};
  std::atomic<double> val_db{0.0};
  std::atomic<int> nbMin{0};
  // 1 while a co-processor wait asks the progress timer to start the gauge again from 0 once it
  // passes 95 % (where the wait gives up, on its own deadline); the timer sets 22 once it has.
  // Display only: no wait reads it.
  std::atomic<int> Flag_chrono{0};
  std::atomic<int> flag_green{0};
  std::atomic<int> bit_warnin{1};

  // Worker thread
  std::atomic<int> pool_handle{0};
  std::atomic<int> current_pool{0};
  std::atomic<int> fonctionId{0};

  // Co-processor image check: the image as the S-record reader left it (kBufferSize bytes)
  std::vector<std::uint8_t> Buffer = std::vector<std::uint8_t>(kBufferSize);
  std::atomic<int> Checksum67{0};

  // The parts of the run that the layers above keep (the record being written, the progress
  // plan, the window's handling of a close): made on first use, gone with the run.
  template <class T>
  T& Part() {
    const std::lock_guard<std::mutex> lock(partsLock_);
    std::shared_ptr<void>& slot = parts_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::mutex partsLock_;
  std::map<std::type_index, std::shared_ptr<void>> parts_;
};

// The run of the loader's window, its worker and its callbacks: the start-up installs the run it
// owns, a test the run it made. Before any is installed, a run of the process's own.
RunContext& CurrentRun();
// Makes `run` the current run (nullptr: the process's own again). The run must outlive its use.
void InstallRun(RunContext* run);

// The runs of a bench of instruments, each with panels of its own: a window callback finds the
// run of the panel it was called for. A registered run must be unregistered before it goes.
void RegisterRun(RunContext* run);
void UnregisterRun(RunContext* run);
// The registered run whose main window, instructions, OK-key or please-wait panel is `panel`;
// nullptr when none.
RunContext* RunForPanel(int panel);
// The run a window callback for `panel` works on: that panel's registered run, otherwise the
// current run.
RunContext& RunOfPanel(int panel);

}  // namespace rl
