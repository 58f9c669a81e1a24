// The report after a transfer, the description prompt and the new directory
// entries of completed uploads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bbsdata/directory.h"
#include "transfer/results.h"
#include "transfer/upload_area.h"
#include "transfer_world.h"

namespace korvante::transfer_test {
namespace {

// Runs the door's handling of a finished transfer end to end and checks what it leaves on the
// screen, in the area's directory file and in the caller's user record. A test sets config and
// areas first, since StartWithArea writes them to disk and loads them; it then writes result
// records, queues the keys the caller will press and calls ProcessTransferResults. Uploads and
// StoredUser read the outcome back from the files, not from the door's memory. UploadBlocks and
// CommaText are also called directly. Record direction 'S' is a download and 'R' an upload.
class ResultsTest : public TransferWorld {
 protected:
  // OLD.ZIP is the one entry listed beforehand, so a test that adds one upload finds two entries
  // and a refused one leaves one. The base SetUp replaces config with a fresh layout, so the user
  // number has to be set after it.
  void SetUp() override {
    TransferWorld::SetUp();
    Area& up = AddArea("UPLOADS");
    up.entries.push_back(fx::EntryLayout{"OLD.ZIP", "Already here", 16, 2, {92, 1, 1}});
    config.currentUserNumber = 1;
  }
  // Start-up, then UPLOADS as the chosen upload area.
  void StartWithArea() {
    Start();
    // Delayed by a tick so that the keys arrive at the prompt; queued at once, the area listing's
    // abort check would take them.
    fake->TypeAfterTicks(1, "UPLOADS\r");
    ASSERT_EQ(ChooseUploadArea(CurrentRun().caller), "UPLOADS");
    // The tests check fixed rows and an empty caller output, so the area list and its prompt must
    // be gone before the report starts at row 1.
    ClearWindow();
    fake->ClearCallerOutput();
  }
  std::vector<FileEntry> Uploads() { return Entries("UPLOADS"); }
  // Returns a copy, so a caller may pass the temporary vector from Uploads() and keep the result.
  static std::optional<FileEntry> Entry(const std::vector<FileEntry>& entries,
                                        const std::string& name) {
    for (const FileEntry& e : entries) {
      if (e.fileName() == name) return e;
    }
    return std::nullopt;
  }
};

TEST_F(ResultsTest, DownloadsAndAnUploadWithoutDescription) {
  StartWithArea();
  WriteResults({Record('S', ' ', 1000, "C:\\FILES\\GAMES\\ONE.ZIP"),
                Record('S', ' ', 2000, "C:\\FILES\\GAMES\\TWO.ZIP"),
                Record('R', ' ', 5000, "C:\\FILES\\UPLOADS\\NEW.ZIP")});
  // The first Enter ends the description, the second answers the closing Press [ENTER] prompt.
  fake->Type("A brand new file\r\r");
  ProcessTransferResults(CurrentRun().caller);
  EXPECT_EQ(Row(1), "ONE.ZIP downloaded successfully..");
  EXPECT_EQ(Row(2), "TWO.ZIP downloaded successfully..");
  EXPECT_EQ(Row(3), "NEW.ZIP uploaded successfully...");
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "Enter Description for NEW.ZIP:");
  EXPECT_EQ(Row(6), "> A brand new file");
  EXPECT_EQ(Row(7), "");
  EXPECT_EQ(Row(8), "");
  EXPECT_EQ(CountOf(ScreenText(), "Enter Description"), 1);
  EXPECT_NE(Row(9).find("Press [ENTER]:"), std::string::npos);

  std::vector<FileEntry> entries = Uploads();
  ASSERT_EQ(entries.size(), 2u);
  std::optional<FileEntry> added = Entry(entries, "NEW.ZIP");
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->description(), "A brand new file");
  EXPECT_EQ(added->sizeBlocks(), 39);  // 5000 / 128
  EXPECT_EQ(added->uploader(), 1);
  // The processing date, not the transfer's.
  EXPECT_EQ(added->dateAdded(), (PackedDate{92, 3, 7}));
  // Zero because config sets no digest text and the name field has no comma text.
  EXPECT_EQ(added->textDigest(), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(added->downloads(), 0);
  // Credited before anything is shown.
  EXPECT_EQ(StoredUser().downloadCount(), 2);
  EXPECT_EQ(StoredUser().uploadCount(), 1);
}

TEST_F(ResultsTest, TitleColourForDownloadsAlertForUploads) {
  config.titleColor = 14;
  config.alertColor = 12;
  config.normalColor = 7;
  StartWithArea();
  WriteResults({Record('S', ' ', 1000, "ONE.ZIP"), Record('R', 'A', 1, "TWO.ZIP")});
  fake->Type("\r");
  ProcessTransferResults(CurrentRun().caller);
  // The low four bits of an attribute are the foreground. Column 1 starts the file name and column
  // 9 the word "downloaded", so only the name of a download takes the title colour.
  EXPECT_EQ(fake->screen().At(1, 1).attr & 0x0F, 14);
  EXPECT_EQ(fake->screen().At(1, 9).attr & 0x0F, 7);
  EXPECT_EQ(fake->screen().At(2, 1).attr & 0x0F, 12);
}

TEST_F(ResultsTest, RecordDescriptionIsTakenWithoutAsking) {
  StartWithArea();
  // 45 characters long: the cut at 40 falls between the two blanks, so the stored text ends in one
  // blank and "tail" is lost.
  const std::string description = "Forty characters of text, then more....  tail";
  WriteResults({Record('R', ' ', 100, "DESC.ZIP", description)});
  fake->Type("\r");
  ProcessTransferResults(CurrentRun().caller);
  EXPECT_EQ(CountOf(ScreenText(), "Enter Description"), 0);
  std::optional<FileEntry> added = Entry(Uploads(), "DESC.ZIP");
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->description(), description.substr(0, 40));
}

TEST_F(ResultsTest, DescriptionFieldKeepsItsTrailingBlanks) {
  StartWithArea();
  WriteResults({Record('R', ' ', 100, "SHORT.ZIP", "Short")});
  fake->Type("\r");
  ProcessTransferResults(CurrentRun().caller);
  std::optional<FileEntry> added = Entry(Uploads(), "SHORT.ZIP");
  ASSERT_TRUE(added.has_value());
  // The blank-padded record field is cut at 40, giving 5 letters and 35 blanks; a typed
  // description is stored without such padding.
  EXPECT_EQ(added->description(), "Short" + std::string(35, ' '));
}

TEST_F(ResultsTest, AbortedDuplicateAndAlreadyListed) {
  StartWithArea();
  // Status 'A' is an aborted upload, 'D' a duplicate and a blank a completed one. OLD.ZIP
  // completes but its name is already listed, so the success line is followed by an error and the
  // old entry stays as it was.
  WriteResults({Record('R', 'A', 100, "HALF.ZIP"), Record('R', 'D', 100, "THERE.ZIP"),
                Record('R', ' ', 100, "OLD.ZIP", "Same name as a listed file")});
  fake->Type("\r");
  ProcessTransferResults(CurrentRun().caller);
  EXPECT_EQ(Row(1), "HALF.ZIP was aborted during transfer...");
  EXPECT_EQ(Row(2), "THERE.ZIP already exists...");
  EXPECT_EQ(Row(3), "OLD.ZIP uploaded successfully...");
  EXPECT_EQ(Row(4), "Error adding file...");
  EXPECT_EQ(Row(5), "");
  std::vector<FileEntry> entries = Uploads();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].description(), "Already here");
}

TEST_F(ResultsTest, UploadBlocks) {
  struct Case {
    int32_t size, blocks;
  } cases[] = {{0, 8}, {1023, 8}, {1151, 8}, {1152, 9}, {128000, 1000}, {-1, 8}, {INT32_MIN, 8}};
  for (const Case& c : cases) EXPECT_EQ(UploadBlocks(c.size), c.blocks) << c.size;

  StartWithArea();
  WriteResults({Record('R', ' ', 1151, "A.ZIP", "x"), Record('R', ' ', 1152, "B.ZIP", "x"),
                Record('R', ' ', -700, "C.ZIP", "x")});
  fake->Type("\r");
  ProcessTransferResults(CurrentRun().caller);
  std::vector<FileEntry> entries = Uploads();
  ASSERT_TRUE(Entry(entries, "A.ZIP").has_value());
  ASSERT_TRUE(Entry(entries, "B.ZIP").has_value());
  ASSERT_TRUE(Entry(entries, "C.ZIP").has_value());
  EXPECT_EQ(Entry(entries, "A.ZIP")->sizeBlocks(), 8);
  EXPECT_EQ(Entry(entries, "B.ZIP")->sizeBlocks(), 9);
  EXPECT_EQ(Entry(entries, "C.ZIP")->sizeBlocks(), 8);
}

TEST_F(ResultsTest, TextDigest) {
  struct Case {
    std::string digestText;
    std::string name;
    std::string digestOf;  // empty: three zero bytes
  } cases[] = {
      {"", "C:\\UP\\PLAIN.ZIP", ""},
      {"", "C:\\UP\\COMMA.ZIP,  games for dos ", "GAMES FOR DOS"},
      {"SYSOP", "C:\\UP\\SET.ZIP,ignored", "SYSOP"},
      {"SYSOP", "C:\\UP\\SET2.ZIP", "SYSOP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A configured text wins over the text after the comma in the name field; with neither, the
    // digest stays zero.
    config.uploadDigestText = c.digestText;
    StartWithArea();
    WriteResults({Record('R', ' ', 100, c.name, "described")});
    fake->Type("\r");
    ProcessTransferResults(CurrentRun().caller);
    // The entry is listed under the short name, without path or comma text, so "C:\UP\COMMA.ZIP,
    // games for dos " is looked up as COMMA.ZIP.
    TransferResult r = ResultFrom(Record('R', ' ', 100, c.name));
    std::optional<FileEntry> added = Entry(Uploads(), ShortFileName(r));
    ASSERT_TRUE(added.has_value());
    std::array<uint8_t, 3> expected{0, 0, 0};
    if (!c.digestOf.empty()) expected = DigestText(c.digestOf);
    EXPECT_EQ(added->textDigest(), expected);
    // Each round runs the start-up again, which installs an exit handler and opens the user file,
    // so both are given up first.
    ResetExitHandlers();
    CloseUserFile();
  }
}

TEST_F(ResultsTest, CommaText) {
  auto comma = [](const std::string& name) {
    return CommaText(ResultFrom(Record('R', ' ', 1, name)));
  };
  EXPECT_EQ(comma("C:\\A.ZIP"), "");
  EXPECT_EQ(comma("C:\\A.ZIP,  lower text  "), "LOWER TEXT");
  EXPECT_EQ(comma("A.ZIP,first,second"), "FIRST,SECOND");
  // The name field holds 79 characters and this name needs 56, so the cut to 40 is CommaText's
  // own.
  EXPECT_EQ(comma("A.ZIP," + std::string(50, 'x')), std::string(40, 'X'));
  EXPECT_EQ(comma("A.ZIP,\x1b[31mred"), "[31MRED");
}

TEST_F(ResultsTest, DownloadsNeverChangeTheDirectory) {
  StartWithArea();
  // Compares the whole file, so a change to its header would show as well as one to an entry.
  fx::Bytes before = fx::ReadFileBytes(Host("BBS/DATA/UPLOADS.SL2"));
  WriteResults({Record('S', ' ', 100, "C:\\FILES\\UPLOADS\\OLD.ZIP")});
  fake->Type("\r");
  ProcessTransferResults(CurrentRun().caller);
  EXPECT_EQ(fx::ReadFileBytes(Host("BBS/DATA/UPLOADS.SL2")), before);
}

TEST_F(ResultsTest, MissingDirectoryFileIsReportedAndSkipped) {
  // Must come before StartWithArea, which writes the files. The area can still be chosen; only
  // opening its directory fails, and the next record is still reported.
  areas[0].writeDirectoryFile = false;
  StartWithArea();
  WriteResults({Record('R', ' ', 100, "A.ZIP", "x"), Record('S', ' ', 100, "B.ZIP")});
  fake->Type("\r");
  ProcessTransferResults(CurrentRun().caller);
  EXPECT_EQ(Row(2), "Error opening UPLOADS");
  EXPECT_EQ(Row(3), "B.ZIP downloaded successfully..");
}

TEST_F(ResultsTest, NoResultFileShowsNothing) {
  StartWithArea();
  // No key is queued, since without a result file there is no closing prompt to answer.
  ProcessTransferResults(CurrentRun().caller);
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(Row(row), "") << row;
  EXPECT_EQ(fake->CallerOutput(), "");
}

TEST_F(ResultsTest, AnsiInputBar) {
  config.ansiGraphics = 1;
  config.barForeground = 15;
  config.barBackground = 4;
  StartWithArea();
  WriteResults({Record('R', ' ', 100, "BAR.ZIP")});
  fake->Type("typed\r\r");
  ProcessTransferResults(CurrentRun().caller);
  int row = RowOf("Enter Description for BAR.ZIP:") + 1;
  // RowOf gives 0 when the text is not found, which would make row 1.
  ASSERT_GT(row, 1);
  // The bar: 42 cells in the bar colour, the input from its second column.
  EXPECT_EQ(fake->screen().At(row, 1).attr, 15 + 16 * 4);
  EXPECT_EQ(fake->screen().At(row, 42).attr, 15 + 16 * 4);
  EXPECT_EQ(fake->screen().RowText(row).substr(1, 5), "typed");
  // The colour-reset character lands just right of the bar.
  EXPECT_EQ(fake->screen().At(row, 43).attr, 0);
  EXPECT_EQ(Entry(Uploads(), "BAR.ZIP")->description(), "typed");
}

TEST_F(ResultsTest, RemoteTextNeverReachesTheScreenWithControlCharacters) {
  StartWithArea();
  WriteResults({Record('R', ' ', 100, "C:\\UP\\BAD\x1b[2J.ZIP", "Evil\x1b[31m text\r\nsplit")});
  fake->Type("\r");
  ProcessTransferResults(CurrentRun().caller);
  // Holds only because ANSI is off here, so the door sends no escape sequences of its own.
  EXPECT_EQ(fake->CallerOutput().find('\x1b'), std::string::npos);
  EXPECT_EQ(Row(1), "BAD[2J.ZIP uploaded successfully...");
  std::optional<FileEntry> added = Entry(Uploads(), "BAD[2J.ZIP");
  ASSERT_TRUE(added.has_value());
  // In a description each control character becomes a blank, so CR LF leaves two, while in a file
  // name it is dropped.
  EXPECT_EQ(added->description(), "Evil [31m text  split" + std::string(19, ' '));
}

TEST_F(ResultsTest, UploadWithNoUsableNameIsNotListed) {
  StartWithArea();
  // The first name ends in its directory and the second is only dots, so neither gives a name to
  // list or to ask a description for.
  WriteResults({Record('R', ' ', 100, "C:\\UPLOADS\\"), Record('R', ' ', 100, "..")});
  fake->Type("\r");
  ProcessTransferResults(CurrentRun().caller);
  EXPECT_EQ(CountOf(ScreenText(), "Enter Description"), 0);
  EXPECT_EQ(CountOf(ScreenText(), "Error adding file..."), 2);
  EXPECT_EQ(Uploads().size(), 1u);
  // The transfer itself still counts.
  EXPECT_EQ(StoredUser().uploadCount(), 2);
}

TEST_F(ResultsTest, UnknownStatusOrDirectionEndsItsLine) {
  StartWithArea();
  // 'Q' is no known status and 'X' no known direction: each line stops after the name, and the
  // next record still starts on a row of its own.
  WriteResults({Record('R', 'Q', 100, "ODD.ZIP"), Record('X', ' ', 100, "WAY.ZIP"),
                Record('S', ' ', 100, "NEXT.ZIP")});
  fake->Type("\r");
  ProcessTransferResults(CurrentRun().caller);
  EXPECT_EQ(Row(1), "ODD.ZIP");
  EXPECT_EQ(Row(2), "WAY.ZIP");
  EXPECT_EQ(Row(3), "NEXT.ZIP downloaded successfully..");
}

}  // namespace
}  // namespace korvante::transfer_test
