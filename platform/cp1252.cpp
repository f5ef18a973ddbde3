/*
 * Converts text between UTF-8 and Windows-1252, which differ only in bytes 0x80-0x9F. One 32-entry
 * table serves both directions. A separate function renders control bytes as readable tokens for
 * display.
 */
#include "platform/cp1252.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace rl {

namespace {

constexpr char32_t kUndefined = 0;
constexpr char32_t kReplacement = 0xFFFD;

// Bytes 0x80-0x9F; every other byte is the code point of the same value.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC,     kUndefined, 0x201A, 0x0192, 0x201E, 0x2026,     0x2020, 0x2021,      // 80-87
    0x02C6,     0x2030,     0x0160, 0x2039, 0x0152, kUndefined, 0x017D, kUndefined,  // 88-8F
    kUndefined, 0x2018,     0x2019, 0x201C, 0x201D, 0x2022,     0x2013, 0x2014,      // 90-97
    0x02DC,     0x2122,     0x0161, 0x203A, 0x0153, kUndefined, 0x017E, 0x0178,      // 98-9F
};

// Code points below 0x80 or in 0xA0-0xFF are their own byte. Any other code point is searched for
// in the table by linear scan, and one that is not found becomes '?'.
char ByteFor(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (std::size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] != kUndefined && kHigh[i] == cp) return static_cast<char>(0x80 + i);
  return '?';
}

// Writes at most three bytes, because its inputs are a byte value, a table entry or U+FFFD, all
// below 0x10000. For 0xE9 it writes 0xC3 (0xC0 | 3) and then 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string Cp1252FromUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      // A stray continuation byte or an invalid lead byte stands for one unknown character.
      out.push_back('?');
      ++i;
      continue;
    }
    // j ends just past a complete sequence, or at the first byte that is not a continuation; that
    // byte is then read again as a lead, so "\xC3(" gives "?(".
    std::size_t j = i + 1;
    bool valid = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= utf8.size() || (static_cast<std::uint8_t>(utf8[j]) & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (static_cast<std::uint8_t>(utf8[j]) & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values
    // above 0x10FFFF are refused too, and each of these cases gives one '?'.
    if (!valid || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back('?');
      i = j;  // resume at the byte that broke the sequence
      continue;
    }
    out.push_back(ByteFor(cp));
    i = j;
  }
  return out;
}

std::string Utf8FromCp1252(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size() + cp1252.size() / 2);
  for (char c : cp1252) {
    const auto b = static_cast<std::uint8_t>(c);
    char32_t cp = b;
    if (b >= 0x80 && b < 0xA0) {
      cp = kHigh[b - 0x80];
      // An undefined byte becomes U+FFFD, which is written as three UTF-8 bytes.
      if (cp == kUndefined) cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string ControlBytesShown(std::string_view text) {
  static constexpr struct {
    unsigned char byte;
    const char* name;
  } kNames[] = {{0x01, "SOH"}, {0x02, "STX"}, {0x03, "ETX"}, {0x04, "EOT"}, {0x06, "ACK"},
                {0x15, "NAK"}, {0x18, "CAN"}, {0x1A, "SUB"}, {0x1B, "ESC"}, {0x7F, "DEL"}};
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // NUL and every byte from 0x80 up pass through unchanged, along with tab, CR and LF.
    if ((c >= 0x20 && c != 0x7F) || c == '\t' || c == '\r' || c == '\n' || c == 0) {
      out.push_back(ch);
      continue;
    }
    const char* name = nullptr;
    for (const auto& n : kNames)
      if (n.byte == c) name = n.name;
    // The longest token, such as "<0x1F>", needs seven bytes including its terminator.
    char token[8];
    if (name != nullptr)
      std::snprintf(token, sizeof token, "<%s>", name);
    else
      std::snprintf(token, sizeof token, "<0x%02X>", c);
    out += token;
  }
  return out;
}

}  // namespace rl
