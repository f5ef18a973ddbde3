/*
 * Defines, with their start values, the shared variables that state.h declares, and
 * ResetSharedState stores the same values again, so a variable added here needs both an
 * initialiser and a matching line in ResetSharedState. Five flags start at 1 (flag_panel5,
 * flag_mdbfs, firstpass, incrChrono, bit_warnin); every other scalar starts at 0 or 0.0, and the
 * text buffers and Buffer start empty or zeroed.
 */
#include "shell/state.h"

namespace rl {

Text<300> RepBuff;
Text<300> TitreLog;
std::atomic<int> ptLog{0};
Text<2000> buff_Log;
Text<32> datecom;
Text<32> heurecom;

std::atomic<int> panel1{0};
std::atomic<int> panel2{0};
std::atomic<int> panel4{0};
std::atomic<int> panel5{0};

std::atomic<int> portCom{0};
Text<1000> reponse;
Text<1000> rep_buf;

std::atomic<int> langue{0};

std::atomic<int> ProgBoot{0};
std::atomic<int> ProgLoader1{0};
std::atomic<int> ProgStrap{0};
std::atomic<int> ProgLoader2{0};
std::atomic<int> ProgSans555{0};
std::atomic<int> ProgData{0};
std::atomic<int> ProgAppli{0};
std::atomic<int> ProgM16C{0};
std::atomic<int> ProgR8C{0};

std::atomic<int> NumModel{0};
std::atomic<int> NumSerie{0};
std::atomic<int> versBootV{0}, versBootR{0}, versBootB{0};
std::atomic<int> versAppliV{0}, versAppliR{0}, versAppliB{0};
std::atomic<int> versDataV{0}, versDataR{0}, versDataB{0};
std::atomic<int> versM16CV{0}, versM16CR{0}, versM16CB{0};
std::atomic<int> Memmem{0};

std::atomic<int> FirstInstall{0};
std::atomic<int> versR8C{0};
std::atomic<int> CV1{0};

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
std::atomic<int> flag_boot_inconnu{0};

std::atomic<double> interv{0.0};
std::atomic<int> incrChrono{1};
std::atomic<int> sec_chrono{0};
std::atomic<int> val_chrono{0};
std::atomic<double> RapportDureeFlash{0.0};
std::atomic<double> val_db{0.0};
std::atomic<int> nbMin{0};
std::atomic<int> Flag_chrono{0};
std::atomic<int> flag_green{0};
std::atomic<int> bit_warnin{1};

std::atomic<int> pool_handle{0};
std::atomic<int> current_pool{0};
std::atomic<int> fonctionId{0};

// The empty braces zero all 524288 bytes before any code runs; ResetSharedState repeats this with
// fill(0).
std::array<std::uint8_t, kBufferSize> Buffer{};
std::atomic<int> Checksum67{0};

// Each assignment is its own atomic store, so the reset as a whole is not one atomic step: a
// thread polling the flags meanwhile can see some already reset and others still holding their old
// values.
void ResetSharedState() {
  RepBuff.clear();
  TitreLog.clear();
  ptLog = 0;
  buff_Log.clear();
  datecom.clear();
  heurecom.clear();
  panel1 = 0;
  panel2 = 0;
  panel4 = 0;
  panel5 = 0;
  portCom = 0;
  reponse.clear();
  rep_buf.clear();
  langue = 0;
  // Loops over pointers because a std::atomic cannot be copied into an initializer list; each *f =
  // 0 is an atomic store.
  for (auto* f : {&ProgBoot, &ProgLoader1, &ProgStrap, &ProgLoader2, &ProgSans555, &ProgData,
                  &ProgAppli, &ProgM16C, &ProgR8C})
    *f = 0;
  for (auto* v : {&NumModel, &NumSerie, &versBootV, &versBootR, &versBootB, &versAppliV,
                  &versAppliR, &versAppliB, &versDataV, &versDataR, &versDataB, &versM16CV,
                  &versM16CR, &versM16CB, &Memmem})
    *v = 0;
  FirstInstall = 0;
  versR8C = 0;
  CV1 = 0;
  EnvoiActif = 0;
  finTrans = 0;
  finAppli = 0;
  flag_clean = 0;
  flag_err = 0;
  flag_transfert = 0;
  flag_panel5 = 1;
  flag_key_cfg = 0;
  flag_mdbfs = 1;
  firstpass = 1;
  flag_Reboot4T = 0;
  flag_boot_inconnu = 0;
  interv = 0.0;
  incrChrono = 1;
  sec_chrono = 0;
  val_chrono = 0;
  RapportDureeFlash = 0.0;
  val_db = 0.0;
  nbMin = 0;
  Flag_chrono = 0;
  flag_green = 0;
  bit_warnin = 1;
  pool_handle = 0;
  current_pool = 0;
  fonctionId = 0;
  // Writes all 524288 bytes, far more than any other step of the reset.
  Buffer.fill(0);
  Checksum67 = 0;
}

}  // namespace rl
