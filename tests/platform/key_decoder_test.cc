// Caller bytes to key presses, whole and split across reads.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvante {
namespace {

std::string Keys(KeyDecoder& d) {
  std::string out;
  while (d.HasKey()) {
    KeyPress k = d.Take();
    if (!out.empty()) out += ' ';
    out += k.ch == 0 ? "x" + std::to_string(k.scan) : std::to_string(k.ch);
  }
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  bool timeout;  // nothing follows in time
  std::string keys;
};

TEST(KeyDecoderTest, Table) {
  const std::vector<Case> cases = {
      {"plain letters", "ab", false, "97 98"},
      {"CR alone", "\r", false, "13"},
      {"CR LF is one Enter", "\r\n", false, "13"},
      {"CR NUL is one Enter", std::string("\r\0", 2), false, "13"},
      {"CR CR LF", "\r\r\n", false, "13 13"},
      {"LF alone is Enter", "\n", false, "13"},
      {"LF LF is two Enters", "a\n\nb", false, "97 13 13 98"},
      {"LF CR is two Enters", "\n\r", false, "13 13"},
      {"CR LF LF is two Enters", "\r\n\n", false, "13 13"},
      {"NUL alone is padding", std::string("a\0b", 3), false, "97 98"},
      {"CR then letter", "\rx", false, "13 120"},
      {"DEL is backspace", "\x7f", false, "8"},
      {"BS stays", "\b", false, "8"},
      {"Ctrl-C", "\x03", false, "3"},
      {"up", "\x1b[A", false, "x72"},
      {"down", "\x1b[B", false, "x80"},
      {"right", "\x1b[C", false, "x77"},
      {"left", "\x1b[D", false, "x75"},
      {"application mode up", "\x1bOA", false, "x72"},
      {"home and end", "\x1b[H\x1b[4~", false, "x71 x79"},
      {"lone ESC waits", "\x1b", false, ""},
      {"lone ESC then silence", "\x1b", true, "27"},
      {"ESC then letter", "\x1bq", false, "27 113"},
      {"ESC ESC then silence", "\x1b\x1b", true, "27 27"},
      {"cut-off sequence", "\x1b[", true, "27 91"},
      {"unknown sequence dropped", "\x1b[5;3Rz", false, "122"},
      {"high bytes pass", "\x81\xe1", false, "129 225"},
      {"overlong parameters become keys", "\x1b[1111111111111111A", false,
       "27 91 49 49 49 49 49 49 49 49 49 49 49 49 49 49 49 49 65"},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    d.Feed(c.bytes);
    if (c.timeout) d.Timeout();
    EXPECT_EQ(Keys(d), c.keys) << c.name;
  }
}

TEST(KeyDecoderTest, SequencesAndEnterSplitAcrossReads) {
  KeyDecoder d;
  d.Feed("\r");
  EXPECT_EQ(Keys(d), "13");  // Enter is given at once, not held for the LF
  d.Feed("\n");
  EXPECT_EQ(Keys(d), "");
  d.Feed("\x1b");
  EXPECT_TRUE(d.EscapePending());
  d.Feed("[");
  EXPECT_EQ(Keys(d), "");
  d.Feed("C");
  EXPECT_FALSE(d.EscapePending());
  EXPECT_EQ(Keys(d), "x77");
}

}  // namespace
}  // namespace korvante
