// BIMODEM.CFG: the fields patched for this call, the bytes passed through,
// and the file errors.
#include <gtest/gtest.h>

#include <string>

#include "bbsdata/config.h"
#include "bbsdata/file_areas.h"
#include "platform/sysop_log.h"
#include "formats/bimodem_config.h"
#include "transfer_world.h"
#include "tests/support/sysop_log_file.h"

namespace korvante::transfer_test {
namespace {

// Checks how the door reads, patches and writes back BIMODEM.CFG, mostly by comparing the file's
// bytes before and after. A test first sets the world it wants (home, config, bimodem,
// writeBimodemConfig, the environment) and then calls Start(), after which the file is on the host
// disk. Patch() runs the door's three steps in order; they pass the record along through the
// door's own current config, not through arguments. A step that fails ends the door, so the error
// tests run it inside ExitCodeOf() and then look at the exit code, the caller's screen and what is
// left in the file.
class BimodemConfigTest : public TransferWorld {
 protected:
  // Reads from the host disk on every call, so a copy taken before a patch keeps the old bytes.
  // The path follows home, which some tests change.
  fx::Bytes Cfg() { return fx::ReadFileBytes(Host(home + "/BIMODEM.CFG")); }
  // There is no bounds check: the file must reach offset + 80. The last field used, at 573, ends
  // at byte 653, inside the 739-byte record.
  static std::string Field(const fx::Bytes& b, size_t offset) {
    return std::string(b.begin() + static_cast<long>(offset),
                       b.begin() + static_cast<long>(offset + 80));
  }
  // Text fields are filled with blanks to 80 bytes: "C:\BBS\KORVANTE.DIR" has 19 characters and
  // gets 61 blanks. The text must not be longer than 80, because the subtraction is unsigned and
  // would wrap.
  static std::string Padded(const std::string& text) {
    return text + std::string(80 - text.size(), ' ');
  }
  void Patch(const FileArea& area) {
    ReadBimodemConfig();
    PatchBimodemConfig(area);
    WriteBimodemConfig();
  }
};

TEST_F(BimodemConfigTest, PatchedFieldsAndPassThroughBytes) {
  fake->MapDrive('D', Host("DDRIVE"));
  fs::create_directories(Host("DDRIVE/UPLOADS"));
  fake->SetEnv("VORUR", "C:\\BBS");
  home = "BBS";
  // Connect speeds are stored as codes; 8 stands for 19200, as the table in SpeedCodes shows.
  config.connectSpeed = 8;
  config.bimodemSetting = 0x5A;
  config.bimodemSwitch = 0;
  bimodem.waitSeconds = 45;
  bimodem.size = 800;  // 61 bytes after the record
  Start();
  FileArea area;
  area.name = "UPLOADS";
  area.filePath = "D:\\UPLOADS\\";
  // Has to be taken after Start() and before Patch(), as it is the reference for the bytes that
  // must pass through.
  fx::Bytes before = Cfg();
  Patch(area);
  fx::Bytes after = Cfg();
  ASSERT_EQ(after.size(), 800u);

  EXPECT_EQ(Field(after, 41), Padded("C:\\BBS\\KORVANTE.DIR"));
  EXPECT_EQ(Field(after, 121), Padded("D:\\UPLOADS\\"));
  EXPECT_EQ(Field(after, 201), Padded("C:\\BBS\\BIMODEM.LOG"));
  EXPECT_EQ(Field(after, 394), Padded("C:\\BBS\\KORVANTE.REJ"));
  EXPECT_EQ(Field(after, 474), Padded("D:\\UPLOADS\\ABORT"));
  EXPECT_EQ(Field(after, 573), Padded("C:\\BBS\\KORVANTE.PWD"));
  EXPECT_EQ(fx::PeekU32(after, 8), 19200u);
  // 19200 is 0x4B00 and is stored low byte first, so offset 8 holds 00 and offset 9 holds 4B.
  EXPECT_EQ(after[8], 0x00);
  EXPECT_EQ(after[9], 0x4B);
  EXPECT_EQ(after[12], 0x5A);
  // A bimodemSwitch of 0 gives 'Y' here; the next test but one sets 3 and gets 'N'.
  EXPECT_EQ(after[363], 'Y');
  // Offset 375 is outside the patched ranges: the 45 was in the file already, and the door's
  // config reads it from there.
  EXPECT_EQ(fx::PeekU16(after, 375), 45u);
  EXPECT_EQ(CurrentBimodemConfig().waitSeconds(), 45);

  // Adjacent fields are joined into one range: 8 to 12 is the four-byte speed and the setting
  // byte, 240 bytes from 41 are three 80-byte fields, and 160 bytes from 394 are two. A newly
  // patched field must be added here, or the loop below fails on it.
  auto patched = [](size_t i) {
    auto in = [i](size_t offset, size_t width) { return i >= offset && i < offset + width; };
    return in(8, 5) || in(41, 240) || in(363, 1) || in(394, 160) || in(573, 80);
  };
  // Runs over the whole file, so the 61 bytes behind the record are compared as well.
  for (size_t i = 0; i < after.size(); ++i) {
    if (!patched(i)) {
      EXPECT_EQ(after[i], before[i]) << "offset " << i;
    }
  }
}

// What the transfer program reads back: the written fields without their
// blanks.
TEST_F(BimodemConfigTest, TransferProgramReadsTheFieldsTheDoorWrote) {
  fake->SetEnv("VORUR", "C:\\BBS");
  home = "BBS";
  Start();
  FileArea area;
  area.name = "UPLOADS";
  area.filePath = "C:\\FILES\\UP\\";
  Patch(area);
  BimodemConfig read;
  fx::Bytes bytes = Cfg();
  // Fills a fresh config from the file's bytes, so the accessors are tested on what reached the
  // disk and not on the door's own copy. Only the record is copied, and the file must hold at
  // least that much.
  std::copy_n(bytes.begin(), kBimodemConfigSize, read.raw.begin());
  EXPECT_EQ(read.downloadListPath(), "C:\\BBS\\KORVANTE.DIR");
  EXPECT_EQ(read.uploadDirectory(), "C:\\FILES\\UP\\");
  EXPECT_EQ(read.rejectListPath(), "C:\\BBS\\KORVANTE.REJ");
  EXPECT_EQ(read.abortPath(), "C:\\FILES\\UP\\ABORT");
  // A field of blanks (or zeros, in a file the door never patched) is empty.
  BimodemConfig blank;
  EXPECT_EQ(blank.uploadDirectory(), "");
  std::fill_n(blank.raw.begin() + 121, 80, ' ');
  EXPECT_EQ(blank.uploadDirectory(), "");
}

TEST_F(BimodemConfigTest, ExactRecordKeepsItsLengthAndNoHomeGivesBareNames) {
  // Without VORUR the list, log and password names are written with no directory. The current
  // directory is set to the node's, where this test's BIMODEM.CFG is.
  fake->UnsetEnv("VORUR");
  fake->SetCurrentDirectory("C:\\BBS\\NODE1");
  config.bimodemSwitch = 3;
  Start();
  FileArea area;
  area.filePath = "C:\\FILES\\UP\\";
  Patch(area);
  fx::Bytes after = Cfg();
  EXPECT_EQ(after.size(), 739u);
  EXPECT_EQ(Field(after, 41), Padded("KORVANTE.DIR"));
  EXPECT_EQ(Field(after, 394), Padded("KORVANTE.REJ"));
  EXPECT_EQ(Field(after, 201), Padded("BIMODEM.LOG"));
  EXPECT_EQ(Field(after, 573), Padded("KORVANTE.PWD"));
  EXPECT_EQ(after[363], 'N');
}

TEST_F(BimodemConfigTest, SpeedCodes) {
  const uint32_t speeds[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
  // Goes three past the table on purpose: codes 0 to 9 have a speed, while 10 to 12 have none and
  // must leave the four bytes at offset 8 as they were.
  for (int code = 0; code <= 12; ++code) {
    SCOPED_TRACE(code);
    config.connectSpeed = static_cast<uint8_t>(code);
    Start();
    fx::Bytes before = Cfg();
    FileArea area;
    area.filePath = "C:\\FILES\\UP\\";
    Patch(area);
    fx::Bytes after = Cfg();
    if (code <= 9) {
      EXPECT_EQ(fx::PeekU32(after, 8), speeds[code]);
    } else {
      EXPECT_EQ(fx::PeekU32(after, 8), fx::PeekU32(before, 8));
    }
    ResetExitHandlers();
    CloseUserFile();
  }
}

TEST_F(BimodemConfigTest, LongerOldTextIsBlankedBehindTheNewOne) {
  Start();
  fx::Bytes bytes = Cfg();
  // Fills the whole upload field, 121 to 200, so that any byte the five-character path does not
  // blank would still show as a Q.
  for (size_t i = 121; i < 201; ++i) bytes[i] = 'Q';
  fx::WriteFileBytes(Host("BBS/NODE1/BIMODEM.CFG"), bytes);
  FileArea area;
  area.filePath = "C:\\U\\";
  Patch(area);
  EXPECT_EQ(Field(Cfg(), 121), Padded("C:\\U\\"));
  // The abort path is the upload directory with ABORT added, so it changes along with it.
  EXPECT_EQ(Field(Cfg(), 474), Padded("C:\\U\\ABORT"));
}

TEST_F(BimodemConfigTest, ShortFileIsAReadErrorAndStaysUnchanged) {
  // One byte less than the record, the longest file that is still too short.
  bimodem.size = 738;
  Start();
  fx::Bytes before = Cfg();
  EXPECT_EQ(ExitCodeOf([] { ReadBimodemConfig(); }), 1);
  EXPECT_NE(ScreenText().find("Error Reading BIMODEM.CFG"), std::string::npos);
  EXPECT_EQ(Cfg(), before);
}

TEST_F(BimodemConfigTest, MissingFileIsAnOpenErrorWithTheBareName) {
  writeBimodemConfig = false;
  Start();
  EXPECT_EQ(ExitCodeOf([] { ReadBimodemConfig(); }), 1);
  EXPECT_EQ(RowOf("Error opening BIMODEM.CFG"), 1);
  // The file is looked for in the node's directory, but the caller must not be shown that path.
  EXPECT_EQ(ScreenText().find("NODE1\\BIMODEM"), std::string::npos);
}

// BIMODEM.CFG failing: an open or read error is reported by the bare name and
// ends the door with 1 before anything is written; a write or close error
// ends it with the DOS error.
TEST_F(BimodemConfigTest, FileErrorsEndTheDoor) {
  // What the file holds after the failure: the old bytes, the whole new record, or new bytes up to
  // offset 100 and old ones behind.
  enum Kept { kUnchanged, kPatched, kFirst100Patched };
  struct Case {
    const char* what;
    void (*fail)(test::FileScript&);
    int exitCode;
    const char* report;
    Kept kept;
  } cases[] = {
      {"open refused",
       [](test::FileScript& s) {
         s.openFault = {dos::kAccessDenied, -1};
       },
       1, "Error opening BIMODEM.CFG", kUnchanged},
      {"read fails",
       [](test::FileScript& s) {
         s.readFault = {dos::kGeneralFailure, -1};
       },
       1, "Error Reading BIMODEM.CFG", kUnchanged},
      {"write refused",
       [](test::FileScript& s) {
         s.writeFault = {dos::kAccessDenied, -1};
       },
       5, "I/O error 5 on file BIMODEM.CFG", kUnchanged},
      // What was written stays: the record is left half patched.
      {"disk full", [](test::FileScript& s) { s.shortWrite = 100; }, 101,
       "I/O error 101 on file BIMODEM.CFG", kFirst100Patched},
      {"close fails",
       [](test::FileScript& s) {
         s.closeFault = {dos::kGeneralFailure, 1};
       },
       31, "I/O error 31 on file BIMODEM.CFG", kPatched},
  };
  FileArea area;
  area.name = "UPLOADS";
  area.filePath = "D:\\UPLOADS\\";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FileScript& script = *fake->Script("BIMODEM.CFG");
    // Clears the fault of the case before, which would otherwise still be set during Start() and
    // the first read.
    script = test::FileScript{};
    Start();
    const fx::Bytes before = Cfg();
    // Set only after the before copy is taken, so that the fault meets the door's own calls in
    // Patch().
    c.fail(script);
    EXPECT_EQ(ExitCodeOf([&] { Patch(area); }), c.exitCode);
    EXPECT_NE(fake->CallerOutput().find(c.report), std::string::npos) << fake->CallerOutput();
    const fx::Bytes after = Cfg();
    ASSERT_EQ(after.size(), before.size());
    // The upload field starts at 121, past the 100 bytes of the short write, so only a complete
    // write can have changed it.
    EXPECT_EQ(Field(after, 121) == Padded("D:\\UPLOADS\\"), c.kept == kPatched);
    if (c.kept == kFirst100Patched) {
      // The first 100 bytes take in the speed and setting at 8 to 12 and the start of the download
      // list path at 41, so they must differ.
      EXPECT_NE(fx::Bytes(after.begin(), after.begin() + 100),
                fx::Bytes(before.begin(), before.begin() + 100));
      EXPECT_EQ(fx::Bytes(after.begin() + 100, after.end()),
                fx::Bytes(before.begin() + 100, before.end()));
    }
    if (c.kept == kUnchanged) {
      EXPECT_EQ(after, before);
    }
    // The next case calls Start() again, so the handlers and the user file of this run are put
    // away first.
    ResetExitHandlers();
    CloseUserFile();
  }
}

// The caller's line names the bare file; the sysop's log the host path and
// the reason.
TEST_F(BimodemConfigTest, ErrorsAreInTheSysopsLog) {
  struct Case {
    const char* what;
    bool write;
    int32_t size;
    const char* line;
  };
  const Case cases[] = {
      {"missing", false, 0, "BIMODEM.CFG cannot be opened for reading and writing at "},
      {"short", true, 738, "BIMODEM.CFG is shorter than its 739 bytes at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBimodemConfig = c.write;
    if (c.write) bimodem.size = c.size;
    // Removes what an earlier pass or the set-up may have left, so that the missing case really
    // finds no file.
    std::filesystem::remove(Host("BBS/NODE1/BIMODEM.CFG"));
    Start();
    test::SysopLogFile log(Host("sysop.log"));
    EXPECT_EQ(ExitCodeOf([] { ReadBimodemConfig(); }), 1);
    const std::vector<std::string> lines = log.Failures();
    ASSERT_EQ(lines.size(), 1u) << log.Text();
    EXPECT_NE(lines[0].find(c.line + Host("BBS/NODE1/BIMODEM.CFG")), std::string::npos) << lines[0];
    // Host("") is the root of the host paths; no part of the screen may show it to the caller.
    EXPECT_EQ(ScreenText().find(Host("")), std::string::npos) << ScreenText();
    EXPECT_EQ(EndReason(), c.write ? "Error Reading BIMODEM.CFG" : "Error opening BIMODEM.CFG");
  }
}

TEST_F(BimodemConfigTest, ErrorReportsRunTheExitHandlers) {
  Start();
  int ran = 0;
  // Counts its calls: an error report has to end the door through the exit handlers, and run them
  // exactly once.
  InstallExitHandler([&ran] { ++ran; });
  EXPECT_EQ(ExitCodeOf([] { ReportCloseError("KORVANTE.LOG"); }), 1);
  EXPECT_EQ(ran, 1);
  EXPECT_NE(ScreenText().find("Error closing KORVANTE.LOG"), std::string::npos);
}

}  // namespace
}  // namespace korvante::transfer_test
