#include "platform/cp1252.h"

#include <gtest/gtest.h>

#include <string>

namespace rl {
namespace {

struct CodeCase {
  const char* utf8;
  std::string cp1252;
};

// Byte values from the published Windows-1252 table.
TEST(Cp1252, CatalogueCharactersConvertBothWays) {
  const CodeCase cases[] = {
      {"é", "\xE9"},
      {"ü", "\xFC"},
      {"…", "\x85"},
      {"€", "\x80"},
      {"’", "\x92"},
      {"Œuvre à Zürich",
       "\x8C"
       "uvre \xE0 Z\xFCrich"},
      {"Mise à jour terminée…",
       "Mise \xE0 jour termin\xE9"
       "e\x85"},
      {"ÿ", "\xFF"},
      {"Ÿ", "\x9F"},
      {"\xC2\xA0", "\xA0"},  // no-break space
      {"plain ASCII\r\n", "plain ASCII\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252FromUtf8(c.utf8), c.cp1252) << c.utf8;
    EXPECT_EQ(Utf8FromCp1252(c.cp1252), c.utf8) << c.utf8;
  }
}

TEST(Cp1252, EveryDefinedByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) all.push_back(char(b));
  EXPECT_EQ(Cp1252FromUtf8(Utf8FromCp1252(all)), all);
  EXPECT_EQ(Cp1252FromUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Cp1252, WhatTheCodePageLacksBecomesAQuestionMark) {
  const CodeCase cases[] = {
      {"漢字", "??"},        {"😀!", "?!"},
      {"\xC2\x81", "?"},                         // a C1 control the code page does not carry
      {"\xE9t\xE9", "?t?"},                      // Latin-1 bytes that are not UTF-8
      {"\xC3", "?"},                             // cut in the middle of a character
      {"\xE2\x80", "?"},     {"\xC0\xAF", "?"},  // over-long form of '/', refused whole
      {"\xED\xA0\x80", "?"},                     // a lone surrogate
      {"\x80x", "?x"},                           // stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(Cp1252FromUtf8(c.utf8), c.cp1252) << c.cp1252;
}

TEST(Cp1252, UndefinedBytesBecomeTheReplacementCharacter) {
  EXPECT_EQ(Utf8FromCp1252("\x81\x8D\x8F\x90\x9D"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Cp1252, ControlBytesAreShownAsTokens) {
  const struct {
    const char* bytes;
    const char* shown;
  } cases[] = {
      {"\x06", "<ACK>"},
      {"C\x15\x18\x04", "C<NAK><CAN><EOT>"},
      {"tarvik#\r\n\tok", "tarvik#\r\n\tok"},  // line ends and tabs are text
      {"\x07\x7F\x1F", "<0x07><DEL><0x1F>"},
      {"d\xE9j\xE0", "d\xE9j\xE0"},  // the code page's letters are left alone
  };
  for (const auto& c : cases) EXPECT_EQ(ControlBytesShown(c.bytes), c.shown) << c.shown;
}

}  // namespace
}  // namespace rl
