// Reading what the instrument holds: versions, serial number, model.
#pragma once

namespace rl {

int Lect_Num_Bootloader();
int Lect_Num_Appli();
int Lect_Num_Data();
int Lect_Num_idm16C();
int Recup_num_versions();

}  // namespace rl
