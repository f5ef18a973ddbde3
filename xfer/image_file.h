// Image files as the two XMODEM senders hold them: read whole into memory before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rl {

// Reads the whole file into `data`, followed by `padding` zero bytes (the senders cut their blocks
// from that zero tail). `size` receives the file's size. An empty file is refused like an
// unreadable one. On failure writes a log line naming the file and the reason, and returns false.
bool LoadImageFile(std::string_view path, std::size_t padding, std::vector<std::uint8_t>& data,
                   std::size_t& size);

}  // namespace rl
