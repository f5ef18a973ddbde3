/*
 * Walks a fixed list of four boot partitions, asks the instrument for each one's bytes and writes
 * them into the dump folder. The first failure, whether making the folder, writing or renaming,
 * stops the walk and is returned as text; files already renamed stay in place.
 */
#include "sim/partition_dump.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace rl::sim {

namespace {

namespace fs = std::filesystem;

// Each device path has this prefix cut off to name its file, so every entry of kBootPartitions
// must start with it.
constexpr std::string_view kDevicePrefix = "/dev/hd/";
constexpr std::string_view kBootPartitions[] = {"/dev/hd/hdb", "/dev/hd/hdc", "/dev/hd/hdd",
                                                "/dev/hd/hdf"};

}  // namespace

std::string DumpPartitions(const Instrument& instrument, const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "cannot make " + dir + ": " + ec.message();
  for (const std::string_view device : kBootPartitions) {
    const std::vector<std::uint8_t> data = instrument.PartitionData(device);
    const std::string name = std::string(device.substr(kDevicePrefix.size())) + ".bin";
    const fs::path target = fs::path(dir) / name;
    const fs::path partial = fs::path(dir) / (name + ".part");
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data.data()),
                static_cast<std::streamsize>(data.size()));
      out.close();
      // Checking the stream after close also catches a failed final flush, not only a failed
      // write.
      if (!out) return "cannot write " + partial.string();
    }
    fs::rename(partial, target, ec);
    if (ec)
      return "cannot rename " + partial.string() + " to " + target.string() + ": " + ec.message();
  }
  return {};
}

}  // namespace rl::sim
