#include "xfer/image_file.h"

#include <cstdio>
#include <memory>
#include <string>

#include "shell/log.h"

namespace rl {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool Refuse(std::string_view path, std::string_view reason) {
  std::string line = "Image file ";
  line += path;
  line += ": ";
  line += reason;
  line += '\n';
  Write_Log(line);
  return false;
}

}  // namespace

bool LoadImageFile(std::string_view path, std::size_t padding, std::vector<std::uint8_t>& data,
                   std::size_t& size) {
  data.clear();
  size = 0;
  const std::string name(path);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
  if (!file) return Refuse(path, "cannot be opened");
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return Refuse(path, "size cannot be read");
  const long end = std::ftell(file.get());
  if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
    return Refuse(path, "size cannot be read");
  size = static_cast<std::size_t>(end);
  data.assign(size + padding, 0);
  const std::size_t got = size == 0 ? 0 : std::fread(data.data(), 1, size, file.get());
  if (got != size) {
    const std::string reason = "read short (" + std::to_string(got) + " of " +
                               std::to_string(size) + " bytes)";
    data.clear();
    return Refuse(path, reason);
  }
  return true;
}

}  // namespace rl
