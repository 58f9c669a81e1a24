// korvante-demo-bbs: writes a small but complete BBS under a host directory,
// so that the door can be tried (and tested end to end) without a BBS:
//
//   DIR/node1/     the node's home (VORUR): CONFIG.SL2, BIMODEM.CFG
//   DIR/data/      NODES.SL2, USER.SL2, FILEDIR.SL2, one NAME.SL2 per area
//   DIR/files/...  the files of the areas on the main drive
//   DIR/ddrive/... drive D:, holding the areas on a second drive
//   DIR/text/      display text files
//
// The main drive letter (E: unless --drive says otherwise) is mapped to DIR
// and D: to DIR/ddrive, which keeps the stored DOS paths within their short
// fields wherever DIR lies. The settings a door run needs are printed as
// NAME=value lines and kept in NODE_DIR/door.env (and, unless --node-only, in
// DIR/door.env); the suggested argument is in door.args beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante::demo {
namespace {

using fixture::Bytes;
using fixture::Date3;

// Turns the command line into a demo BBS on disk. ParseOptions fills an Options value and rejects
// bad input before the disk is touched; Run then resolves the output directory, writes the node's
// two configuration files and, unless only a node is wanted, the user, node and area files.
// WriteArea builds each area's sample files and index and collects the record that Run stores in
// FILEDIR.SL2, so that file has to come after the areas. Steps report their own errors and return
// false, on which Run stops with 1 and leaves what was already written.
struct Options {
  std::string out;
  char drive = 'E';
  int node = 1;
  int nodeCount = 1;
  int used = 0;               // minutes since logon
  int minutesLeft = INT_MIN;  // when given, decides timeLimit
  int timeLimit = 60;
  int userNumber = 1;
  int pageLength = -1;  // -1: keep the user's own
  int ratio = -1;
  // INT_MIN stands for not given here, because -1 is a level ParseOptions accepts.
  int level = INT_MIN, fileLevel = INT_MIN;
  // Wider than the 32 bits stored, so that -1 can mean not given while FFFFFFFF remains a usable
  // value.
  long long flags = -1;
  long long uploadKb = -1, downloadKb = -1;
  std::string userName;
  int ansi = 1;
  int inactivity = 5;
  int speed = 7;
  int delayMethod = 0;
  int waitSeconds = 60;
  int bimodemSetting = 0, bimodemSwitch = 0;
  int configVersion = 200;
  int configSize = 6858;
  int generalFiles = 120;
  Date3 lastCall{92, 3, 5};
  std::string digestText;
  std::string bimodem;  // a program to install as BIMODEM.COM
  bool nodeOnly = false;
};

constexpr ProgramText kDemoText = {
    "korvante-demo-bbs", "korvante-demo-bbs --out DIR [options]",
    "  --drive L            drive letter mapped to DIR (default E)\n"
    "  --node N             node number (default 1); the node directory is DIR/nodeN\n"
    "  --node-count N       nodes of the BBS (default 1; more turns on region locks)\n"
    "  --node-only          write only the node directory (another node of a demo BBS)\n"
    "  --used N             minutes the caller has been on already (default 0)\n"
    "  --minutes-left N     set the time limit so that N minutes are left\n"
    "  --time-limit N       session time limit in minutes (default 60)\n"
    "  --inactivity N       inactivity limit in minutes, 0 = none (default 5)\n"
    "  --ansi 0|1           the caller's terminal takes ANSI codes (default 1)\n"
    "  --speed CODE         connection speed code 0-9 (default 7 = 9600)\n"
    "  --delay-method N     clock used for waits, 0-2 (default 0)\n"
    "  --last-call YYYY-MM-DD  the caller's previous call (default 1992-03-05)\n"
    "  --user-number N      the caller's USER.SL2 record (1-4, default 1)\n"
    "  --user-name TEXT, --page-length N, --ratio N, --level N, --file-level N,\n"
    "  --flags HEX, --upload-kb N, --download-kb N   change the caller's record\n"
    "  --digest-text TEXT   text whose digest is stored with uploads\n"
    "  --wait-seconds N     Bimodem's wait for the remote side (default 60)\n"
    "  --bimodem-setting N, --bimodem-switch 0|1   CONFIG.SL2 bytes for BIMODEM.CFG\n"
    "  --config-version N, --config-size N   make a CONFIG.SL2 of another layout\n"
    "  --general-files N    entries in the GENERAL area (default 120)\n"
    "  --bimodem PATH       copy this program into the node directory as BIMODEM.COM\n"};

// The true marks options that take a value. A name added here also needs a branch in ParseOptions:
// its chain has no final else, so an unhandled option would be accepted without effect.
const std::vector<LongOption> kDemoOptions = {
    {"--node-only"},
    {"--out", true},
    {"--drive", true},
    {"--node", true},
    {"--node-count", true},
    {"--used", true},
    {"--minutes-left", true},
    {"--time-limit", true},
    {"--inactivity", true},
    {"--ansi", true},
    {"--speed", true},
    {"--delay-method", true},
    {"--user-number", true},
    {"--page-length", true},
    {"--ratio", true},
    {"--level", true},
    {"--file-level", true},
    {"--flags", true},
    {"--upload-kb", true},
    {"--download-kb", true},
    {"--user-name", true},
    {"--digest-text", true},
    {"--wait-seconds", true},
    {"--bimodem-setting", true},
    {"--bimodem-switch", true},
    {"--config-version", true},
    {"--config-size", true},
    {"--general-files", true},
    {"--last-call", true},
    {"--bimodem", true},
};

// Accepts the text only when the whole of it is a number, so "12x", an empty string and a value
// too big for long long all fail; *out is then left as it was.
bool ParseInt(const char* text, long long* out, int base = 10) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an old value would
  // make a good number look bad.
  errno = 0;
  long long v = std::strtoll(text, &end, base);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

bool ParseDate(const char* text, Date3* out) {
  int y, m, d;
  char tail;
  // The %c is there to catch trailing text: sscanf returns 3 only when nothing follows the day, so
  // 1992-03-05x gives 4 and is refused.
  if (text == nullptr || std::sscanf(text, "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return false;
  if (y < 1900 || y > 2099 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  *out = {static_cast<uint8_t>(y % 100), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
  return true;
}

// -1 when the options are good; else the exit code, the answer (--help,
// --version) or the usage line printed. Nothing is written before.
int ParseOptions(int argc, char** argv, Options* o) {
  ParsedArguments line;
  if (int code = ParseArguments(argc, argv, kDemoText, kDemoOptions, &line); code >= 0) return code;
  if (!line.operands.empty()) return UsageError(kDemoText, "unexpected " + line.operands.front());
  for (const ParsedArguments::Given& given : line.options) {
    const std::string_view name = given.name;
    const char* value = given.value.c_str();
    if (name == "--node-only") {
      o->nodeOnly = true;
      continue;
    }
    long long n = 0;
    // Parses in base 10 and checks both ends inclusively, leaving the result in n for the branch
    // to store. n lives only for one turn of the loop, so nothing carries over from the option
    // before.
    auto number = [&](long long lo, long long hi) {
      return ParseInt(value, &n) && n >= lo && n <= hi;
    };
    const std::string badValue = "bad value for " + std::string(name) + ": " + value;
    if (name == "--out")
      o->out = value;
    else if (name == "--drive") {
      char l = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
      // D is refused because it already maps to DIR/ddrive, and a second KORVANTE_DRIVE_D line
      // would clash with it. An empty value fails on its zero byte before value[1] is looked at.
      if (l < 'A' || l > 'Z' || l == 'C' || l == 'D' || value[1] != '\0') {
        return UsageError(kDemoText, "--drive takes one letter other than C and D");
      }
      o->drive = l;
    } else if (name == "--node") {
      if (!number(0, 255)) return UsageError(kDemoText, badValue);
      o->node = int(n);
    } else if (name == "--node-count") {
      if (!number(-32768, 255)) return UsageError(kDemoText, badValue);
      o->nodeCount = int(n);
    } else if (name == "--used") {
      if (!number(0, 1439)) return UsageError(kDemoText, badValue);
      o->used = int(n);
    } else if (name == "--minutes-left") {
      // With at most 1439 minutes used, the sum Run makes of the two stays between -30000 and
      // 31439, within the 16-bit timeLimit field.
      if (!number(-30000, 30000)) return UsageError(kDemoText, badValue);
      o->minutesLeft = int(n);
    } else if (name == "--time-limit") {
      if (!number(-32768, 32767)) return UsageError(kDemoText, badValue);
      o->timeLimit = int(n);
    } else if (name == "--inactivity") {
      if (!number(0, 255)) return UsageError(kDemoText, badValue);
      o->inactivity = int(n);
    } else if (name == "--ansi") {
      if (!number(0, 255)) return UsageError(kDemoText, badValue);
      o->ansi = int(n);
    } else if (name == "--speed") {
      if (!number(0, 255)) return UsageError(kDemoText, badValue);
      o->speed = int(n);
    } else if (name == "--delay-method") {
      if (!number(0, 255)) return UsageError(kDemoText, badValue);
      o->delayMethod = int(n);
    } else if (name == "--user-number") {
      if (!number(-2147483647LL - 1, 2147483647LL)) return UsageError(kDemoText, badValue);
      o->userNumber = int(n);
    } else if (name == "--page-length") {
      if (!number(0, 255)) return UsageError(kDemoText, badValue);
      o->pageLength = int(n);
    } else if (name == "--ratio") {
      if (!number(0, 255)) return UsageError(kDemoText, badValue);
      o->ratio = int(n);
    } else if (name == "--level") {
      if (!number(-32768, 32767)) return UsageError(kDemoText, badValue);
      o->level = int(n);
    } else if (name == "--file-level") {
      if (!number(-32768, 32767)) return UsageError(kDemoText, badValue);
      o->fileLevel = int(n);
    } else if (name == "--flags") {
      if (!ParseInt(value, &n, 16) || n < 0 || n > 0xFFFFFFFFLL) {
        return UsageError(kDemoText, "--flags takes up to 8 hex digits");
      }
      o->flags = n;
    } else if (name == "--upload-kb") {
      if (!number(-2147483647LL - 1, 2147483647LL)) return UsageError(kDemoText, badValue);
      o->uploadKb = n;
    } else if (name == "--download-kb") {
      if (!number(-2147483647LL - 1, 2147483647LL)) return UsageError(kDemoText, badValue);
      o->downloadKb = n;
    } else if (name == "--user-name")
      o->userName = value;
    else if (name == "--digest-text")
      o->digestText = value;
    else if (name == "--wait-seconds") {
      if (!number(-32768, 32767)) return UsageError(kDemoText, badValue);
      o->waitSeconds = int(n);
    } else if (name == "--bimodem-setting") {
      if (!number(0, 255)) return UsageError(kDemoText, badValue);
      o->bimodemSetting = int(n);
    } else if (name == "--bimodem-switch") {
      if (!number(0, 255)) return UsageError(kDemoText, badValue);
      o->bimodemSwitch = int(n);
    } else if (name == "--config-version") {
      if (!number(-32768, 32767)) return UsageError(kDemoText, badValue);
      o->configVersion = int(n);
    } else if (name == "--config-size") {
      if (!number(0, 1 << 20)) return UsageError(kDemoText, badValue);
      o->configSize = int(n);
    } else if (name == "--general-files") {
      if (!number(0, 100000)) return UsageError(kDemoText, badValue);
      o->generalFiles = int(n);
    } else if (name == "--last-call") {
      if (!ParseDate(value, &o->lastCall)) {
        return UsageError(kDemoText, "--last-call takes YYYY-MM-DD");
      }
    } else if (name == "--bimodem")
      o->bimodem = value;
  }
  // Checked after the loop because --out may stand anywhere on the line; an empty value counts as
  // missing too.
  if (o->out.empty()) {
    return UsageError(kDemoText, "--out DIR is required");
  }
  return -1;
}

// Creates each missing parent in turn, like mkdir -p: for /a/b it makes /a, then /a/b. The empty
// prefix before a leading slash is skipped, and EEXIST is accepted so that a second run over the
// same directory works.
bool MakeDirs(const std::string& path) {
  std::string prefix;
  for (size_t i = 0; i <= path.size(); ++i) {
    // The loop runs one step past the last character so that the final component, which has no
    // slash after it, is created as well.
    if (i == path.size() || path[i] == '/') {
      if (!prefix.empty() && mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "korvante-demo-bbs: cannot create %s: %s\n", prefix.c_str(),
                     std::strerror(errno));
        return false;
      }
    }
    if (i < path.size()) prefix.push_back(path[i]);
  }
  return true;
}

bool Write(const std::string& path, const Bytes& bytes) {
  if (fixture::WriteFileBytes(path, bytes)) return true;
  std::fprintf(stderr, "korvante-demo-bbs: cannot write %s: %s\n", path.c_str(),
               std::strerror(errno));
  return false;
}

bool WriteText(const std::string& path, const std::string& text) {
  return Write(path, Bytes(text.begin(), text.end()));
}

// ---- the file areas

struct DemoArea {
  // Also names the area's index: WriteArea stores it as NAME.SL2 in the data directory.
  const char* name;
  const char* description;
  bool onDriveD;  // else the main drive
  const char* folder;
  // Stored as 16 bits in the area record but cut to 8 in the directory header, so a value has to
  // stay within 0 to 255 for the two to agree.
  int16_t level;
  uint32_t flags;
  uint8_t readOnly, writeOnly;
  int files;
  uint16_t freeKb;
  int16_t valueTenths;
};

// Listed in the order the sysop created them: the name tree is not sorted.
std::vector<DemoArea> Areas(const Options& o) {
  // The position in this list becomes WriteArea's areaIndex, from which names, extensions and
  // sizes are computed, so moving an area changes its generated files.
  return {
      {"GENERAL", "General files for everyone", false, "files/general", 0, 0, 0, 0, o.generalFiles,
       2048, 10},
      {"UPLOADS", "New uploads (upload only)", false, "files/uploads", 0, 0, 0, 1, 12, 900, 10},
      {"ARCHIVE", "Old archive (download only)", true, "archive", 0, 0, 1, 0, 90, 0, 5},
      {"SYSOP", "Sysop only (level 200)", false, "files/sysop", 200, 0, 0, 0, 15, 512, 20},
      {"GAMES", "Games on drive D", true, "games", 10, 0, 0, 0, 60, 1500, 15},
      {"PRIVATE", "Members (attribute bit 3)", false, "files/private", 0, 0x08, 0, 0, 10, 300, 10},
  };
}

// Entry n here belongs with entry n of kWhat, since WriteArea uses one index for both; the two
// arrays must keep the same length and order. Six letters at most, plus two digits, fill the eight
// characters of a DOS name.
const char* const kStems[] = {"QEDIT",  "PKZIP",  "TETRIS", "MODEM", "FONTS", "GIFVU", "CHESS",
                              "TAXES",  "BASIC",  "PASCAL", "ASTRO", "MUSIC", "DOOR",  "ANSI",
                              "MAPS",   "RECIPE", "STOCKS", "TREK",  "MAZE",  "CALC",  "DISK",
                              "BACKUP", "VIRUS",  "PAINT",  "WORDS", "PRINT", "SHELL", "MENU",
                              "CLOCK",  "LOTTO",  "CARDS",  "GOLF"};
const char* const kWhat[] = {"Full-screen text editor",
                             "File compression utility",
                             "Falling blocks game",
                             "Modem setup helper",
                             "Printer fonts",
                             "GIF picture viewer",
                             "Chess against the PC",
                             "Tax form helper",
                             "BASIC interpreter",
                             "Pascal compiler tools",
                             "Star charts",
                             "Music player",
                             "BBS door kit",
                             "ANSI screen editor",
                             "World maps",
                             "Recipe database",
                             "Stock tracker",
                             "Space adventure",
                             "Maze generator",
                             "Pop-up calculator",
                             "Disk cataloguer",
                             "Backup program",
                             "Virus scanner",
                             "Paint program",
                             "Word games",
                             "Print spooler",
                             "DOS shell",
                             "Menu system",
                             "Clock utility",
                             "Lottery picker",
                             "Card games",
                             "Golf game"};
// WriteArea indexes this with a literal 6, so a change in the number of extensions has to be made
// there too.
const char* const kExts[] = {".ZIP", ".ARC", ".LZH", ".EXE", ".TXT", ".GIF"};
constexpr int kStemCount = sizeof kStems / sizeof kStems[0];

// Every fourth year counts as leap, which is right from 1901 to 2099; AddDays relies on it for the
// 29 days of February 1992.
int MonthDays(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return days[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
}

// Steps one day at a time and carries into month and year: one day after 31 December 1991, day 32
// exceeds 31, month 13 exceeds 12, and the result is {92, 1, 1}. For n of 0 the date comes back
// unchanged.
Date3 AddDays(Date3 d, int n) {
  int year = 1900 + d.year, month = d.month, day = d.day;
  while (n-- > 0) {
    if (++day > MonthDays(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  return {static_cast<uint8_t>(year % 100), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
}

// Chronological dates for `count` entries: the last four on 5, 6 and 7 March
// 1992 (the default previous call is the 5th), the others spread from
// January 1991 to 1 March 1992.
std::vector<Date3> EntryDates(int count) {
  const Date3 first{91, 1, 1};
  const int span = fixture::DayNumber({92, 3, 1}) - fixture::DayNumber(first);
  const Date3 recent[] = {{92, 3, 5}, {92, 3, 6}, {92, 3, 7}, {92, 3, 7}};
  std::vector<Date3> dates;
  // For 120 entries this is 116; with four or fewer there are no older dates, and only the first
  // count of the recent ones are used.
  int older = count > 4 ? count - 4 : 0;
  // Dividing by older - 1 puts the first entry on the start date and the last one exactly span
  // days later; a single older entry would divide by zero, hence the test for more than one.
  for (int i = 0; i < older; ++i)
    dates.push_back(AddDays(first, older > 1 ? i * span / (older - 1) : 0));
  // Never runs past the four recent dates: the older ones already number count - 4 whenever count
  // is larger.
  for (int i = 0; dates.size() < static_cast<size_t>(count); ++i) dates.push_back(recent[i]);
  return dates;
}

// Repeats a line naming the file and cuts it at the exact size, so the last line may be broken
// off. The same name and size give the same content each time.
std::string SampleContent(const std::string& name, size_t size) {
  std::string line = "Korvante demo file " + name + "\r\n";
  std::string text;
  while (text.size() < size) text += line;
  text.resize(size);
  return text;
}

bool WriteArea(const std::string& out, const std::string& dataDos, char drive, const DemoArea& a,
               int areaIndex, std::vector<fixture::AreaLayout>* records) {
  // The folder is needed in two forms: for ARCHIVE the host path is DIR/ddrive/archive and the
  // stored DOS path D:\archive\, for GENERAL they are DIR/files/general and, by default,
  // E:\files\general\.
  std::string host = out + (a.onDriveD ? "/ddrive/" : "/") + a.folder;
  std::string dos = std::string(1, a.onDriveD ? 'D' : drive) + ":\\";
  for (const char* c = a.folder; *c; ++c) dos += *c == '/' ? '\\' : *c;
  dos += '\\';
  if (!MakeDirs(host)) return false;

  fixture::AreaLayout record;
  record.name = a.name;
  record.dirFilePath = dataDos;
  record.description = a.description;
  record.accessLevel = a.level;
  record.accessFlags = a.flags;
  record.filePath = dos;
  record.readOnly = a.readOnly;
  record.writeOnly = a.writeOnly;
  record.freeKilobytes = a.freeKb;
  record.valueTenths = a.valueTenths;
  records->push_back(record);

  fixture::DirectoryLayout header;
  header.accessLevel = static_cast<uint8_t>(a.level);
  header.accessFlags = a.flags;
  header.description = a.description;
  header.filePath = dos;
  header.readOnly = a.readOnly;
  header.writeOnly = a.writeOnly;
  header.freeKilobytes = a.freeKb;
  header.valueTenths = a.valueTenths;
  header.scanFlags = a.flags;

  std::vector<Date3> dates = EntryDates(a.files);
  std::vector<fixture::EntryLayout> entries;
  for (int i = 0; i < a.files; ++i) {
    // Stems step through the list in a stride, so the name tree branches.
    int stem = (i * 7 + areaIndex * 5) % kStemCount;
    char name[16];
    // The two-digit number rises once per 32 entries, so stem and number repeat only after 32 *
    // 100 = 3200 entries; 3000 stays below that.
    if (a.files <= 3000) {
      // For the first file of UPLOADS, i = 0 and areaIndex = 1 give stem 5, number 3 and extension
      // 1: GIFVU03.ARC.
      std::snprintf(name, sizeof name, "%.6s%02d%s", kStems[stem],
                    (i / kStemCount + areaIndex * 3) % 100, kExts[(i + areaIndex) % 6]);
    } else {  // too many for the stems: plain numbered names stay unique
      std::snprintf(name, sizeof name, "F%07d%s", i % 10000000, kExts[(i + areaIndex) % 6]);
    }
    size_t size = 100 + static_cast<size_t>((i * 977 + areaIndex * 131) % 6000);
    fixture::EntryLayout e;
    e.fileName = name;
    e.description =
        std::string(kWhat[stem]) + " v" + std::to_string(1 + i % 4) + "." + std::to_string(i % 10);
    // Rounds up to 128-byte blocks, so a partly filled block counts: 100 bytes give 1 block and
    // 1077 give 9.
    e.sizeBlocks = static_cast<int32_t>((size + 127) / 128);
    // Cycles through 1 to 4, the records Run puts in USER.SL2, so each entry's uploader exists.
    e.uploader = 1 + (i % 4);
    e.dateAdded = dates[static_cast<size_t>(i)];
    e.downloads = (i * 13) % 60;
    if (i % 11 == 5) e.digest0 = static_cast<uint8_t>(1 + i % 200);
    e.starFlag = (i % 17 == 3) ? 1 : 0;
    entries.push_back(e);
    if (!WriteText(host + "/" + name, SampleContent(name, size))) return false;
  }
  // The index is written last, once every file it lists is on disk; an area of no files still gets
  // its index file.
  return Write(out + "/data/" + a.name + ".SL2", fixture::BuildDirectoryFile(header, entries));
}

bool CopyProgram(const std::string& from, const std::string& to) {
  Bytes program = fixture::ReadFileBytes(from);
  // An empty result is taken as a failed read, so a program file of zero bytes is refused as well.
  if (program.empty()) {
    std::fprintf(stderr, "korvante-demo-bbs: cannot read %s\n", from.c_str());
    return false;
  }
  if (!Write(to, program)) return false;
  chmod(to.c_str(), 0755);
  return true;
}

int Run(const Options& o) {
  // Has to come before realpath, which resolves only paths that exist.
  if (!MakeDirs(o.out)) return 1;
  char real[PATH_MAX];
  if (realpath(o.out.c_str(), real) == nullptr) {
    std::fprintf(stderr, "korvante-demo-bbs: %s: %s\n", o.out.c_str(), std::strerror(errno));
    return 1;
  }
  // The absolute path is needed because door.env is used after changing into the node directory,
  // where a relative DIR would point elsewhere.
  const std::string out = real;
  const std::string drive(1, o.drive);
  const std::string nodeFolder = "node" + std::to_string(o.node);
  const std::string nodeDos = drive + ":\\" + nodeFolder;
  const std::string dataDos = drive + ":\\data\\";
  for (const std::string& d :
       {out + "/" + nodeFolder, out + "/data", out + "/text", out + "/ddrive"})
    if (!MakeDirs(d)) return 1;

  // The caller's session: logged on `used` minutes ago.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Going back past midnight must wrap to the evening before. At 00:20 with 45 minutes used, 20 -
  // 45 = -25, C++ keeps the sign in -25 % 1440, and adding 1440 gives 1415, which is 23:35.
  int logon = ((local.tm_hour * 60 + local.tm_min - o.used) % 1440 + 1440) % 1440;
  // The limit counts from logon, so the minutes already used are added: 10 used and 5 left make a
  // limit of 15.
  int timeLimit = o.minutesLeft != INT_MIN ? o.used + o.minutesLeft : o.timeLimit;

  fixture::ConfigLayout c;
  c.systemName = "Korvante Demo BBS";
  c.nodeNumber = static_cast<int16_t>(o.node);
  c.nodeCount = static_cast<int16_t>(o.nodeCount);
  c.configVersion = static_cast<int16_t>(o.configVersion);
  c.dataPath = dataDos;
  c.textPath = drive + ":\\text\\";
  c.logFileName = dataDos + "BBS.LOG";
  c.uploadDigestText = o.digestText;
  c.currentUserNumber = o.userNumber;
  c.logonHour = static_cast<uint8_t>(logon / 60);
  c.logonMinute = static_cast<uint8_t>(logon % 60);
  c.lastCallDate = o.lastCall;
  c.connectSpeed = static_cast<uint8_t>(o.speed);
  c.ansiGraphics = static_cast<uint8_t>(o.ansi);
  c.timeLimit = static_cast<int16_t>(std::max(-32768, std::min(32767, timeLimit)));
  c.statusFlagA = 1;
  c.bimodemSetting = static_cast<uint8_t>(o.bimodemSetting);
  c.bimodemSwitch = static_cast<uint8_t>(o.bimodemSwitch);
  c.delayMethod = static_cast<uint8_t>(o.delayMethod);
  c.inactivityTimeout = static_cast<uint8_t>(o.inactivity);
  c.size = static_cast<uint32_t>(o.configSize);
  const std::string node = out + "/" + nodeFolder;
  if (!Write(node + "/CONFIG.SL2", fixture::BuildConfig(c))) return 1;
  fixture::BimodemLayout bimodem;
  bimodem.waitSeconds = static_cast<int16_t>(o.waitSeconds);
  if (!Write(node + "/BIMODEM.CFG", fixture::BuildBimodemConfig(bimodem))) return 1;
  if (!o.bimodem.empty() && !CopyProgram(o.bimodem, node + "/BIMODEM.COM")) return 1;

  // Everything in this block is shared by all nodes, so adding a node with --node-only must not
  // rewrite it and lose what other nodes have changed.
  if (!o.nodeOnly) {
    std::vector<fixture::UserLayout> users(4);
    // Fields not named keep the defaults of UserLayout, and C++ requires the designators in the
    // order of its members. The flags 0x0B and the sysop's full mask contain the 0x08 of the
    // PRIVATE area, while 0x03 and 0x01 do not.
    users[0] = {.name = "Demo Caller", .flags = 0x03};
    users[1] = {.name = "Sam Sysop", .flags = 0xFFFFFFFFu, .userLevel = 255, .fileLevel = 255};
    users[2] = {.name = "Jane Member",
                .flags = 0x0B,
                .userLevel = 60,
                .fileLevel = 60,
                .uploadKilobytes = 800,
                .uploadCount = 12,
                .downloadKilobytes = 400,
                .downloadCount = 9};
    users[3] = {.name = "Leech Larry",
                .flags = 0x01,
                .ratioLimit = 3,
                .uploadKilobytes = 100,
                .uploadCount = 1,
                .downloadKilobytes = 900,
                .downloadCount = 40};
    // A number outside 1 to 4 still goes into CONFIG.SL2 as the current user, but there is no
    // record here for the overrides to change.
    if (o.userNumber >= 1 && o.userNumber <= static_cast<int>(users.size())) {
      fixture::UserLayout& u = users[static_cast<size_t>(o.userNumber - 1)];
      if (!o.userName.empty()) u.name = o.userName;
      if (o.pageLength >= 0) u.pageLength = static_cast<uint8_t>(o.pageLength);
      if (o.ratio >= 0) u.ratioLimit = static_cast<uint8_t>(o.ratio);
      if (o.level != INT_MIN) u.userLevel = static_cast<int16_t>(o.level);
      if (o.fileLevel != INT_MIN) u.fileLevel = static_cast<int16_t>(o.fileLevel);
      if (o.flags >= 0) u.flags = static_cast<uint32_t>(o.flags);
      if (o.uploadKb >= 0) u.uploadKilobytes = static_cast<int32_t>(o.uploadKb);
      if (o.downloadKb >= 0) u.downloadKilobytes = static_cast<int32_t>(o.downloadKb);
    }
    if (!Write(out + "/data/USER.SL2", fixture::BuildUserFile(users))) return 1;
    // One record: the door adds the zero records up to the node count itself.
    if (!Write(out + "/data/NODES.SL2", fixture::BuildNodesFile(1))) return 1;

    std::vector<fixture::AreaLayout> records;
    std::vector<DemoArea> areas = Areas(o);
    for (size_t i = 0; i < areas.size(); ++i)
      if (!WriteArea(out, dataDos, o.drive, areas[i], static_cast<int>(i), &records)) return 1;
    if (!Write(out + "/data/FILEDIR.SL2", fixture::BuildFileDir(records))) return 1;

    if (!WriteText(out + "/text/WELCOME.TXT",
                   "Welcome to the Korvante demo BBS.\r\n"
                   "This text lives in the BBS's text directory.\r\n"))
      return 1;
  }

  // With the default options VORUR becomes E:\node1, KORVANTE_DRIVE_E the absolute DIR and
  // KORVANTE_DRIVE_D its ddrive folder.
  std::string env = "VORUR=" + nodeDos + "\n" + "KORVANTE_DRIVE_" + drive + "=" + out + "\n" +
                    "KORVANTE_DRIVE_D=" + out + "/ddrive\n";
  // Each node directory keeps its own settings; the BBS's directory those of
  // the first node written, which another node's --node-only leaves alone.
  const std::string args = "/D" + drive + "\n";
  if (!WriteText(node + "/door.env", env) || !WriteText(node + "/door.args", args)) return 1;
  if (!o.nodeOnly && (!WriteText(out + "/door.env", env) || !WriteText(out + "/door.args", args)))
    return 1;
  // Only the settings go to stdout and the explanation goes to stderr, so a script can capture the
  // output as it is.
  std::fputs(env.c_str(), stdout);
  std::fprintf(stderr,
               "Demo BBS written to %s\n"
               "  node home (VORUR): %s  (host %s)\n"
               "  run the door from the node directory with these settings and the\n"
               "  argument /D%s, e.g.:\n"
               "    cd %s && env $(cat %s/door.env) korvante /D%s\n",
               out.c_str(), nodeDos.c_str(), node.c_str(), drive.c_str(), node.c_str(), out.c_str(),
               drive.c_str());
  return 0;
}

}  // namespace
}  // namespace korvante::demo

// Any code from 0 up, 0 included, ends the program before Run touches the disk; only -1 goes on.
int main(int argc, char** argv) {
  korvante::demo::Options options;
  if (int code = korvante::demo::ParseOptions(argc, argv, &options); code >= 0) return code;
  return korvante::demo::Run(options);
}
