#include "xfer/image_file.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "shell/catalogue.h"
#include "xfer/transfer_failure.h"

namespace rl {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The refusal is the transfer's cause: the sender returns at once after it.
bool Refuse(std::string_view path, std::string_view reason) {
  TransferFailed(0, "", MsgWith(XfFichierImage, {path, reason}));
  return false;
}

}  // namespace

bool LoadImageFile(std::string_view path, std::size_t padding, std::vector<std::uint8_t>& data,
                   std::size_t& size) {
  data.clear();
  size = 0;
  const std::string name(path);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
  if (!file) return Refuse(path, Msg(XfNonOuvert));
  // A folder opens like a file on some systems; its "size" is then meaningless.
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::path(name), error))
    return Refuse(path, Msg(XfPasFichier));
  const auto bytes = std::filesystem::file_size(std::filesystem::path(name), error);
  if (error) return Refuse(path, Msg(XfTailleIllisible));
  // Refused here rather than in each sender: both XMODEM senders read their image through this
  // routine and nothing else does, and neither has anything to send from an empty file. Let
  // through, an empty image goes out as a bare EOT that the instrument acknowledges, leaving its
  // partition erased while the transfer reports success.
  if (bytes == 0) return Refuse(path, Msg(XfVide));
  size = static_cast<std::size_t>(bytes);
  try {
    data.assign(size + padding, 0);
  } catch (const std::exception&) {
    size = 0;
    return Refuse(path, Msg(XfTropGrand));
  }
  const std::size_t got = std::fread(data.data(), 1, size, file.get());
  if (got != size) {
    const std::string reason =
        MsgWith(XfLectureCourte, {std::to_string(got), std::to_string(size)});
    data.clear();
    return Refuse(path, reason);
  }
  return true;
}

}  // namespace rl
