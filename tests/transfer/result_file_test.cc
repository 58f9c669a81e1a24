// The result file's records: their fields and the short names made from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "formats/result_file.h"
#include "transfer_world.h"

namespace korvante::transfer_test {
namespace {

TransferResult ResultNamed(const std::string& name) {
  fx::ResultLayout layout;
  layout.name = name;
  return ResultFrom(layout);
}

// The transfer program's side writes what the door's reader (and the
// fixture's documented offsets) read back.
TEST(TransferResultTest, FieldsSetAreTheFieldsRead) {
  TransferResult r;
  r.setCompletion(2026, 12, 25, 18, 47, 9);
  r.setDirection('R');
  r.setNameField("D:\\UPLOADS\\NEW.ZIP");
  r.setStatus('D');
  r.setDescriptionField("");
  r.setSize(123456);
  fx::Bytes bytes(r.raw.begin(), r.raw.end());
  EXPECT_EQ(bytes[0], 25);
  EXPECT_EQ(bytes[1], 12);
  EXPECT_EQ(fx::PeekU16(bytes, 2), 2026u);
  EXPECT_EQ(bytes[5], 9);
  EXPECT_EQ(bytes[6], 47);
  EXPECT_EQ(bytes[7], 18);
  EXPECT_EQ(r.direction(), 'R');
  EXPECT_EQ(r.nameField(), "D:\\UPLOADS\\NEW.ZIP" + std::string(79 - 18, ' '));
  EXPECT_EQ(r.status(), 'D');
  EXPECT_EQ(r.descriptionField(), std::string(80, ' '));
  EXPECT_EQ(r.size(), 123456);
  EXPECT_EQ(ShortFileName(r), "NEW.ZIP");
  // A longer name is cut to its field and never reaches the status byte.
  r.setNameField(std::string(100, 'x'));
  EXPECT_EQ(r.nameField(), std::string(79, 'x'));
  EXPECT_EQ(r.status(), 'D');
}

TEST(ShortFileNameTest, FromTheNameField) {
  struct Case {
    std::string field;
    std::string expected;
  } cases[] = {
      {"C:\\UPLOADS\\Foo.zip", "FOO.ZIP"},
      {"C:\\UPLOADS\\README", "README"},
      {"C:\\X\\LONGFILENAME.TEXT", "LONGFILE.TEX"},
      {"D:NAME.TXT", "NAME.TXT"},
      {"C:\\UP\\FOO.ZIP,Some text here", "FOO.ZIP"},
      {"  spaced.doc", "SPACED.DOC"},
      // The short name never carries a directory, whichever separator.
      {"../../etc/passwd", "PASSWD"},
      {"/home/caller/game.arc", "GAME.ARC"},
      // Control characters never survive into the name.
      {"EVIL\x1b[2J.ZIP", "EVIL[2J.ZIP"},
      {"A\r\nB.TXT", "AB.TXT"},
      {"", ""},
      {"C:\\UPLOADS\\", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortFileName(ResultNamed(c.field)), c.expected) << c.field;
  }
}

TEST(TransferResultFieldsTest, DecodedAtTheirOffsets) {
  fx::ResultLayout layout;
  layout.day = 15;
  layout.month = 3;
  layout.year = 1992;
  layout.hour = 14;
  layout.minute = 32;
  layout.second = 9;
  layout.direction = 'R';
  layout.name = "C:\\A\\B.ZIP";
  layout.status = 'D';
  layout.description = "words";
  layout.size = -5;
  TransferResult r = ResultFrom(layout);
  EXPECT_EQ(r.day(), 15);
  EXPECT_EQ(r.month(), 3);
  EXPECT_EQ(r.year(), 1992);
  EXPECT_EQ(r.hour(), 14);
  EXPECT_EQ(r.minutes(), 32);
  EXPECT_EQ(r.seconds(), 9);
  EXPECT_EQ(r.direction(), 'R');
  EXPECT_EQ(r.status(), 'D');
  EXPECT_EQ(r.nameField(), "C:\\A\\B.ZIP" + std::string(69, ' '));
  EXPECT_EQ(r.descriptionField(), "words" + std::string(75, ' '));
  EXPECT_EQ(r.size(), -5);
}

}  // namespace
}  // namespace korvante::transfer_test
