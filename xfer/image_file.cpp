#include "xfer/image_file.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "shell/catalogue.h"
#include "xfer/transfer_failure.h"

namespace rl {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The refusal is the transfer's cause: the sender returns it at once.
Result Refuse(RunContext& run, std::string_view path, std::string reason) {
  return TransferFailed(run, kTransferFailed, "", XfFichierImage,
                        {std::string(path), std::move(reason)});
}

}  // namespace

Result ReadImageFile(RunContext& run, std::string_view path, ImageBytes& image) {
  image.path = std::string(path);
  image.bytes.clear();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(image.path.c_str(), "rb"));
  if (!file) return Refuse(run, path, Msg(XfNonOuvert));
  // A folder opens like a file on some systems; its "size" is then meaningless.
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::path(image.path), error))
    return Refuse(run, path, Msg(XfPasFichier));
  const auto bytes = std::filesystem::file_size(std::filesystem::path(image.path), error);
  if (error) return Refuse(run, path, Msg(XfTailleIllisible));
  const auto size = static_cast<std::size_t>(bytes);
  try {
    image.bytes.assign(size, 0);
  } catch (const std::exception&) {
    return Refuse(run, path, Msg(XfTropGrand));
  }
  const std::size_t got = std::fread(image.bytes.data(), 1, size, file.get());
  if (got != size) {
    image.bytes.clear();
    return Refuse(run, path, MsgWith(XfLectureCourte, {std::to_string(got), std::to_string(size)}));
  }
  return Passed();
}

Result LoadImageBytes(RunContext& run, const ImageBytes& image, std::size_t padding,
                      std::vector<std::uint8_t>& data, std::size_t& size) {
  data.clear();
  size = 0;
  // Refused here rather than in each sender: neither has anything to send from an empty image.
  // Let through, an empty image goes out as a bare EOT that the instrument acknowledges, leaving
  // its partition erased while the transfer reports success.
  if (image.bytes.empty()) return Refuse(run, image.path, Msg(XfVide));
  try {
    data.reserve(image.bytes.size() + padding);
  } catch (const std::exception&) {
    return Refuse(run, image.path, Msg(XfTropGrand));
  }
  data.assign(image.bytes.begin(), image.bytes.end());
  data.resize(image.bytes.size() + padding, 0);
  size = image.bytes.size();
  return Passed();
}

}  // namespace rl
