// Motorola S-record image reader for the co-processor firmware.
#pragma once

#include <string_view>

namespace rl {

// Reads the image into Buffer and sums its record bytes into Checksum67 (mode 0 or 1 chooses the
// address window). 0 ok, -1 cannot open, -2 record without "S", -3 refused record type,
// -4 checksum mismatch, -5 file ended before an end-of-file record.
int ReadHexFile(std::string_view path, int mode);
// 0 when the co-processor image's sum equals CV1, 2 otherwise.
int detection_code_Appli();

}  // namespace rl
