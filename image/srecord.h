// Motorola S-record image reader for the co-processor firmware.
#pragma once

#include <string_view>

#include "shell/run_context.h"

namespace rl {

// Reads the image into run.Buffer and adds the sum of its record bytes to run.Checksum67 (mode 0
// or 1 chooses the address window). 0 ok, -1 cannot open, -2 record without "S", -3 refused record
// type, -4 checksum mismatch, -5 file ended before an end-of-file record.
int ReadHexFile(RunContext& run, std::string_view path, int mode);

// The sum of a co-processor image, as CV1 records it for a good one: run.Checksum67 cleared, then
// the file read in mode 0 (run.Buffer and run.Checksum67 keep what the read left).
struct MotSum {
  int read = 0;  // ReadHexFile's result
  int sum = 0;   // Checksum67 after the read
};
MotSum SumOfMotFile(RunContext& run, std::string_view path);
// True when the file was read to a good end record and its sum is `expected`.
bool MotSumMatches(const MotSum& sum, int expected);

// 0 when the sum of the co-processor image in the program's "version" folder equals run.CV1, 2
// otherwise.
int detection_code_Appli(RunContext& run);

}  // namespace rl
