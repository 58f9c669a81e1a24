// The fake platform the other tests stand on: its clock, keys and files.
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "tests/support/temp_dir.h"

namespace korvante {
namespace {

using test::TempDir;

// Drives a FakePlatform whose C: drive is a fresh temporary directory, and checks that its clock,
// keys, files, environment and child programs answer the way DOS code expects. The clock moves by
// the Idle and Advance calls, and keys scheduled by tick arrive as it moves. Calls that would end
// the process throw ProgramExit, so a test can catch the end and go on. Exit handlers and the
// installed platform are shared by the whole process, which is why the fixture resets both around
// each test.
class FakePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetExitHandlers();
    InstallPlatform(&fake);
  }
  // Handlers that a test installs may capture its locals by reference, so they must not outlive
  // it. The platform pointer is cleared before the fixture destroys fake.
  void TearDown() override {
    ResetExitHandlers();
    InstallPlatform(nullptr);
  }
  // Must stay declared before fake, whose initializer calls dir.path(). Members are destroyed in
  // reverse order, so the directory also outlives the platform.
  TempDir dir;
  FakePlatform fake{dir.path()};
};

TEST_F(FakePlatformTest, ClockTicksAndTimeOfDay) {
  fake.SetClock(DosDate{1993, 5, 17}, DosTime{10, 30, 15, 50});
  DosTime t = fake.TimeOfDay();
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.minute, 30);
  EXPECT_EQ(t.second, 15);
  EXPECT_EQ(t.hundredths, 50);
  const double seconds = 10 * 3600 + 30 * 60 + 15.5;
  // The timer counts ticks since midnight: 37815.5 seconds here, times the tick rate, rounded down
  // to a whole tick.
  EXPECT_EQ(fake.ReadTimer().ticks, static_cast<uint32_t>(std::floor(seconds * kTicksPerSecond)));
  const uint32_t before = fake.ReadTimer().ticks;
  fake.Idle(9);
  EXPECT_EQ(fake.ReadTimer().ticks, before + 9);
  // Zero and negative waits count as one tick each, so 9 + 1 + 1 gives the 11 checked below, and a
  // loop of empty waits still moves the clock.
  fake.Idle(0);
  fake.Idle(-5);
  EXPECT_EQ(fake.ReadTimer().ticks, before + 11) << "every idle moves at least one tick";
  EXPECT_EQ(fake.idleTicks(), 11u);
  EXPECT_EQ(fake.TickByte(), static_cast<uint8_t>((before + 11) & 0xFF));
  for (int i = 0; i < 1000; ++i) fake.Idle(1);
  EXPECT_EQ(fake.ReadTimer().ticks, before + 1011) << "no drift from rounding";
  fake.AdvanceSeconds(60);
  EXPECT_EQ(fake.TimeOfDay().minute, 32);  // 15.5 s + 1011 ticks (55.5 s) + 60 s
  EXPECT_EQ(fake.Date().day, 17);
}

TEST_F(FakePlatformTest, MidnightFlagIsTakenByWhoeverReadsFirst) {
  fake.SetClock(DosDate{1992, 2, 28}, DosTime{23, 59, 59, 0});
  // Two seconds after 23:59:59 is 00:00:01, about 18 ticks into the new day, hence the loose bound
  // of 40 below.
  fake.AdvanceSeconds(2);
  // The door reads the timer first: DOS never sees the flag, the date stays.
  TimerReading r = fake.ReadTimer();
  EXPECT_TRUE(r.midnight);
  EXPECT_LT(r.ticks, 40u);
  EXPECT_FALSE(fake.ReadTimer().midnight);
  EXPECT_EQ(fake.Date().day, 28);
  fake.SetDate(DosDate{1992, 2, 29});
  // The list holds dates set through SetDate only; the SetClock above set a date too and left no
  // entry.
  ASSERT_EQ(fake.datesSet.size(), 1u);
  EXPECT_EQ(fake.Date().day, 29);
  // DOS itself moves the date when it reads the flag first.
  fake.SetClock(DosDate{1999, 12, 31}, DosTime{23, 59, 59, 99});
  // One tick is about 55 ms, enough to carry 23:59:59.99 over midnight. Date() then takes the flag
  // and rolls day, month and year, so the ReadTimer after it finds no flag.
  fake.AdvanceTicks(1);
  DosDate d = fake.Date();
  EXPECT_EQ(d.year, 2000);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);
  EXPECT_FALSE(fake.ReadTimer().midnight);
  fake.RaiseMidnightFlag();
  EXPECT_TRUE(fake.ReadTimer().midnight);
}

TEST_F(FakePlatformTest, TypedKeysGoThroughTheDecoder) {
  // CR LF becomes one Enter and ESC [ A the up arrow, scan 0x48. The final ESC has nothing after
  // it, so it comes out as the Escape key, 27.
  fake.Type("a\r\n\x1b[A\x1b");
  std::vector<std::pair<int, int>> got;
  while (fake.KeyAvailable()) {
    KeyPress k = fake.ReadKey();
    got.emplace_back(k.ch, k.scan);
  }
  const std::vector<std::pair<int, int>> want = {{'a', 0}, {13, 0}, {0, 0x48}, {27, 0}};
  EXPECT_EQ(got, want);
  fake.PushKey(KeyPress{0, 0x3B});
  EXPECT_EQ(fake.ReadKey().scan, 0x3B);
}

TEST_F(FakePlatformTest, KeysTypedLaterArriveAfterIdling) {
  fake.TypeAfterTicks(5, "x");
  // Scheduled second but due first: keys arrive by tick, not by the order of these calls.
  fake.TypeAfterTicks(2, "y");
  EXPECT_FALSE(fake.KeyAvailable());
  fake.Idle(1);
  EXPECT_FALSE(fake.KeyAvailable());
  fake.Idle(1);
  ASSERT_TRUE(fake.KeyAvailable());
  EXPECT_EQ(fake.ReadKey().ch, 'y');
  // y was due at tick 2, so this read idles the 3 ticks left until x, which makes the total of 5
  // below.
  EXPECT_EQ(fake.ReadKey().ch, 'x') << "ReadKey idles until it comes";
  EXPECT_EQ(fake.idleTicks(), 5u);
}

// The platform only notes a dropped line; ending the door is the waits'
// business, so a pause or a retry (Idle) never ends it.
TEST_F(FakePlatformTest, HangUpIsNotedOnceTheKeysRunOutAndNeverEndsAnIdle) {
  int handlers = 0;
  InstallExitHandler([&] { ++handlers; });
  fake.HangUpWhenKeysRunOut(true);
  fake.Type("k");
  fake.Idle(1);
  EXPECT_FALSE(fake.CarrierLost()) << "a key is still there";
  EXPECT_EQ(fake.ReadKey().ch, 'k');
  // The loss shows as soon as the last key is taken, with no idle in between.
  EXPECT_TRUE(fake.CarrierLost());
  fake.Idle(1);
  fake.Idle(33);
  EXPECT_EQ(handlers, 0);
  // The end goes through the exit path and not just a bare throw: the handler count rises to 1.
  EXPECT_THROW(fake.ReadKey(), ProgramExit) << "no key can come any more";
  EXPECT_EQ(handlers, 1);
}

TEST_F(FakePlatformTest, HangUpNowKeepsTheKeysAlreadyTyped) {
  fake.Type("ab");
  fake.HangUp();
  // Unlike HangUpWhenKeysRunOut, the loss shows at once, while both keys are still waiting to be
  // read.
  EXPECT_TRUE(fake.CarrierLost());
  EXPECT_EQ(fake.ReadKey().ch, 'a');
  EXPECT_EQ(fake.ReadKey().ch, 'b');
  EXPECT_THROW(fake.ReadKey(), ProgramExit);
}

TEST_F(FakePlatformTest, ReadKeyWithNothingToComeEndsInsteadOfHanging) {
  EXPECT_THROW(fake.ReadKey(), ProgramExit);
}

TEST_F(FakePlatformTest, FilesThroughTheDosNamespace) {
  dir.MakeDir("Bbs");
  dir.Write("Bbs/User.Sl2", "abc");
  std::unique_ptr<File> f;
  ASSERT_EQ(fake.Open("C:\\BBS\\USER.SL2", OpenMode::kReadWrite, &f), 0);
  uint32_t size = 0;
  // Case does not matter, and a path without a drive letter uses the current drive. Error 2 means
  // file not found, 3 path not found.
  EXPECT_EQ(fake.FindFile("\\bbs\\user.sl2", &size), 0);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(fake.FindFile("C:\\BBS", &size), 2) << "directories are not found";
  EXPECT_EQ(fake.FindFile("C:\\NODIR\\X", &size), 3);
  EXPECT_EQ(fake.Open("C:\\NODIR\\X", OpenMode::kCreate, &f), 3);
  EXPECT_EQ(fake.Open("C:\\BBS\\NOFILE", OpenMode::kReadWrite, &f), 2);
  // The host path carries the spelling found on disk, not the one asked for; forward slashes work
  // as well.
  EXPECT_EQ(fake.HostPath("c:/bbs/user.sl2"), dir / "Bbs/User.Sl2");
  fake.SetCurrentDirectory("C:\\BBS");
  EXPECT_EQ(fake.CurrentDirectory(), "C:\\BBS");
  // Drives count from 1 for A:, so C: is 3.
  EXPECT_EQ(fake.CurrentDrive(), 3);
  ASSERT_EQ(fake.Open("NEW.LOG", OpenMode::kCreate, &f), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "Bbs/NEW.LOG"));
  EXPECT_EQ(fake.Remove("new.log"), 0);
  EXPECT_EQ(fake.Remove("new.log"), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "Bbs/NEW.LOG"));
  TempDir other;
  fake.MapDrive('E', other.path());
  other.Write("X.TXT", "");
  EXPECT_EQ(fake.FindFile("E:\\x.txt", &size), 0);
  // A drive that is not mapped gives path not found, the same as a missing directory.
  EXPECT_EQ(fake.FindFile("F:\\x.txt", &size), 3);
}

TEST_F(FakePlatformTest, EnvironmentArgumentsVersion) {
  EXPECT_FALSE(fake.GetEnv("VORUR"));
  fake.SetEnv("VORUR", "C:\\BBS");
  EXPECT_EQ(fake.GetEnv("VORUR").value_or(""), "C:\\BBS");
  fake.UnsetEnv("VORUR");
  EXPECT_FALSE(fake.GetEnv("VORUR"));
  fake.SetArguments({"/CD"});
  EXPECT_EQ(fake.Argument(1), "/CD");
  // Arguments count from 1 and leave out the program name; index 0 and indexes past the end give
  // an empty string.
  EXPECT_EQ(fake.Argument(2), "");
  EXPECT_EQ(fake.Argument(0), "");
  EXPECT_EQ(fake.Version().major, 5);
  fake.SetVersion(DosVersion{3, 20});
  EXPECT_EQ(fake.Version().minor, 20);
  fake.SetProgramPath("C:\\DOORS\\KORVANTE.EXE");
  EXPECT_EQ(fake.ProgramPath(), "C:\\DOORS\\KORVANTE.EXE");
}

TEST_F(FakePlatformTest, MultitaskerVectorsAndResidentBlock) {
  EXPECT_EQ(fake.DoubleDosQuery(), 0);
  EXPECT_EQ(fake.DesqviewQuery(), 0xFF);
  fake.DoubleDosCall(0xEA, 2);
  fake.DoubleDosCall(0xEE, 1);
  fake.DesqviewPause();
  // DoubleDosQuery logs E4 and DesqviewQuery logs nothing. The EE entry carries its argument, the
  // EA entry does not.
  EXPECT_EQ(fake.multitaskerCalls, (std::vector<std::string>{"E4", "EA", "EE01", "INT15"}));
  fake.SetVector(0x10, 0xC0001234);
  EXPECT_EQ(fake.GetVector(0x10), 0xC0001234u);
  EXPECT_EQ(fake.GetVector(0x16), 0u);
  size_t length = 99;
  // With no block the length is still written, so the 99 put there before must become 0.
  EXPECT_EQ(fake.ResidentBlock(&length), nullptr);
  EXPECT_EQ(length, 0u);
  fake.residentBlock = std::vector<uint8_t>(120, 0);
  uint8_t* block = fake.ResidentBlock(&length);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, 120u);
  block[10] = 1;
  EXPECT_EQ((*fake.residentBlock)[10], 1) << "written in place";
}

TEST_F(FakePlatformTest, CallerOutputPlainUntilAnsiIsSet) {
  Screen& s = fake.screen();
  s.WriteCharAttr('H', 0x1F);
  s.SetCursor(1, 2);
  fake.Flush();
  // Without ANSI neither the colour nor the cursor move reaches the caller, only the character.
  EXPECT_EQ(fake.CallerOutput(), "H");
  fake.ClearCallerOutput();
  fake.SetCallerAnsi(true);
  s.WriteCharAttr('i', 0x1F);
  s.SetCursor(1, 3);
  fake.Flush();
  // Attribute 0x1F splits into background 1, blue (44), and foreground 15, bright white (1;37).
  // The H already sent is not repeated.
  EXPECT_EQ(fake.CallerOutput(), "\x1b[1;2H\x1b[0;1;37;44mi");
}

TEST_F(FakePlatformTest, ProgramsAndExecution) {
  dir.MakeDir("bin");
  dir.MakeDir("work");
  dir.Write("bin/Bimodem.Com", "");
  fake.SetCurrentDirectory("C:\\WORK");
  EXPECT_EQ(fake.FindProgram("BIMODEM.COM"), "");
  // The missing directory C:\NONE is passed over, and the result uses the spelling on disk.
  fake.SetEnv("PATH", "C:\\NONE;C:\\BIN");
  EXPECT_EQ(fake.FindProgram("BIMODEM.COM"), "C:\\bin\\Bimodem.Com");
  dir.Write("work/BIMODEM.COM", "");
  EXPECT_EQ(fake.FindProgram("bimodem.com"), "C:\\work\\BIMODEM.COM") << "current directory first";

  ExecResult r = fake.Execute("C:\\WORK\\BIMODEM.COM", {"/E0", "/T", "29"});
  EXPECT_EQ(r.dosError, 2) << "no child configured";
  fake.onExecute = [](const std::string&, const std::string&) { return ExecResult{0, 3}; };
  r = fake.Execute("C:\\WORK\\BIMODEM.COM", {"/E0"});
  EXPECT_EQ(r.dosError, 0);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(fake.executed.back(), "C:\\WORK\\BIMODEM.COM| /E0");
  EXPECT_EQ(fake.executedArgs.back(), (std::vector<std::string>{"/E0"}));
  // An empty program name fails with 2 even though onExecute is set and would have returned 0.
  EXPECT_EQ(fake.Execute("", {"x"}).dosError, 2);
}

TEST_F(FakePlatformTest, ExitThrowsTheCode) {
  try {
    fake.Exit(2);
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 2);
    return;
  }
  FAIL();
}

}  // namespace
}  // namespace korvante
