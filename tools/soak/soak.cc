// korvante-soak: many nodes of one BBS at once, each running the real door
// under its own pseudo-terminal with a scripted caller and the stand-in
// BIMODEM.COM, while random nodes are killed with SIGKILL at random moments.
// Afterwards it checks what the nodes left on disk:
//
//   - korvante-check finds the file directories sound (after --repair when a
//     kill inside an insert left something to mend and the tool offers it);
//   - every line of the BBS log is whole and belongs to a transfer the
//     callers made;
//   - every upload logged by a run that was not killed is listed exactly
//     once in its area, and no upload is listed twice or without its line;
//   - each caller's counts and kilobytes in USER.SL2 changed, over each run
//     that was not killed, by exactly what that run's log lines add up to,
//     and over a killed run by nothing or by a whole transfer's worth;
//     nothing changed between runs.
//
// Each node has its own caller, and each transfer its own date and minute on
// the remote side, so every log line names its node and its transfer.
//
//   korvante-soak [--nodes N] [--transfers N] [--seed N] [--kills PERCENT]
//                 [--min-kills N] [--max-seconds N] [--work DIR] [--keep] [--bin DIR]
//
// Exit code 0 when every check passed, 1 when one failed, 2 for a wrong
// command line or a BBS that could not be set up.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "tools/fixture/bbs_builder.h"
#include "tools/fixture/layout.h"
#include "tools/fixture/temp_dir.h"

namespace korvante::soak {
namespace {

namespace fs = std::filesystem;
namespace fx = korvante::fixture;
namespace rf = fx::layout::record_file;
namespace ix = fx::layout::index;
namespace dir = fx::layout::directory;
namespace us = fx::layout::user;
using Clock = std::chrono::steady_clock;

// ParseOptions fills this in, and Main completes it afterwards: an empty bin becomes the program's
// own directory, and a seed is drawn from the clock unless seedGiven is set. The flag is needed
// because --seed 0 is a valid choice that looks the same as the default.
struct Options {
  int nodes = 8;
  int transfers = 400;
  uint64_t seed = 0;
  bool seedGiven = false;
  int killPercent = 20;  // of the door runs
  int minKills = 0;      // the first runs are killed until this many were planned
  int maxSeconds = 0;    // 0: from the number of transfers
  std::string work;
  bool keep = false;
  std::string bin;     // where korvante, BIMODEM.COM and korvante-check are
  std::string damage;  // harm done to the files before the checks (to test them)
};

constexpr ProgramText kSoakText = {
    "korvante-soak", "korvante-soak [options]",
    "  --nodes N         nodes running the door at once (default 8, at least 2)\n"
    "  --transfers N     files to transfer in all (default 400)\n"
    "  --seed N          seed of the random choices (default: from the clock; printed)\n"
    "  --kills PERCENT   share of the door runs killed with SIGKILL (default 20)\n"
    "  --min-kills N     kill the first runs until N kills were planned (default 0)\n"
    "  --max-seconds N   give up after this long (default: from --transfers)\n"
    "  --work DIR        build the BBS here (default: a new directory under /tmp)\n"
    "  --keep            keep the BBS afterwards (it is always kept after a failure)\n"
    "  --bin DIR         where korvante, BIMODEM.COM and korvante-check are\n"
    "                    (default: beside this program)\n"
    "  --damage KIND     after the runs, harm the files as a fault would, so that the\n"
    "                    checks can be seen to fail: log-line (the last line lost),\n"
    "                    torn-line (the last line cut short), listing (an upload\n"
    "                    taken out of its date list), credit (a caller's\n"
    "                    upload count changed)\n"};

const std::vector<LongOption> kSoakOptions = {
    {"--keep"},        {"--nodes", true},     {"--transfers", true},   {"--seed", true},
    {"--kills", true}, {"--min-kills", true}, {"--max-seconds", true}, {"--work", true},
    {"--bin", true},   {"--damage", true},
};

// -1 when the options are good; else the exit code, the answer (--help,
// --version) or the usage line printed.
int ParseOptions(int argc, char** argv, Options* o) {
  ParsedArguments line;
  if (int code = ParseArguments(argc, argv, kSoakText, kSoakOptions, &line); code >= 0) return code;
  if (!line.operands.empty()) return UsageError(kSoakText, "unexpected " + line.operands.front());
  // Options are applied in the order of the list, so when one is given twice the later value
  // stands. The first bad value ends the parse, and Main then returns without using the partly
  // filled Options.
  for (const ParsedArguments::Given& given : line.options) {
    const std::string_view name = given.name;
    if (name == "--keep") {
      o->keep = true;
      continue;
    }
    const std::string& value = given.value;
    char* end = nullptr;
    errno = 0;
    // The number is read for each option that takes a value, even --work and --bin, which ignore
    // it. Only number() looks at the result. strtoll stops at the first character it cannot use,
    // so "12x" fails the end test, and the empty string needs its own test because there the end
    // is reached at once. errno is cleared first since strtoll sets it only on overflow.
    long long n = std::strtoll(value.c_str(), &end, 10);
    bool numeric = errno == 0 && !value.empty() && *end == '\0';
    auto number = [&](long long lo, long long hi) { return numeric && n >= lo && n <= hi; };
    const std::string badValue = "bad value for " + std::string(name) + ": " + value;
    if (name == "--nodes") {
      if (!number(2, 64)) return UsageError(kSoakText, badValue);
      o->nodes = int(n);
    } else if (name == "--transfers") {
      if (!number(1, 100000)) return UsageError(kSoakText, badValue);
      o->transfers = int(n);
    } else if (name == "--seed") {
      if (!number(0, LLONG_MAX)) return UsageError(kSoakText, badValue);
      o->seed = uint64_t(n);
      o->seedGiven = true;
    } else if (name == "--kills") {
      if (!number(0, 100)) return UsageError(kSoakText, badValue);
      o->killPercent = int(n);
    } else if (name == "--min-kills") {
      if (!number(0, 1000)) return UsageError(kSoakText, badValue);
      o->minKills = int(n);
    } else if (name == "--max-seconds") {
      if (!number(1, 86400)) return UsageError(kSoakText, badValue);
      o->maxSeconds = int(n);
    } else if (name == "--work")
      o->work = value;
    else if (name == "--bin")
      o->bin = value;
    else if (name == "--damage") {
      // An unknown kind has to be refused here: Damage does nothing for a kind it does not know,
      // so a misspelt one would run the checks over unharmed files.
      if (value != "log-line" && value != "torn-line" && value != "listing" && value != "credit") {
        return UsageError(kSoakText, "--damage takes log-line, torn-line, listing or credit");
      }
      o->damage = value;
    }
  }
  return -1;
}

// ---- the plan: what each caller does, and what it should leave behind

const char* const kUploadAreas[] = {"UPLOADS", "INCOMING"};
constexpr int kDownloadFiles = 40;

// PlanSession fills this by position, so the order of the fields matters. The transfers stand in
// the order of the remote script, which is also the order CheckLog expects of their log lines.
struct FileTransfer {
  bool upload = false;
  std::string name;  // the short name as logged
  int64_t size = 0;
  std::string area;               // uploads: the area it goes to
  bool typedDescription = false;  // the caller is asked for it
};

// Kilobytes are rounded for each session before they are added here, not after. Two sessions of
// 500 bytes each give 1k + 1k = 2k, while one session of 1000 bytes gives 1k.
struct Credit {
  int32_t uploadKb = 0, uploadCount = 0, downloadKb = 0, downloadCount = 0;
  bool operator==(const Credit&) const = default;
  Credit& operator+=(const Credit& o) {
    uploadKb += o.uploadKb;
    uploadCount += o.uploadCount;
    downloadKb += o.downloadKb;
    downloadCount += o.downloadCount;
    return *this;
  }
};

std::string CreditText(const Credit& c) {
  return "up " + std::to_string(c.uploadCount) + " files " + std::to_string(c.uploadKb) +
         "k, down " + std::to_string(c.downloadCount) + " files " + std::to_string(c.downloadKb) +
         "k";
}

// The BBS's rule: a byte sum of 1 to 1023 counts as one kilobyte.
int32_t Kilobytes(int64_t bytes) {
  // The sum is that of one direction in one session, not of a single file. 0 stays 0, 1 and 1023
  // give 1, 1024 and 2047 give 1, and 2048 gives 2.
  if (bytes > 0 && bytes < 1024) return 1;
  return static_cast<int32_t>(bytes / 1024);
}

// The stamp is the session's index in the table plus one, so it is unique over all nodes. Once
// CheckLog has passed a session, loggedLines is a prefix of the lines its files should make, so
// line i belongs to files[i]; the listing and credit checks rely on that.
struct Session {  // one transfer program run
  int stamp = 0;  // minutes after the base date: the log lines' date and time
  int node = 0;
  int run = 0;
  std::string area;
  std::vector<FileTransfer> files;
  bool finished = false;                 // the door got to its closing ENTER pause
  std::vector<std::string> loggedLines;  // filled by the log check
  Credit ExpectedCredit() const {
    Credit c;
    int64_t up = 0, down = 0;
    for (const FileTransfer& f : files) {
      if (f.upload) {
        ++c.uploadCount;
        up += f.size;
      } else {
        ++c.downloadCount;
        down += f.size;
      }
    }
    c.uploadKb = Kilobytes(up);
    c.downloadKb = Kilobytes(down);
    return c;
  }
};

// Runs are appended as they start, and a node starts its next run only after the last one was
// waited for, so the runs of one node stand in time order. sessions can end up shorter than
// sessionsPlanned when the run is killed or the total of transfers is reached. before and after
// are empty when the record could not be read.
struct Run {  // one door process
  int node = 0;
  std::vector<int> sessions;  // indices into the session table
  int sessionsPlanned = 0;
  bool killed = false;
  std::string killedWhere;
  int exitCode = -1;
  std::vector<uint8_t> before, after;  // the caller's USER.SL2 record
};

// ---- the BBS

struct Bbs {
  std::string root;
  std::vector<std::string> userNames;
  std::vector<std::pair<std::string, int64_t>> downloads;     // name, size
  // What each upload area held at the start. CheckListings wants each of these names exactly once,
  // and Damage passes over them to find a real upload.
  std::map<std::string, std::set<std::string>> initialNames;  // area -> names
};

std::string NodeDir(const Bbs& bbs, int node) { return bbs.root + "/node" + std::to_string(node); }

bool WriteText(const std::string& path, const std::string& text) {
  return fx::WriteFileBytes(path, fx::Bytes(text.begin(), text.end()));
}

// Lays out the host directories first, then the user, node, area and directory files, then one
// directory for each node. The files name their paths on drive E:, which Start maps to the root
// through KORVANTE_DRIVE_E. Any failed write ends the build with false and leaves what was already
// written.
bool BuildBbs(const Options& o, std::mt19937_64& rng, Bbs* bbs) {
  std::error_code ec;
  for (const char* d : {"data", "files/general", "files/uploads", "files/incoming"}) {
    fs::create_directories(bbs->root + "/" + d, ec);
    if (ec) return false;
  }
  std::vector<fx::UserLayout> users;
  for (int n = 1; n <= o.nodes; ++n) {
    fx::UserLayout u;
    char name[32];
    std::snprintf(name, sizeof name, "Soak Caller %d", n);
    u.name = name;
    u.pageLength = 24;
    // Each caller starts from different figures: caller 3 has 3000k in 30 files up and 300k in 3
    // files down. The checks compare only differences between records, so these starting figures
    // do not enter the expected amounts.
    u.uploadKilobytes = 1000 * n;
    u.uploadCount = 10 * n;
    u.downloadKilobytes = 100 * n;
    u.downloadCount = n;
    users.push_back(u);
    bbs->userNames.push_back(name);
  }
  if (!fx::WriteFileBytes(bbs->root + "/data/USER.SL2", fx::BuildUserFile(users))) return false;
  if (!fx::WriteFileBytes(bbs->root + "/data/NODES.SL2", fx::BuildNodesFile(1))) return false;

  std::vector<fx::AreaLayout> areas;
  // Besides returning the area, this appends it to areas, from which FILEDIR.SL2 is written at the
  // end. The areas are therefore listed there in the order of the calls, and each area must be
  // made exactly once.
  auto area = [&](const std::string& name, const std::string& folder, uint8_t readOnly) {
    fx::AreaLayout a;
    a.name = name;
    a.dirFilePath = "E:\\data\\";
    a.description = name + " area";
    a.filePath = "E:\\files\\" + folder + "\\";
    a.readOnly = readOnly;
    a.freeKilobytes = 9999;
    a.valueTenths = 10;
    areas.push_back(a);
    return a;
  };
  // Downloads come from GENERAL; uploads go to two areas that start with a
  // few entries, so that inserts land before, between and after them.
  std::vector<fx::EntryLayout> general;
  for (int i = 0; i < kDownloadFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "G%04d.ZIP", i);
    int64_t size = std::uniform_int_distribution<int64_t>(1, 40000)(rng);
    std::string content(static_cast<size_t>(size), static_cast<char>('a' + i % 26));
    if (!WriteText(bbs->root + "/files/general/" + name, content)) return false;
    bbs->downloads.push_back({name, size});
    fx::EntryLayout e;
    e.fileName = name;
    e.description = "Soak download " + std::to_string(i);
    // Rounded up to whole blocks of 128 bytes: 1 and 128 give 1, 129 gives (129 + 127) / 128 = 2.
    e.sizeBlocks = static_cast<int32_t>((size + 127) / 128);
    e.dateAdded = {92, 1, static_cast<uint8_t>(1 + i % 28)};
    general.push_back(e);
  }
  std::vector<std::pair<fx::AreaLayout, std::vector<fx::EntryLayout>>> all;
  all.push_back({area("GENERAL", "general", 1), general});
  for (const char* name : kUploadAreas) {
    std::vector<fx::EntryLayout> entries;
    for (const char* old : {"M0000001.ZIP", "U5000000.ZIP", "Z9999999.ZIP"}) {
      fx::EntryLayout e;
      e.fileName = old;
      e.description = "Listed before the soak";
      e.sizeBlocks = 8;
      e.dateAdded = {92, 1, 1};
      entries.push_back(e);
      // The names go into the map as they are listed, so the checks do not need a second copy of
      // this list.
      bbs->initialNames[name].insert(old);
    }
    std::string folder = name;
    // The folder must match the lower-case directories made at the top, because host file names
    // are case-sensitive: UPLOADS is kept in files/uploads.
    for (char& c : folder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    all.push_back({area(name, folder, 0), entries});
  }
  for (auto& [a, entries] : all) {
    // The header repeats what FILEDIR.SL2 says of the area. Both are taken from the same
    // AreaLayout, so a changed value stays equal in the two files.
    fx::DirectoryLayout header;
    header.description = a.description;
    header.filePath = a.filePath;
    header.readOnly = a.readOnly;
    header.freeKilobytes = a.freeKilobytes;
    header.valueTenths = a.valueTenths;
    if (!fx::WriteFileBytes(bbs->root + "/data/" + a.name + ".SL2",
                            fx::BuildDirectoryFile(header, entries)))
      return false;
  }
  if (!fx::WriteFileBytes(bbs->root + "/data/FILEDIR.SL2", fx::BuildFileDir(areas))) return false;

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  for (int n = 1; n <= o.nodes; ++n) {
    std::string dir = NodeDir(*bbs, n);
    fs::create_directories(dir, ec);
    if (ec) return false;
    fx::ConfigLayout c;
    c.systemName = "Soak BBS";
    c.nodeNumber = static_cast<int16_t>(n);
    c.nodeCount = static_cast<int16_t>(o.nodes);
    c.dataPath = "E:\\data\\";
    c.textPath = "E:\\data\\";
    c.logFileName = "E:\\data\\BBS.LOG";
    // Node n is user n, the nth record written to USER.SL2. UserRecord, CheckLog and CheckCredits
    // all go from a node number to its caller in this way, so the order of the users must follow
    // the nodes.
    c.currentUserNumber = n;
    c.logonHour = static_cast<uint8_t>(local.tm_hour);
    c.logonMinute = static_cast<uint8_t>(local.tm_min);
    c.lastCallDate = {92, 1, 1};
    c.ansiGraphics = static_cast<uint8_t>(n % 2);  // colour and plain callers
    c.timeLimit = 1400;
    c.inactivityTimeout = 5;
    if (!fx::WriteFileBytes(dir + "/CONFIG.SL2", fx::BuildConfig(c))) return false;
    fx::BimodemLayout b;
    b.waitSeconds = 60;
    if (!fx::WriteFileBytes(dir + "/BIMODEM.CFG", fx::BuildBimodemConfig(b))) return false;
  }
  return true;
}

// The remote side's date for a session: one minute of its own from 2021 on.
std::tm StampTime(int stamp) {
  // Counted in UTC with timegm and gmtime_r, so no change to or from summer time can give two
  // stamps the same text or skip a minute. Stamp 1 is 2021-01-01 00:01 and stamp 1440 is
  // 2021-01-02 00:00.
  std::tm base{};
  base.tm_year = 121;
  base.tm_mon = 0;
  base.tm_mday = 1;
  std::time_t t = timegm(&base) + static_cast<std::time_t>(stamp) * 60;
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

std::string StampScriptDate(int stamp) {
  std::tm t = StampTime(stamp);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min);
  return text;
}

std::string StampLogPrefix(int stamp) {
  // The same moment as StampScriptDate gives, in the form of the log: stamp 1 is "210101 0001 "
  // here and "2021-01-01 00:01:00" in the script. The two must come from the same StampTime, or no
  // logged line would be recognised.
  std::tm t = StampTime(stamp);
  char text[64];
  std::snprintf(text, sizeof text, "%02d%02d%02d %02d%02d ", t.tm_year % 100, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min);
  return text;
}

std::string LogLine(const Session& s, const FileTransfer& f, const std::string& user) {
  // The name is padded to 13 columns and never cut, since the larger of the two lengths is taken.
  // Upload A of session 1 gives "210101 0001 U/L U000001A.ZIP Soak Caller 1" and the line end,
  // which is part of the result because CheckLog compares whole lines with it.
  std::string name = f.name;
  name.resize(std::max<size_t>(name.size(), 13), ' ');
  return StampLogPrefix(s.stamp) + (f.upload ? "U/L " : "D/L ") + name + user + "\r\n";
}

// ---- one node: the door under a pseudo-terminal and its scripted caller

enum class Step { kIdle, kMenu, kAreaPrompt, kResults, kQuitting };

const char* StepName(Step s) {
  switch (s) {
    case Step::kIdle: return "idle";
    case Step::kMenu: return "menu";
    case Step::kAreaPrompt: return "area prompt";
    case Step::kResults: return "transfer";
    case Step::kQuitting: return "quitting";
  }
  return "?";
}

// A run goes from kMenu through kAreaPrompt and kResults back to kMenu for each session, then
// through kQuitting to kIdle. pid and master are -1 while no door runs, and RunAll takes a
// negative pid as leave to start the next run.
struct Node {
  int number = 0;
  pid_t pid = -1;
  int master = -1;
  std::string out;     // everything the door wrote in this run
  // Moves only forward within a run. Output behind it has been answered, and searching again from
  // before it would answer the same prompt twice.
  size_t scanned = 0;  // output before this is handled
  Step step = Step::kIdle;
  Clock::time_point stepSince;
  int run = -1;
  // The kill planned for this run: at a time, or a little after the caller
  // answers a given description prompt.
  std::optional<Clock::time_point> killAt;
  int killAfterDescription = -1;  // 1-based, over the whole run
  int killDelayUs = 0;
  int descriptionsAnswered = 0;
  std::mt19937_64 rng;                          // this node's choices
  std::optional<Clock::time_point> answeredAt;  // the last description's ENTER
  size_t answeredMark = 0;                      // the output then
};

// One thread drives all the nodes: RunAll starts doors and waits for output, Advance plays the
// caller, KillNode ends a door by force, and Ended collects it. No locks are needed, but whatever
// blocks in one node's turn holds up the others. nodes_ keeps its size after construction, so
// pointers to its elements stay good; runs_ and sessions_ grow, so they are referred to by index.
class Soak {
 public:
  Soak(const Options& o, Bbs& bbs) : o_(o), bbs_(bbs), nodes_(static_cast<size_t>(o.nodes)) {
    for (int i = 0; i < o.nodes; ++i) {
      Node& n = nodes_[static_cast<size_t>(i)];
      n.number = i + 1;
      // Nodes of one soak always get different seeds: with seed 1, node 2 is seeded with 1000005.
      // The seed must be settled before the Soak is constructed, since it is used here and not
      // read again.
      n.rng.seed(o.seed * 1000003u + static_cast<uint64_t>(n.number));
    }
  }

  bool RunAll();
  int Kills() const { return kills_; }
  int FilesPlanned() const { return filesPlanned_; }
  double LongestInsertMs() const { return longestInsertMs_; }
  double Seconds() const { return seconds_; }
  const std::vector<Session>& sessions() const { return sessions_; }
  std::vector<Session>& sessions() { return sessions_; }
  const std::vector<Run>& runs() const { return runs_; }
  const std::vector<std::string>& failures() const { return failures_; }
  int InsertRefusals() const { return insertRefusals_; }

 private:
  bool Start(Node& n);
  void Send(Node& n, const std::string& keys);
  void Advance(Node& n);
  void PlanSession(Node& n);
  void KillNode(Node& n, const char* why);
  void Ended(Node& n);
  std::vector<uint8_t> UserRecord(int user) const;
  // Each node draws from its own generator, so that its choices follow from
  // the seed whatever order the nodes happen to run in.
  static int Random(Node& n, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(n.rng);
  }

  // Both are references, so the options and the BBS have to outlive the Soak, as they do in Main.
  const Options& o_;
  Bbs& bbs_;
  std::vector<Node> nodes_;
  std::vector<Session> sessions_;
  std::vector<Run> runs_;
  std::vector<std::string> failures_;
  // Counts files when they are planned, whether or not a kill stops them later. It grows by a
  // whole session of at most 5 files, so it can pass --transfers by up to 4: with 399 of 400
  // planned, one more session may bring it to 404.
  int filesPlanned_ = 0;
  // Kills carried out, those at the time limit among them, but not those of stuck nodes. It can
  // differ from killsPlanned_, since a run may end before its planned kill falls due.
  int kills_ = 0;
  int killsPlanned_ = 0;
  int insertRefusals_ = 0;
  double longestInsertMs_ = 0;
  double seconds_ = 0;
  std::string doorPath_, bimodemDir_;
};

// Reads the file anew each time, because the doors change it. Users count from 1. The result is
// empty when the file ends before the record does, which CheckCredits reports as an unreadable
// record.
std::vector<uint8_t> Soak::UserRecord(int user) const {
  fx::Bytes bytes = fx::ReadFileBytes(bbs_.root + "/data/USER.SL2");
  size_t at = us::kFirstRecord + static_cast<size_t>(user - 1) * us::kRecordSize;
  if (bytes.size() < at + us::kRecordSize) return {};
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                              bytes.begin() + static_cast<long>(at + us::kRecordSize));
}

// Returns false only when the terminal or the process could not be made; the reason is then in
// failures_ and RunAll stops. All the kill and output state of the last run must be cleared here,
// or an old kill time would strike the new door.
bool Soak::Start(Node& n) {
  Run run;
  run.node = n.number;
  run.sessionsPlanned = Random(n, 1, 3);
  // Taken before the fork, so nothing the new door writes can be in it. It should equal the after
  // of the node's previous run, and CheckCredits tests just that.
  run.before = UserRecord(n.number);
  runs_.push_back(run);
  n.run = static_cast<int>(runs_.size()) - 1;
  n.out.clear();
  n.scanned = 0;
  n.descriptionsAnswered = 0;
  n.answeredAt.reset();
  n.killAt.reset();
  n.killAfterDescription = -1;
  const bool forced = killsPlanned_ < o_.minKills;
  // A draw from 1 to 100 is compared with the percentage, so 20 kills on 20 of 100 values, 0 on
  // none and 100 on all. A forced kill skips the draw, so another --min-kills changes the node's
  // later choices even under the same seed.
  if (forced || Random(n, 1, 100) <= o_.killPercent) {
    ++killsPlanned_;
    if (forced) {
      // Before the first transfer's closing pause is over.
      n.killAt = Clock::now() + std::chrono::microseconds(Random(n, 0, 1'500'000));
    } else if (Random(n, 0, 1) == 0) {
      // Anywhere in the run: most of a transfer is the pause after it, so
      // the run's whole length is the range.
      n.killAt =
          Clock::now() + std::chrono::microseconds(Random(n, 0, 2'500'000 * run.sessionsPlanned));
    } else {
      // Inside the bookkeeping: just after a description was typed, when
      // the door inserts the upload into its area.
      n.killAfterDescription = Random(n, 1, 2 * run.sessionsPlanned);
      // A delay of up to 3 ms, counted from the moment the caller's ENTER was sent. The
      // description chosen above may lie beyond those the run really asks for, such as the sixth
      // of a run that asks for two; then killAt is never set and the run ends unharmed.
      n.killDelayUs = Random(n, 0, 3000);
    }
  }

  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    failures_.push_back(std::string("openpty: ") + std::strerror(errno));
    return false;
  }
  // Without these flags, doors started later would inherit the descriptors and the door would hold
  // its own master. The end of a run is seen as a failed read, which comes only when nobody has
  // the slave open any more, so a stray copy would hide it. The copies dup2 makes in the child do
  // not carry the flag and survive the exec.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const std::string dir = NodeDir(bbs_, n.number);
  // The door gets this environment and nothing else of the caller's own but the sanitizer options
  // added below. The directory of BIMODEM.COM stands first in PATH, so it is found before any
  // other program of that name.
  std::vector<std::string> env = {
      "PATH=" + bimodemDir_ + ":/usr/bin:/bin",    "TERM=ansi",
      "VORUR=E:\\node" + std::to_string(n.number), "KORVANTE_DRIVE_E=" + bbs_.root,
      "BIMODEM_REMOTE=" + dir + "/remote.txt",
  };
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  // These pointers go into the strings of env, so nothing may be added to env from here on:
  // growing the vector would move the strings.
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string arg0 = doorPath_, arg1 = "/E";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  pid_t pid = fork();
  if (pid == 0) {
    // The new session makes the door the leader of its own process group, whose number is its pid,
    // and KillNode and Ended signal that group. It must also come before TIOCSCTTY, because only a
    // session leader can take a controlling terminal.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    // Main ignores SIGPIPE, and an ignored signal stays ignored across exec, so the default is put
    // back for the door.
    signal(SIGPIPE, SIG_DFL);
    // The codes 126 and 127 reach Ended as the run's exit code, where any code but 0 is a failure
    // of a run that was not killed. _exit is used so that the child does not flush the parent's
    // buffered output a second time.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(slave);
  if (pid < 0) {
    close(master);
    failures_.push_back(std::string("fork: ") + std::strerror(errno));
    return false;
  }
  // RunAll reads until EAGAIN. With a blocking descriptor, the read after the last output would
  // stop the whole loop until this one door wrote again.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  n.pid = pid;
  n.master = master;
  n.step = Step::kMenu;
  n.stepSince = Clock::now();
  return true;
}

// A short write goes on from where it stopped. When the terminal takes no more, it waits up to 100
// ms for room and tries again, and the other nodes are not served in that time.
void Soak::Send(Node& n, const std::string& keys) {
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t w = write(n.master, keys.data() + done, keys.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p{n.master, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    return;  // the door is gone; its end is seen on the next read
  }
}

// Chooses one session, up to 2 downloads and then 1 to 3 uploads, and writes it both as the remote
// script and as the expected result. Advance must call it before sending "B", so that the script
// is in place when the transfer program starts.
void Soak::PlanSession(Node& n) {
  Session s;
  s.stamp = static_cast<int>(sessions_.size()) + 1;
  s.node = n.number;
  s.run = n.run;
  s.area = kUploadAreas[Random(n, 0, 1)];
  std::string script = "date " + StampScriptDate(s.stamp) + "\n";
  int downloads = Random(n, 0, 2);
  for (int i = 0; i < downloads; ++i) {
    const auto& [name, size] =
        bbs_.downloads[static_cast<size_t>(Random(n, 0, kDownloadFiles - 1))];
    script += "download E:\\files\\general\\" + name + "\n";
    s.files.push_back({false, name, size, {}, false});
  }
  int uploads = Random(n, 1, 3);
  for (int i = 0; i < uploads; ++i) {
    char name[16];
    // The stamp makes the name unique over the whole soak, and the letter makes it unique within
    // the session: the second upload of session 12 is U000012B.ZIP. CheckListings depends on this
    // when it allows a name only one listing.
    std::snprintf(name, sizeof name, "U%06d%c.ZIP", s.stamp % 1000000, 'A' + i);
    // About one upload in ten is 900 bytes or less, so some sessions come under the rule that a
    // sum below 1024 still counts as 1k.
    int64_t size = Random(n, 0, 9) == 0 ? Random(n, 1, 900) : Random(n, 1, 60000);
    bool typed = Random(n, 0, 1) == 0;
    script += "upload " + std::string(name) + " " + std::to_string(size);
    if (!typed) script += " Soak upload with its own description";
    script += "\n";
    s.files.push_back({true, name, size, s.area, typed});
  }
  filesPlanned_ += static_cast<int>(s.files.size());
  const std::string dir = NodeDir(bbs_, n.number);
  // Written under another name and then renamed, so remote.txt is at every moment either the last
  // session's script or the whole new one.
  WriteText(dir + "/remote.new", script);
  rename((dir + "/remote.new").c_str(), (dir + "/remote.txt").c_str());
  sessions_.push_back(s);
  runs_[static_cast<size_t>(n.run)].sessions.push_back(static_cast<int>(sessions_.size()) - 1);
}

// Acts on what the door has written since the last step: each marker is
// answered once, in the order it appeared.
void Soak::Advance(Node& n) {
  // Finding a marker also passes over everything before it. When it is not there, scanned stays
  // where it was, so a marker split between two reads is found once its second half has arrived.
  auto found = [&](const char* marker) -> bool {
    size_t at = n.out.find(marker, n.scanned);
    if (at == std::string::npos) return false;
    n.scanned = at + std::strlen(marker);
    return true;
  };
  auto enter = [&](Step s) {
    n.step = s;
    n.stepSince = Clock::now();
  };
  // This reference stays good through the loop because only Start appends to runs_. PlanSession
  // appends to sessions_, which may move, so the current session is looked up by index each time.
  Run& run = runs_[static_cast<size_t>(n.run)];
  for (;;) {
    switch (n.step) {
      case Step::kIdle: return;
      case Step::kMenu:
        if (!found("Bimodem Transfer Area")) return;
        // The total is shared by all nodes, so a door started while files were left may find them
        // all planned by the others when its menu appears. It then quits without a session, and
        // CheckCredits expects no change from it.
        if (static_cast<int>(run.sessions.size()) < run.sessionsPlanned &&
            filesPlanned_ < o_.transfers) {
          PlanSession(n);
          Send(n, "B");
          enter(Step::kAreaPrompt);
        } else {
          Send(n, "Q");
          enter(Step::kQuitting);
        }
        break;
      case Step::kAreaPrompt:
        if (!found("Enter Dir Name [? for List]: ")) return;
        Send(n, sessions_[static_cast<size_t>(run.sessions.back())].area + "\r");
        enter(Step::kResults);
        break;
      case Step::kResults: {
        size_t ask = n.out.find("Enter Description for ", n.scanned);
        size_t refused = n.out.find("Error adding file...", n.scanned);
        size_t done = n.out.find("Press [", n.scanned);
        // npos is the largest size_t, so the smallest of the three is the earliest marker present,
        // and npos only when none is. Taking them in the order of the output matters: one read may
        // bring a description prompt and the closing pause together, and the prompt must be
        // answered first.
        size_t first = std::min({ask, refused, done});
        // The next result line after a description's ENTER shows that the
        // upload's insert (with any wait for the area's lock) has ended.
        if (n.answeredAt && (first != std::string::npos ||
                             n.out.find("successfully", n.answeredMark) != std::string::npos ||
                             n.out.find(" already exists", n.answeredMark) != std::string::npos ||
                             n.out.find(" was aborted", n.answeredMark) != std::string::npos)) {
          // Measured up to the moment this program handles the result, so the time includes the
          // wait for the loop to reach this node.
          double ms =
              std::chrono::duration<double, std::milli>(Clock::now() - *n.answeredAt).count();
          longestInsertMs_ = std::max(longestInsertMs_, ms);
          n.answeredAt.reset();
        }
        if (first == std::string::npos) return;
        if (first == refused) {
          ++insertRefusals_;
          // One character past the start of the marker is enough to keep it from being found
          // again, and nothing after it is skipped. The two cases below do the same.
          n.scanned = refused + 1;
          break;
        }
        if (first == ask) {
          // Typed at once: the door takes it as soon as its editor reads keys.
          n.scanned = ask + 1;
          Send(n, "Typed by caller " + std::to_string(n.number) + "\r");
          n.answeredAt = Clock::now();
          n.answeredMark = n.out.size();
          ++n.descriptionsAnswered;
          // The count covers all the sessions of the run and is at least 1 here, so the -1 of a
          // run without such a kill never matches.
          if (n.descriptionsAnswered == n.killAfterDescription) {
            n.killAt = Clock::now() + std::chrono::microseconds(n.killDelayUs);
          }
          break;
        }
        n.scanned = done + 1;
        // Set before the key is sent. From here on CheckLog demands every line of the session, and
        // CheckCredits counts its credit as due even if the run is killed later.
        sessions_[static_cast<size_t>(run.sessions.back())].finished = true;
        Send(n, "\r");
        enter(Step::kMenu);
        break;
      }
      case Step::kQuitting:
        if (!found("Press [")) return;
        Send(n, "\r");
        // kIdle while the door still runs means that the caller said goodbye properly. Ended takes
        // any other step at the end of a run that was not killed as a failure.
        enter(Step::kIdle);
        return;
    }
  }
}

void Soak::KillNode(Node& n, const char* why) {
  Run& run = runs_[static_cast<size_t>(n.run)];
  run.killed = true;
  run.killedWhere = why;
  // The signal to the group fails if the child has not yet reached setsid, since the group does
  // not exist before that; the second signal covers this case. The door is not waited for here:
  // RunAll notices the closed terminal and calls Ended.
  kill(-n.pid, SIGKILL);  // the door and the transfer program it runs
  kill(n.pid, SIGKILL);
  ++kills_;
}

void Soak::Ended(Node& n) {
  // A transfer program left over from a killed run must not write into the
  // node's next run (the door, not yet waited for, still holds its group).
  kill(-n.pid, SIGKILL);
  int status = 0;
  while (waitpid(n.pid, &status, 0) < 0 && errno == EINTR) {}
  close(n.master);
  n.master = -1;
  Run& run = runs_[static_cast<size_t>(n.run)];
  // A door ended by a signal gets 128 plus its number, as in a shell: SIGKILL, which is 9, gives
  // 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after the wait, when the door can no longer write. Only this node's caller is
  // compared, so doors of other nodes may be changing their own records meanwhile.
  run.after = UserRecord(n.number);
  if (!run.killed && (run.exitCode != 0 || n.step != Step::kIdle)) {
    std::string tail = n.out.substr(n.out.size() > 600 ? n.out.size() - 600 : 0);
    failures_.push_back("node " + std::to_string(n.number) + " run " + std::to_string(n.run) +
                        " ended with " + std::to_string(run.exitCode) + " at the " +
                        StepName(n.step) + "; its last output: " + tail);
  }
  n.pid = -1;
  n.step = Step::kIdle;
}

// False means that a door could not be started or the wait failed, and Main then skips the checks.
// Failures of single runs and the time limit are put in failures_ and still return true, so what
// is on disk is checked as well.
bool Soak::RunAll() {
  std::string bin = o_.bin;
  doorPath_ = bin + "/korvante";
  bimodemDir_ = bin;
  const auto started = Clock::now();
  // By default one minute plus a second for each transfer: 400 transfers give 460 s.
  const int maxSeconds = o_.maxSeconds > 0 ? o_.maxSeconds : 60 + o_.transfers;
  const auto giveUp = started + std::chrono::seconds(maxSeconds);
  constexpr auto kStepLimit = std::chrono::seconds(30);
  bool gaveUp = false;

  for (;;) {
    auto now = Clock::now();
    // After the first failure no new runs are started, but the doors already running are played to
    // their end, so their files can still be checked.
    bool more = filesPlanned_ < o_.transfers && !gaveUp && failures_.empty();
    bool anyRunning = false;
    for (Node& n : nodes_) {
      if (n.pid < 0 && more) {
        if (!Start(n)) return false;
      }
      if (n.pid > 0) anyRunning = true;
    }
    if (!anyRunning) break;
    // gaveUp makes this happen once. The loop then goes on without starting anything until each
    // killed door has been seen to end and been collected.
    if (now >= giveUp && !gaveUp) {
      gaveUp = true;
      failures_.push_back("gave up after " + std::to_string(maxSeconds) + " s");
      for (Node& n : nodes_)
        if (n.pid > 0) KillNode(n, "at the time limit");
    }

    std::vector<pollfd> fds;
    std::vector<Node*> of;
    auto wake = now + std::chrono::milliseconds(500);
    for (Node& n : nodes_) {
      if (n.pid < 0) continue;
      fds.push_back({n.master, POLLIN, 0});
      of.push_back(&n);
      // The wait ends at the earliest kill or step limit, or after 500 ms if neither comes sooner.
      // A time already past is raised to zero below, since ppoll refuses a negative one.
      if (n.killAt) wake = std::min(wake, *n.killAt);
      wake = std::min(wake, n.stepSince + kStepLimit);
    }
    auto wait = std::max<Clock::duration>(wake - now, Clock::duration::zero());
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // ppoll takes nanoseconds where poll takes whole milliseconds, and the kills after a
    // description are planned in microseconds. If a signal interrupts it, revents keep the zeros
    // they were given above, and this pass only looks at the times.
    int ready = ppoll(fds.data(), fds.size(), &ts, nullptr);
    if (ready < 0 && errno != EINTR) {
      failures_.push_back(std::string("poll: ") + std::strerror(errno));
      return false;
    }
    now = Clock::now();
    for (size_t i = 0; i < fds.size(); ++i) {
      Node& n = *of[i];
      bool gone = false;
      if (fds[i].revents != 0) {
        char buffer[8192];
        for (;;) {
          ssize_t got = read(n.master, buffer, sizeof buffer);
          if (got > 0) {
            n.out.append(buffer, static_cast<size_t>(got));
            continue;
          }
          if (got < 0 && errno == EINTR) continue;
          if (got < 0 && errno == EAGAIN) break;
          gone = true;  // EIO: every holder of the terminal has closed it
          break;
        }
        // Called even when the door has gone, so that its last output is handled before Ended
        // judges the step the run stopped at.
        Advance(n);
      }
      if (!gone && n.killAt && now >= *n.killAt) {
        KillNode(n, n.killAfterDescription > 0 ? "just after a description" : StepName(n.step));
        n.killAt.reset();
      }
      // Counted from the start of the step, not from the last output, so a door that keeps writing
      // without getting on is caught too. For the transfer step, the 30 s must cover all the files
      // of the session and their descriptions.
      if (!gone && !runs_[static_cast<size_t>(n.run)].killed && now - n.stepSince > kStepLimit) {
        failures_.push_back(
            "node " + std::to_string(n.number) + " waited " + std::to_string(kStepLimit.count()) +
            " s at the " + StepName(n.step) +
            "; its last output: " + n.out.substr(n.out.size() > 600 ? n.out.size() - 600 : 0));
        KillNode(n, "stuck");
        // KillNode counted this kill, but it is reported as a failure and not as one of the soak's
        // random kills.
        --kills_;
      }
      if (gone) Ended(n);
    }
  }
  seconds_ = std::chrono::duration<double>(Clock::now() - started).count();
  return true;
}

// ---- the checks

struct Findings {
  // Any entry here makes the exit code 1. Notes are only printed.
  std::vector<std::string> failures;
  std::vector<std::string> notes;
  void Fail(const std::string& s) { failures.push_back(s); }
};

Credit CreditOf(const std::vector<uint8_t>& record) {
  Credit c;
  if (record.size() < us::kDownloadCount + 4) return c;
  c.uploadKb = static_cast<int32_t>(fx::PeekU32(record, us::kUploadKilobytes));
  c.uploadCount = static_cast<int32_t>(fx::PeekU32(record, us::kUploadCount));
  c.downloadKb = static_cast<int32_t>(fx::PeekU32(record, us::kDownloadKilobytes));
  c.downloadCount = static_cast<int32_t>(fx::PeekU32(record, us::kDownloadCount));
  return c;
}

Credit Difference(const Credit& a, const Credit& b) {
  return {a.uploadKb - b.uploadKb, a.uploadCount - b.uploadCount, a.downloadKb - b.downloadKb,
          a.downloadCount - b.downloadCount};
}

bool SameOutsideCredits(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return false;
  // The 16 bytes from 220 to 235 are passed over, the room of the four 32-bit figures that
  // CreditOf reads. If the layout of the user record moves them, these bounds have to move too.
  for (size_t i = 0; i < a.size(); ++i)
    if ((i < 220 || i >= 236) && a[i] != b[i]) return false;
  return true;
}

// The BBS log: every line whole and known, each session's lines in order.
void CheckLog(const Bbs& bbs, std::vector<Session>& sessions, Findings& f) {
  fx::Bytes bytes = fx::ReadFileBytes(bbs.root + "/data/BBS.LOG");
  std::string text(bytes.begin(), bytes.end());
  // Two downloads of the same file in one session make equal lines and share one key. That is
  // enough, because only the session is taken from the entry; how often the line may occur is
  // settled by the comparison with want below.
  std::map<std::string, std::pair<int, size_t>> expected;  // line -> session, file
  for (size_t s = 0; s < sessions.size(); ++s) {
    const Session& session = sessions[s];
    for (size_t i = 0; i < session.files.size(); ++i)
      expected[LogLine(session, session.files[i],
                       bbs.userNames[static_cast<size_t>(session.node - 1)])] = {
          static_cast<int>(s), i};
  }
  size_t at = 0;
  int bad = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      f.Fail("the BBS log ends in a partial line: \"" + text.substr(at, 80) + "\"");
      break;
    }
    // The line keeps its line end, because the keys made by LogLine have it too.
    std::string line = text.substr(at, end + 2 - at);
    at = end + 2;
    auto it = expected.find(line);
    if (it == expected.end()) {
      // Only the first five bad lines are shown and the rest are counted: 8 bad lines give five
      // messages and "... 3 more".
      if (++bad <= 5)
        f.Fail("BBS log line not whole or not made by any transfer: \"" +
               line.substr(0, line.size() - 2) + "\"");
      continue;
    }
    Session& s = sessions[static_cast<size_t>(it->second.first)];
    s.loggedLines.push_back(line);
  }
  if (bad > 5) f.Fail("... " + std::to_string(bad - 5) + " more bad log lines");
  for (const Session& s : sessions) {
    std::vector<std::string> want;
    for (const FileTransfer& file : s.files)
      want.push_back(LogLine(s, file, bbs.userNames[static_cast<size_t>(s.node - 1)]));
    // Lines of different sessions may be mixed in the log, since the nodes write at the same time;
    // only the order within a session is held to. The size is compared first, because std::equal
    // would otherwise read past the end of want.
    bool prefix = s.loggedLines.size() <= want.size() &&
                  std::equal(s.loggedLines.begin(), s.loggedLines.end(), want.begin());
    if (!prefix) {
      f.Fail("session " + std::to_string(s.stamp) + " (node " + std::to_string(s.node) +
             "): its log lines are repeated or out of order");
    } else if (s.finished && s.loggedLines.size() != want.size()) {
      f.Fail("session " + std::to_string(s.stamp) + " (node " + std::to_string(s.node) +
             "): " + std::to_string(s.loggedLines.size()) + " of its " +
             std::to_string(want.size()) + " transfers are in the BBS log");
    }
  }
}

// The names reachable through an area's date list (walked from its head,
// bounded by the file's record count).
std::vector<std::string> ListedNames(const std::string& path, Findings& f) {
  fx::Bytes bytes = fx::ReadFileBytes(path);
  std::vector<std::string> names;
  if (bytes.size() < dir::kFirstRecord) {
    f.Fail(path + ": too short to be a directory file");
    return names;
  }
  uint32_t first = fx::PeekU32(bytes, rf::kFirstRecord);
  // Whole records only; a cut-off record at the end is not counted, so a link to it is reported as
  // leaving the file.
  uint32_t count =
      bytes.size() > first ? static_cast<uint32_t>((bytes.size() - first) / dir::kRecordSize) : 0;
  int32_t cur = static_cast<int32_t>(fx::PeekU32(bytes, ix::kDateHead));
  // Links count records from 1, and 0 ends the list. A sound list of 3 records reaches 0 after 3
  // steps; a list that loops is stopped when the steps exceed the count, after some names were
  // added twice.
  for (uint32_t steps = 0; cur != 0; ++steps) {
    if (cur < 0 || static_cast<uint32_t>(cur) > count || steps > count) {
      f.Fail(path + ": date list leaves the file or loops");
      break;
    }
    size_t record = first + static_cast<size_t>(cur - 1) * dir::kRecordSize;
    names.push_back(fx::PeekString(bytes, record + ix::kName, dir::kFileNameMax));
    cur = static_cast<int32_t>(fx::PeekU32(bytes, record + ix::kNext));
  }
  return names;
}

// Each name is taken out of times once it is accounted for: first the entries from before the
// soak, then the uploads of each session. Whatever is left at the end was put there by no
// transfer.
void CheckListings(const Bbs& bbs, const std::vector<Session>& sessions,
                   const std::vector<Run>& runs, Findings& f, int* loggedUnlisted) {
  for (const char* area : kUploadAreas) {
    std::vector<std::string> listed = ListedNames(bbs.root + "/data/" + area + ".SL2", f);
    std::map<std::string, int> times;
    for (const std::string& name : listed) ++times[name];
    for (const std::string& old : bbs.initialNames.at(area)) {
      if (times[old] != 1)
        f.Fail(std::string(area) + ": " + old + " listed " + std::to_string(times[old]) + " times");
      times.erase(old);
    }
    for (const Session& s : sessions) {
      if (s.area != area) continue;
      bool killed = runs[static_cast<size_t>(s.run)].killed;
      for (size_t i = 0; i < s.files.size(); ++i) {
        const FileTransfer& file = s.files[i];
        if (!file.upload) continue;
        // Works by position, since the logged lines are a prefix of the session's files. CheckLog
        // must have run first, or no upload would count as logged.
        bool logged = i < s.loggedLines.size();
        int n = times.count(file.name) ? times[file.name] : 0;
        times.erase(file.name);
        if (n > 1)
          f.Fail(std::string(area) + ": " + file.name + " listed " + std::to_string(n) + " times");
        // This holds for killed runs too: the door logs an upload before it inserts it, so a kill
        // between the two leaves a line without a listing, which is only counted below, but never
        // a listing without a line.
        if (n == 1 && !logged)
          f.Fail(std::string(area) + ": " + file.name + " listed but never logged");
        if (n == 0 && logged) {
          if (killed)
            ++*loggedUnlisted;
          else
            f.Fail(std::string(area) + ": " + file.name + " logged by a whole run but not listed");
        }
      }
    }
    for (const auto& [name, n] : times)
      f.Fail(std::string(area) + ": " + name + " listed but never uploaded");
  }
}

void CheckCredits(const Bbs& bbs, const std::vector<Session>& sessions,
                  const std::vector<Run>& runs, Findings& f) {
  fx::Bytes user = fx::ReadFileBytes(bbs.root + "/data/USER.SL2");
  std::map<int, const Run*> lastOfNode;
  // Holds the latest run seen of each node. During the loop it is the one before the current run;
  // after the loop it is the node's last, which is compared with the file as it is now.
  std::map<int, const Run*> previous;
  for (const Run& run : runs) {
    std::string who =
        "node " + std::to_string(run.node) + " run " + std::to_string(&run - runs.data());
    auto p = previous.find(run.node);
    if (p != previous.end() && p->second->after != run.before)
      f.Fail(who + ": the caller's record changed while no door of the caller ran");
    previous[run.node] = &run;
    if (run.before.size() != 256 || run.after.size() != 256) {
      f.Fail(who + ": the caller's record could not be read");
      continue;
    }
    if (!SameOutsideCredits(run.before, run.after))
      f.Fail(who + ": bytes of the caller's record other than the credits changed");
    Credit delta = Difference(CreditOf(run.after), CreditOf(run.before));
    // What the log lines of each session add up to.
    Credit whole;
    bool lastWhole = false;
    Credit last;
    for (size_t k = 0; k < run.sessions.size(); ++k) {
      const Session& s = sessions[static_cast<size_t>(run.sessions[k])];
      Credit c;
      int64_t up = 0, down = 0;
      for (size_t i = 0; i < s.loggedLines.size(); ++i) {
        const FileTransfer& file = s.files[i];
        if (file.upload) {
          ++c.uploadCount;
          up += file.size;
        } else {
          ++c.downloadCount;
          down += file.size;
        }
      }
      c.uploadKb = Kilobytes(up);
      c.downloadKb = Kilobytes(down);
      // Only the last session of a run can be unfinished, because the caller asks for the next one
      // after the closing pause. Finished sessions go into whole, and the unfinished one is kept
      // apart in last.
      if (k + 1 < run.sessions.size() || s.finished) {
        whole += c;
      } else {
        last = c;
        // The record is written after the last line, so the credit of an unfinished session is
        // possible only when all its lines are in the log.
        lastWhole = s.loggedLines.size() == s.files.size();
      }
    }
    if (!run.killed) {
      Credit logged = whole;
      logged += last;
      if (delta != logged)
        f.Fail(who + ": the caller was credited " + CreditText(delta) + ", the log lines say " +
               CreditText(logged));
      continue;
    }
    // A killed run: the sessions it finished, and the one it was in either
    // not at all or wholly (the record is written once, after the lines).
    Credit withLast = whole;
    withLast += last;
    // Say a killed run finished one session worth 10k up and was inside another worth 5k. A change
    // of 10k passes, and 15k passes only if all lines of the second are logged; 12k fails in
    // either case.
    if (delta != whole && !(lastWhole && delta == withLast))
      f.Fail(who + " (killed " + run.killedWhere + "): the caller was credited " +
             CreditText(delta) + ", the log lines allow " + CreditText(whole) +
             (lastWhole ? " or " + CreditText(withLast) : std::string()));
  }
  // The file on disk must still hold what was read when each node's last door ended. This is also
  // where the harm done by --damage credit shows, as it is done after those records were taken.
  for (const auto& [node, run] : previous) {
    size_t at = us::kFirstRecord + static_cast<size_t>(node - 1) * us::kRecordSize;
    std::vector<uint8_t> now;
    if (user.size() >= at + us::kRecordSize) {
      now.assign(user.begin() + static_cast<long>(at),
                 user.begin() + static_cast<long>(at + us::kRecordSize));
    }
    if (now != run->after)
      f.Fail("node " + std::to_string(node) + ": the caller's record changed after the last run");
  }
}

// The harm --damage asks for, done to the files as the nodes left them.
void Damage(const Options& o, const Bbs& bbs) {
  // The search starts before the final line end and so finds the end of the line before it; with a
  // single line there is none and the start is 0. Cutting 7 bytes takes the line end and five
  // characters of the name, so "Soak Caller 1" is left as "Soak Cal".
  if (o.damage == "log-line" || o.damage == "torn-line") {
    const std::string path = bbs.root + "/data/BBS.LOG";
    fx::Bytes log = fx::ReadFileBytes(path);
    std::string text(log.begin(), log.end());
    size_t last = text.size() >= 2 ? text.rfind("\r\n", text.size() - 3) : std::string::npos;
    size_t start = last == std::string::npos ? 0 : last + 2;
    text.resize(o.damage == "log-line" ? start : std::max(start, text.size() - 7));
    fx::WriteFileBytes(path, fx::Bytes(text.begin(), text.end()));
  } else if (o.damage == "listing") {
    for (const char* area : kUploadAreas) {
      const std::string path = bbs.root + "/data/" + area + ".SL2";
      fx::Bytes bytes = fx::ReadFileBytes(path);
      const size_t first = fx::PeekU32(bytes, rf::kFirstRecord);
      // Either the list's head or the next field of the record before. Writing the current
      // record's own next there takes it out of the date list while the record itself stays in the
      // file.
      size_t link = ix::kDateHead;  // where the link to the current record is kept
      for (int steps = 0; steps < 100000; ++steps) {
        uint32_t cur = fx::PeekU32(bytes, link);
        size_t record = first + static_cast<size_t>(cur - 1) * dir::kRecordSize;
        // cur has to be tested first: for 0, the offset computed above is meaningless.
        if (cur == 0 || record + dir::kRecordSize > bytes.size()) break;
        const std::string name = fx::PeekString(bytes, record + ix::kName, dir::kFileNameMax);
        if (!bbs.initialNames.at(area).count(name)) {
          fx::PatchU32(bytes, link, fx::PeekU32(bytes, record + ix::kNext));  // unlinked
          fx::WriteFileBytes(path, bytes);
          return;
        }
        link = record + ix::kNext;
      }
    }
  } else if (o.damage == "credit") {
    const std::string path = bbs.root + "/data/USER.SL2";
    fx::Bytes bytes = fx::ReadFileBytes(path);
    const size_t count = us::kFirstRecord + us::kUploadCount;  // the first caller's
    fx::PatchU32(bytes, count, fx::PeekU32(bytes, count) + 1);
    fx::WriteFileBytes(path, bytes);
  }
}

// Gives back the standard output only, so the callers add 2>&1 to see messages too. The status is
// -1 when the command could not be run or died by a signal, and the checks treat that like any
// other status but 0.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, got);
  int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  // A quote inside the text closes the quoted part, adds an escaped quote and opens a new part:
  // a'b becomes 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// korvante-check over the whole BBS. Damage is acceptable only where a run
// was killed while it could have been inside an insert, and only if
// --repair (when the tool has it) mends it.
void CheckIndexes(const Options& o, const Bbs& bbs, const std::vector<Run>& runs, Findings& f) {
  const std::string check =
      "KORVANTE_DRIVE_E=" + Quoted(bbs.root) + " " + Quoted(o.bin + "/korvante-check");
  int status = 0;
  std::string out = RunCommand(check + " --bbs " + Quoted(bbs.root + "/data") + " 2>&1", &status);
  if (status == 0) return;
  bool killedInBookkeeping = false;
  // One killed run anywhere in the soak is enough to let damage go to repair; where or when it was
  // killed is not looked at.
  for (const Run& run : runs) killedInBookkeeping |= run.killed;
  if (!killedInBookkeeping) {
    f.Fail("korvante-check found damage though no node was killed:\n" + out);
    return;
  }
  int helpStatus = 0;
  std::string help = RunCommand(check + " --help 2>&1", &helpStatus);
  if (help.find("--repair") == std::string::npos) {
    f.notes.push_back(
        "korvante-check reports (a node was killed inside an insert; this "
        "korvante-check has no --repair):\n" +
        out);
    return;
  }
  std::vector<std::string> files;
  for (const char* area : kUploadAreas)
    files.push_back(Quoted(bbs.root + "/data/" + area + ".SL2"));
  std::string list;
  for (const std::string& file : files) list += " " + file;
  int repairStatus = 0;
  std::string repaired = RunCommand(check + " --repair" + list + " 2>&1", &repairStatus);
  f.notes.push_back("korvante-check reported:\n" + out + "korvante-check --repair:\n" + repaired);
  // The second check decides. The exit code of the repair itself is not judged, and both outputs
  // are kept as a note even when the check then passes.
  std::string again = RunCommand(check + " --bbs " + Quoted(bbs.root + "/data") + " 2>&1", &status);
  if (status != 0) f.Fail("korvante-check after --repair:\n" + again);
}

std::string ProgramDir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

int Main(int argc, char** argv) {
  Options o;
  if (int code = ParseOptions(argc, argv, &o); code >= 0) return code;
  if (!o.seedGiven)
    o.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
             1'000'000'007ULL;
  if (o.bin.empty()) o.bin = ProgramDir();
  // Looked for before anything is built. A door that could not be run would otherwise show only as
  // runs ending with 127.
  for (const char* program : {"korvante", "BIMODEM.COM", "korvante-check"}) {
    if (access((o.bin + "/" + program).c_str(), X_OK) != 0) {
      std::fprintf(stderr, "korvante-soak: %s/%s is not there\n", o.bin.c_str(), program);
      return 2;
    }
  }
  std::printf("korvante-soak: %d nodes, %d transfers, seed %llu\n", o.nodes, o.transfers,
              static_cast<unsigned long long>(o.seed));
  // Flushed at once, so that the seed is on record however the soak ends; it is needed to repeat
  // the same choices.
  std::fflush(stdout);
  std::mt19937_64 rng(o.seed);
  signal(SIGPIPE, SIG_IGN);

  Bbs bbs;
  std::optional<fx::TempDir> scratch;  // the BBS's directory unless --work names one
  if (o.work.empty()) {
    scratch.emplace("kvsoak");
    if (scratch->path().empty()) {
      std::perror("korvante-soak: cannot make a scratch directory");
      return 2;
    }
    bbs.root = scratch->path();
  } else {
    std::error_code ec;
    fs::create_directories(o.work, ec);
    // Made absolute because each door changes to its node's directory before it runs and is given
    // paths built from the root; a relative one would there lead somewhere else.
    bbs.root = fs::absolute(o.work).string();
  }
  if (!BuildBbs(o, rng, &bbs)) {
    std::fprintf(stderr, "korvante-soak: cannot build the BBS in %s\n", bbs.root.c_str());
    if (scratch) scratch->Keep();
    return 2;
  }

  Soak soak(o, bbs);
  bool ran = soak.RunAll();
  Findings f;
  // When RunAll returned false its reason is among these, so the exit code is 1 even though no
  // check was made.
  for (const std::string& s : soak.failures()) f.Fail(s);
  int loggedUnlisted = 0;
  if (ran) {
    // The order matters. The harm must come after the last door has ended and before the first
    // check. CheckLog fills loggedLines, which the next two checks read. CheckIndexes comes last
    // because its repair rewrites the area files that CheckListings has to see as the nodes left
    // them.
    Damage(o, bbs);
    CheckLog(bbs, soak.sessions(), f);
    CheckListings(bbs, soak.sessions(), soak.runs(), f, &loggedUnlisted);
    CheckCredits(bbs, soak.sessions(), soak.runs(), f);
    CheckIndexes(o, bbs, soak.runs(), f);
  }

  int files = 0, sessions = 0, whole = 0;
  for (const Session& s : soak.sessions()) {
    files += static_cast<int>(s.loggedLines.size());
    ++sessions;
    whole += s.finished ? 1 : 0;
  }
  int killedRuns = 0;
  for (const Run& r : soak.runs()) killedRuns += r.killed ? 1 : 0;
  std::printf("runs %zu (%d killed), transfer sessions %d (%d finished), files logged %d\n",
              soak.runs().size(), killedRuns, sessions, whole, files);
  std::printf("%.1f s, %.1f transfers/s, %d kills, longest insert after a description %.1f ms\n",
              soak.Seconds(), soak.Seconds() > 0 ? files / soak.Seconds() : 0.0, soak.Kills(),
              soak.LongestInsertMs());
  if (loggedUnlisted > 0)
    std::printf("uploads logged by killed runs but not listed (killed before their insert): %d\n",
                loggedUnlisted);
  if (soak.InsertRefusals() > 0)
    std::printf("\"Error adding file...\" shown %d times\n", soak.InsertRefusals());
  for (const std::string& n : f.notes) std::printf("note: %s\n", n.c_str());
  for (const std::string& s : f.failures) std::printf("FAILED: %s\n", s.c_str());
  if (!f.failures.empty() || o.keep) {
    std::printf("the BBS is kept in %s\n", bbs.root.c_str());
    if (scratch) scratch->Keep();
  } else {
    // After a pass without --keep the whole root is removed, also when it was named with --work.
    std::error_code ec;
    fs::remove_all(bbs.root, ec);
  }
  if (f.failures.empty()) std::printf("korvante-soak: all checks passed\n");
  return f.failures.empty() ? 0 : 1;
}

}  // namespace
}  // namespace korvante::soak

int main(int argc, char** argv) { return korvante::soak::Main(argc, argv); }
