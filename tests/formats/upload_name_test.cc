// Upload names: the stored DOS 8.3 name, and the names refused whatever a
// host file of that name would be.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "formats/upload_name.h"

namespace korvante {
namespace {

TEST(UploadNameTest, StoredAsADosName) {
  struct Case {
    std::string sent;
    std::string stored;
  } cases[] = {
      {"GAME.ZIP", "GAME.ZIP"},
      {"game.zip", "GAME.ZIP"},
      {"README", "README"},
      {"a long name.text", "A_LONG_N.TEX"},
      {"my report.tar.gz", "MY_REPOR.GZ"},  // the last full stop starts the extension
      {"caf\x82.txt", "CAF_.TXT"},
      {"-rf", "_RF"},  // never a leading '-'
      {"x-y_z.a-b", "X-Y_Z.A-B"},
      {"CONSOLE.TXT", "CONSOLE.TXT"},  // only the device names themselves
      {"COM10", "COM10"},
      {"file.", "FILE"},
      {"a+b=c.zip", "A_B_C.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(StoredUploadName(c.sent), std::optional<std::string>(c.stored));
  }
}

TEST(UploadNameTest, RefusedNames) {
  for (const char* sent : {"",
                           ".",
                           "..",
                           ".profile",
                           "../x.zip",
                           "..\\x.zip",
                           "/etc/passwd",
                           "\\AUTOEXEC.BAT",
                           "C:X.ZIP",
                           "D:\\X.ZIP",
                           "sub/x.zip",
                           "CON",
                           "con.txt",
                           "Nul",
                           "PRN.ZIP",
                           "AUX",
                           "COM1",
                           "lpt9.doc",
                           "CLOCK$",
                           "a\nb.zip",
                           "x\x1b[2J.zip",
                           "del\x7f.zip"}) {
    SCOPED_TRACE(sent);
    EXPECT_EQ(StoredUploadName(sent), std::nullopt);
    // The record of a refused name carries no separator or control
    // character of the caller's: an 8.3 name, its one full stop before the
    // extension.
    const std::string shown = RefusedUploadName(sent);
    EXPECT_FALSE(shown.empty());
    const size_t dot = shown.find('.');
    EXPECT_LE(dot == std::string::npos ? shown.size() : dot, 8u) << shown;
    if (dot != std::string::npos) {
      EXPECT_GT(dot, 0u) << shown;
      EXPECT_GE(shown.size() - dot - 1, 1u) << shown;
      EXPECT_LE(shown.size() - dot - 1, 3u) << shown;
    }
    EXPECT_EQ(shown.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-."), std::string::npos)
        << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '.'), dot == std::string::npos ? 0 : 1)
        << shown;
  }
  // Whole, with the extension the caller gave.
  const struct {
    const char* sent;
    const char* shown;
  } cases[] = {{"/etc/passwd", "PASSWD"},
               {".profile", "_PROFILE"},
               {"..", "__"},
               {"../evil.zip", "EVIL.ZIP"},
               {"a\nb.zip", "A_B.ZIP"},
               {"con.txt", "CON.TXT"},
               {"x.", "X"}};
  for (const auto& c : cases) EXPECT_EQ(RefusedUploadName(c.sent), c.shown) << c.sent;
}

}  // namespace
}  // namespace korvante
