// Image files as the two XMODEM senders hold them: read whole into memory before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/result.h"
#include "shell/run_context.h"

namespace rl {

// An image's bytes as they were read, once: what a sender is given is exactly what it sends.
struct ImageBytes {
  std::string path;                 // the file they were read from, named in the messages
  std::vector<std::uint8_t> bytes;  // the whole file
};

// Reads the whole file at `path` into `image`. On failure writes a log line naming the file and
// the reason, and returns the refusal (kTransferFailed, the file and the reason), which the
// sender returns as its own.
Result ReadImageFile(RunContext& run, std::string_view path, ImageBytes& image);

// The image as a sender cuts its blocks: `data` gets the bytes followed by `padding` zero bytes
// (the last block is cut from that zero tail), `size` the image's own size. An empty image is
// refused like an unreadable file, with the same log line and cause.
Result LoadImageBytes(RunContext& run, const ImageBytes& image, std::size_t padding,
                      std::vector<std::uint8_t>& data, std::size_t& size);

}  // namespace rl
