// korvante-node: serves one caller, whose connection is this program's
// standard input and output, on the first free node of the BBS, for hosts
// where no BBS starts the door (socat, systemd, xinetd, sshd in front). It
// takes the node's lock, writes the node's CONFIG.SL2 with this call in
// place of the BBS, runs the door there with the lock handed on, and, when the
// door has ended, keeps the call's date as the caller's last call.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/bytes.h"
#include "platform/clock.h"
#include "bbsdata/config.h"
#include "bbsdata/dates.h"
#include "bbsdata/node_lock.h"
#include "platform/command_line.h"
#include "platform/dos_namespace.h"
#include "platform/dos_path.h"
#include "platform/host_failure.h"
#include "platform/posix_file.h"
#include "platform/standard_descriptors.h"
#include "platform/sysop_log.h"
#include "tools/node/caller.h"
#include "tools/node/last_calls.h"
#include "tools/fixture/layout.h"
#include "tools/node/replace_file.h"

namespace korvante::node {
namespace {

constexpr ProgramText kNodeText = {
    "korvante-node",
    "korvante-node (--user NUMBER|NAME | --login [--map FILE]) [--minutes N] [--ansi 0|1]\n"
    "                     [--charset cp437|utf8] [--drives /LETTERS] [--env FILE] [--door PATH]\n"
    "                     NODE_DIR...",
    "\n"
    "Serves one caller, whose connection is standard input and output, on the\n"
    "first free node of the BBS: takes the node's lock, writes the node's\n"
    "CONFIG.SL2 for this call from the sysop's settings (KORVANTE.CFG in the\n"
    "node directory, made from CONFIG.SL2 by the node's first call; no call\n"
    "writes it), runs the door in the node directory and, when it ends, keeps\n"
    "the call's date as the caller's last call (KORVANTE.CAL beside USER.SL2).\n"
    "\n"
    "  --user NUMBER|NAME  the caller: a USER.SL2 record number or a user name\n"
    "                      (letter case ignored)\n"
    "  --login             the caller is the login name of this process's user\n"
    "                      (sshd), matched with the user names or through --map\n"
    "  --map FILE          with --login: lines of LOGIN NUMBER\n"
    "  --minutes N         minutes for this call (else the sysop's time limit)\n"
    "  --ansi 0|1          the caller's terminal takes ANSI codes or not (else\n"
    "                      as the sysop's settings say)\n"
    "  --charset cp437|utf8  the caller's character set, passed on to the door\n"
    "                      as KORVANTE_CHARSET (with --login: utf8 when LC_ALL,\n"
    "                      LC_CTYPE or LANG names UTF-8)\n"
    "  --drives /LETTERS   the door's drive argument, e.g. /CD\n"
    "  --env FILE          settings for the door, NAME=value a line\n"
    "  --door PATH         the door to run (default: korvante beside this program)\n"
    "  NODE_DIR...         the nodes' home directories (host paths), each with\n"
    "                      its CONFIG.SL2, tried in order\n"
    "\n"
    "Environment:\n"
    "  KORVANTE_LOG        the sysop's log, as the door writes it\n"
    "  KORVANTE_DRIVE_<L>  the drive map, as the door reads it\n"
    "  LC_ALL, LC_CTYPE, LANG  with --login: the caller's locale, for the charset\n"
    "  SSH_CONNECTION      set by sshd: standard error is the caller's, so the\n"
    "                      failure lines go to the system log instead\n"
    "\n"
    "Exit codes: the door's exit code when it ran; 1 when no node was free, no\n"
    "node could run the door or the caller is not known (the caller is told\n"
    "so); 2 for a wrong command line or an unreadable --env or --map file. See\n"
    "korvante-node(1).\n"};

const char* const kBusyLine = "All nodes are busy.  Please call again later.";
const char* const kCannotStartLine = "Korvante cannot start now.  Please call again later.";
const char* const kUnknownLine =
    "You are not known on this BBS.  Please ask the sysop for an account.";
constexpr size_t kHomeDirectoryMax = 60;

struct Options {
  std::string user;
  bool login = false;
  std::string map;
  int minutes = -1;
  int ansi = -1;
  std::string charset;
  std::string drives;
  std::string envFile;
  std::string door;
  std::vector<std::string> nodes;
};

int Usage(const std::string& why) { return UsageError(kNodeText, why); }

bool SmallNumber(const char* text, int low, int high, int* out) {
  const std::string s = text;
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = std::stoi(s);
  return *out >= low && *out <= high;
}

// -1 when the options are good; else the exit code, the answer (--help,
// --version) or the usage line printed.
int ParseOptions(int argc, char** argv, Options* o) {
  ParsedArguments line;
  if (int code = ParseArguments(argc, argv, kNodeText,
                                {{"--user", true},
                                 {"--login"},
                                 {"--map", true},
                                 {"--minutes", true},
                                 {"--ansi", true},
                                 {"--charset", true},
                                 {"--drives", true},
                                 {"--env", true},
                                 {"--door", true}},
                                &line);
      code >= 0) {
    return code;
  }
  o->nodes = line.operands;
  bool haveUser = false;
  for (const ParsedArguments::Given& given : line.options) {
    const std::string_view arg = given.name;
    const char* v = given.value.c_str();
    if (arg == "--login") {
      o->login = true;
    } else if (arg == "--user") {
      o->user = v;
      haveUser = true;
      if (o->user.empty()) return Usage("--user needs a record number or a name");
    } else if (arg == "--map") {
      o->map = v;
    } else if (arg == "--minutes") {
      if (!SmallNumber(v, 0, 32767, &o->minutes)) return Usage("--minutes takes 0 to 32767");
    } else if (arg == "--ansi") {
      if (!SmallNumber(v, 0, 1, &o->ansi)) return Usage("--ansi takes 0 or 1");
    } else if (arg == "--charset") {
      o->charset = v;
      if (o->charset != "cp437" && o->charset != "utf8")
        return Usage("--charset takes cp437 or utf8");
    } else if (arg == "--drives") {
      o->drives = v;
    } else if (arg == "--env") {
      o->envFile = v;
    } else if (arg == "--door") {
      o->door = v;
    }
  }
  if (haveUser == o->login) return Usage("name the caller with --user or --login (one of them)");
  if (!o->map.empty() && !o->login) return Usage("--map goes with --login");
  if (o->nodes.empty()) return Usage("no node directory given");
  return -1;
}

// One line to the caller. On a socket the line is let out before the end:
// the connection closes as soon as the client has taken the line (nothing of
// it left in the send queue), and what the client sent meanwhile is read and
// dropped, since closing a socket with unread input would reset it and lose
// the line. A client that takes nothing is given up after a while.
void TellCaller(const std::string& line) {
  constexpr int kGiveUpMs = 2000;
  constexpr int kLookMs = 10;  // how often the send queue is looked at
  const std::string text = line + "\r\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
  struct stat st {};
  if (::fstat(1, &st) != 0 || !S_ISSOCK(st.st_mode) || ::shutdown(1, SHUT_WR) != 0) return;
  char buffer[512];
  bool inputOpen = true;
  auto dropInput = [&](int waitMs) {
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) inputOpen = false;
    return n > 0;
  };
  const long long giveUp = korvante::NowMs() + kGiveUpMs;
  for (;;) {
    int queued = 0;
    if (::ioctl(1, SIOCOUTQ, &queued) != 0 || queued <= 0 || korvante::NowMs() >= giveUp) break;
    if (inputOpen) {
      (void)dropInput(kLookMs);
    } else {
      ::poll(nullptr, 0, kLookMs);
    }
  }
  while (inputOpen && korvante::NowMs() < giveUp && dropInput(0)) {}
}

bool ValidName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The --env file's settings into this process's environment (and so the
// door's). VORUR is the launcher's to set, per node.
bool ApplyEnvFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) {
    const int error = errno;
    SysopFailure("settings file (--env) cannot be read at", path, error);
    return false;
  }
  std::string text(bytes.begin(), bytes.end());
  size_t start = 0;
  for (int line = 1; start < text.size(); ++line) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string setting = text.substr(start, end - start);
    start = end + 1;
    if (!setting.empty() && setting.back() == '\r') setting.pop_back();
    if (setting.empty() || setting[0] == '#') continue;
    const size_t equals = setting.find('=');
    const std::string name = equals == std::string::npos ? "" : setting.substr(0, equals);
    if (!ValidName(name)) {
      SysopLog("settings file " + path + ": line " + std::to_string(line) +
               " is not NAME=value; left out");
      continue;
    }
    if (name == "VORUR") continue;
    ::setenv(name.c_str(), setting.substr(equals + 1).c_str(), 1);
  }
  return true;
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string result = real;
  std::free(real);
  return result;
}

// A file of directory dir by its DOS name, in whatever letter case it has
// there; the name as given when there is none yet.
std::string FileIn(const std::string& dir, const std::string& name) {
  return dir + "/" + MatchEntry(dir, name).value_or(name);
}

// The node's settings as the sysop keeps them: the BBS's CONFIG program
// writes CONFIG.SL2, and every call replaces CONFIG.SL2 with the call's
// fields, so the launcher builds each call's file from a copy no call writes.
constexpr char kSysopConfigName[] = "KORVANTE.CFG";

struct NodeConfig {
  std::string dir;            // host path, resolved
  std::string configPath;     // its CONFIG.SL2, the call's
  std::string settingsPath;   // the file the sysop's settings were read from
  bool keepSettings = false;  // read from CONFIG.SL2: no sysop's copy yet
  SystemConfig config;
};

// The node's settings: its KORVANTE.CFG, or CONFIG.SL2 as the sysop's CONFIG
// program wrote it where the node has no KORVANTE.CFG yet; false (with the
// reason logged unless quiet) when they are not settings the door would run with.
bool ReadNodeConfig(const std::string& nodeDir, NodeConfig* node, bool quiet = false) {
  node->dir = RealPath(nodeDir);
  if (node->dir.empty()) {
    if (!quiet) SysopFailure("node left out: its directory cannot be reached at", nodeDir, errno);
    return false;
  }
  node->configPath = FileIn(node->dir, "CONFIG.SL2");
  const std::optional<std::string> kept = MatchEntry(node->dir, kSysopConfigName);
  node->keepSettings = !kept;
  node->settingsPath = kept ? node->dir + "/" + *kept : node->configPath;
  const std::string name = kept ? kSysopConfigName : "CONFIG.SL2";
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(node->settingsPath, &bytes)) {
    if (!quiet)
      SysopFailure("node left out: " + name + " cannot be read at", node->settingsPath, errno);
    return false;
  }
  node->config = SystemConfig{};
  if (bytes.size() == kSystemConfigSize) {
    std::copy(bytes.begin(), bytes.end(), node->config.raw.begin());
    DecodeSystemConfig(node->config);
  }
  if (bytes.size() != kSystemConfigSize || node->config.configVersion < 200) {
    if (!quiet)
      SysopLog("node left out: " + name + " of another layout at " + node->settingsPath +
               (kept ? " (copy the CONFIG.SL2 the BBS's CONFIG program wrote over it)"
                     : " (run the BBS's CONFIG program)"));
    return false;
  }
  return true;
}

// The first call on a node keeps the sysop's settings, as CONFIG.SL2 holds
// them, in KORVANTE.CFG: false (logged) when they cannot be kept.
bool KeepSysopSettings(const NodeConfig& node) {
  const std::string path = node.dir + "/" + kSysopConfigName;
  if (int error = ReplaceFileWhole(
          path, std::vector<uint8_t>(node.config.raw.begin(), node.config.raw.end()));
      error != 0) {
    SysopFailure("node left out: the sysop's settings cannot be kept at", path, error);
    return false;
  }
  SysopLog("the sysop's settings of this node are kept in " + path +
           " from now on (copied from CONFIG.SL2, which each call replaces): edit that file");
  return true;
}

std::string LoginName() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr)
    return pw->pw_name;
  return {};
}

// The charset the caller's locale names, under sshd.
std::string CharsetOfLocale() {
  for (const char* value : {std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")}) {
    if (value == nullptr || *value == '\0') continue;
    std::string lower = value;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos
               ? "utf8"
               : "cp437";
  }
  return "cp437";
}

std::string DoorBeside() {
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "korvante";
  std::string path(exe, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "korvante";
}

volatile sig_atomic_t gDoor = 0;

// The front end stopping the call (systemd, a shutdown): the door ends as on
// a hang-up, and the launcher goes on to record the call.
void OnTerminate(int) {
  if (gDoor > 0) ::kill(gDoor, SIGTERM);
}

// The door's exit code (128 + n when signal n ended it), -1 when it could not start.
int RunDoor(const Options& o, const std::string& door, const NodeConfig& node,
            const std::string& vorur, const std::string& charset, int lockFd) {
  std::vector<std::string> args = {door};
  if (!o.drives.empty()) args.push_back(o.drives);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int startPipe[2];
  if (::pipe2(startPipe, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) ::signal(number, SIG_DFL);
    // The lock goes on to the door as the same open file: the node is never free in between.
    ::fcntl(lockFd, F_SETFD, 0);
    ::setenv(kNodeLockVariable, std::to_string(lockFd).c_str(), 1);
    ::setenv("VORUR", vorur.c_str(), 1);
    if (!charset.empty()) ::setenv("KORVANTE_CHARSET", charset.c_str(), 1);
    int error = 0;
    if (::chdir(node.dir.c_str()) != 0) {
      error = errno;
    } else {
      ::execvp(door.c_str(), argv.data());  // a bare name is looked for on PATH
      error = errno;
    }
    (void)!::write(startPipe[1], &error, sizeof error);
    ::_exit(127);
  }
  gDoor = pid;
  ::close(startPipe[1]);
  int startError = 0;
  ssize_t got;
  do {
    got = ::read(startPipe[0], &startError, sizeof startError);
  } while (got < 0 && errno == EINTR);
  ::close(startPipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  gDoor = 0;
  if (got == static_cast<ssize_t>(sizeof startError)) {
    SysopFailure("the door cannot be started at", door, startError);
    return -1;
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Who is calling, as IdentifyCaller found out.
enum class Identified {
  kFound,
  kUnknown,      // the caller is not known (exit code 1)
  kSysopsFault,  // USER.SL2 cannot be read (exit code 1)
  kMapUnread,    // the map file cannot be read (exit code 2)
};

// The caller's record (the reason logged when there is none).
Identified IdentifyCaller(const Options& o, const std::string& userFile, CallerFound* caller) {
  std::string who;
  if (o.login) {
    const std::string login = LoginName();
    who = "login \"" + login + "\"";
    if (!o.map.empty()) {
      const MapLookup lookup = MapLogin(o.map, login);
      if (!lookup.why.empty()) {
        SysopLog("map file (--map) cannot be read at " + lookup.why);
        return Identified::kMapUnread;
      }
      for (const std::string& fault : lookup.damage) SysopLog("map file " + o.map + ": " + fault);
      if (lookup.conflicting) {
        SysopLog("unknown caller turned away: " + who +
                 " names different records in the map file " + o.map);
        return Identified::kUnknown;
      }
      if (!lookup.number) {
        SysopLog("unknown caller turned away: " + who + " is not in the map file " + o.map);
        return Identified::kUnknown;
      }
      *caller = FindCaller(userFile, CallerQuery{*lookup.number, {}});
    } else {
      *caller = FindCaller(userFile, CallerQuery{0, login});
    }
  } else {
    who = "user \"" + o.user + "\"";
    *caller = FindCaller(userFile, QueryFromText(o.user));
  }
  if (caller->number > 0) return Identified::kFound;
  if (!caller->fileRead) {
    SysopLog("caller " + who + " turned away: USER.SL2 cannot be read: " + caller->why);
    return Identified::kSysopsFault;
  }
  SysopLog("unknown caller turned away: " + who + " names no record of " + userFile);
  return Identified::kUnknown;
}

// The call's last-call date, from KORVANTE.CAL; its damage is named.
PackedDate PreviousCall(const std::string& callsPath, int32_t user) {
  std::vector<int> damaged;
  const std::optional<PackedDate> date = ReadLastCall(callsPath, user, &damaged);
  if (!damaged.empty()) {
    std::string lines;
    for (size_t i = 0; i < damaged.size() && i < 10; ++i)
      lines += (i == 0 ? "" : ", ") + std::to_string(damaged[i]);
    if (damaged.size() > 10) lines += ", ...";
    SysopLog(
        std::to_string(damaged.size()) + " damaged line(s) of " + callsPath + " left out (line " +
        lines +
        "): they are not a record number and a date; the call's date is written back without them");
  }
  // A caller without a call kept yet has no previous call (no date: every
  // file is new), never the date of whoever used the node before.
  return date.value_or(PackedDate{});
}

int Run(const Options& o) {
  SetSysopLogProgram("korvante-node");
  if (!o.envFile.empty() && !ApplyEnvFile(o.envFile)) {
    TellCaller(kCannotStartLine);
    return 2;
  }
  for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) ::signal(number, SIG_IGN);
  struct sigaction terminate {};
  terminate.sa_handler = OnTerminate;
  sigemptyset(&terminate.sa_mask);
  ::sigaction(SIGTERM, &terminate, nullptr);

  DosNamespace names;
  names.MapFromEnvironment();

  // Who is calling, from the first usable node's BBS, before anything is
  // taken; a node passed over here is logged when it is tried for the call.
  std::optional<NodeConfig> firstNode;
  for (const std::string& dir : o.nodes) {
    NodeConfig node;
    if (ReadNodeConfig(dir, &node, true)) {
      firstNode = node;
      break;
    }
  }
  if (!firstNode) {
    for (const std::string& dir : o.nodes) {
      NodeConfig node;
      (void)ReadNodeConfig(dir, &node);  // each node's reason, once
    }
    SysopLog("no node directory holds a CONFIG.SL2 the door can run with; caller turned away");
    TellCaller(kCannotStartLine);
    return 1;
  }
  names.SetCurrentFromHost(firstNode->dir);
  const std::string userDosPath = firstNode->config.dataPath + "USER.SL2";
  DosNamespace::Resolved resolved;
  if (int error = names.Resolve(userDosPath, &resolved); error != 0) {
    SysopLog("caller turned away: USER.SL2 cannot be found at " +
             HostFailureText(userDosPath, error) + " (the data path of " + firstNode->settingsPath +
             ")");
    TellCaller(kCannotStartLine);
    return 1;
  }
  const std::string userFile = resolved.hostPath;
  CallerFound caller;
  switch (IdentifyCaller(o, userFile, &caller)) {
    case Identified::kFound: break;
    case Identified::kUnknown: TellCaller(kUnknownLine); return 1;
    case Identified::kSysopsFault: TellCaller(kCannotStartLine); return 1;
    case Identified::kMapUnread: TellCaller(kCannotStartLine); return 2;
  }
  const std::string callerText =
      "caller \"" + caller.name + "\" (user " + std::to_string(caller.number) + ")";

  // The first free node: its lock, then its CONFIG.SL2 written for this call.
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  const PackedDate today{static_cast<uint8_t>(local.tm_year % 100),
                         static_cast<uint8_t>(local.tm_mon + 1),
                         static_cast<uint8_t>(local.tm_mday)};
  const std::string callsPath = FileIn(userFile.substr(0, userFile.rfind('/')), kLastCallsName);
  bool someNodeBusy = false;
  for (const std::string& dir : o.nodes) {
    const std::string real = RealPath(dir);
    if (real.empty()) {
      SysopFailure("node left out: its directory cannot be reached at", dir, errno);
      continue;
    }
    std::unique_ptr<File> lock;
    const std::string lockPath = FileIn(real, kNodeLockName);
    if (PosixFile::Open(lockPath, OpenMode::kAppend, &lock) != dos::kOk) {
      SysopFailure(
          "node left out: its lock file cannot be opened or created (the node directory and "
          "KORVANTE.NOD must be writable for the launcher's account) at",
          lockPath, errno);
      continue;
    }
    const int locked = LockNode(*lock);
    if (locked == dos::kLockViolation) {
      someNodeBusy = true;
      continue;
    }
    if (locked != dos::kOk) {
      SysopLog("node left out: its lock cannot be taken at " + lockPath);
      continue;
    }
    NodeConfig node;
    if (!ReadNodeConfig(real, &node)) continue;
    SetSysopLogNode(node.config.nodeNumber);
    const std::string vorur = names.ToDos(node.dir);
    if (WithBackslash(vorur).size() > kHomeDirectoryMax || vorur.size() < 2 || vorur[1] != ':') {
      SysopLog("node left out: its DOS path " + vorur +
               " is not a drive path of at most 60 characters (map a drive closer to it)");
      SetSysopLogNode(-1);
      continue;
    }
    if (node.keepSettings && !KeepSysopSettings(node)) {
      SetSysopLogNode(-1);
      continue;
    }
    namespace call = fixture::layout::config;
    uint8_t* raw = node.config.raw.data();
    PutI32(raw, call::kCurrentUserNumber, caller.number);
    PutU8(raw, call::kLogonHour, static_cast<uint8_t>(local.tm_hour));
    PutU8(raw, call::kLogonMinute, static_cast<uint8_t>(local.tm_min));
    PutPackedDate(raw, call::kLastCallDate, PreviousCall(callsPath, caller.number));
    if (o.ansi >= 0) PutU8(raw, call::kAnsiGraphics, static_cast<uint8_t>(o.ansi));
    if (o.minutes >= 0) PutI16(raw, call::kTimeLimit, static_cast<int16_t>(o.minutes));
    if (int error = ReplaceFileWhole(
            node.configPath, std::vector<uint8_t>(node.config.raw.begin(), node.config.raw.end()));
        error != 0) {
      SysopFailure(
          "node left out: CONFIG.SL2 cannot be written for the call (the node directory must be "
          "writable for the launcher's account) at",
          node.configPath, error);
      SetSysopLogNode(-1);
      continue;
    }

    const std::string charset = !o.charset.empty() ? o.charset
                                : o.login          ? CharsetOfLocale()
                                                   : std::string();
    // A relative --door names a file from here, not from the node directory.
    std::string door = o.door.empty() ? DoorBeside() : o.door;
    if (door.find('/') != std::string::npos && door[0] != '/') {
      if (const std::string real = RealPath(door); !real.empty()) door = real;
    }
    SysopSessionLine("call: " + callerText + " on " + node.dir);
    const int code = RunDoor(o, door, node, vorur, charset, static_cast<PosixFile&>(*lock).fd());
    if (code < 0) {
      TellCaller(kCannotStartLine);
      return 1;
    }
    if (int error = RecordLastCall(callsPath, caller.number, today); error != 0) {
      SysopFailure("the call's date cannot be kept for the caller's next call at", callsPath,
                   error);
    }
    SysopSessionLine("call end: the door's exit code " + std::to_string(code));
    return code;
  }
  if (someNodeBusy) {
    SysopLog("all nodes are busy: " + callerText + " turned away");
    TellCaller(kBusyLine);
  } else {
    SysopLog("no node can take a call (each node's reason is above): " + callerText +
             " turned away");
    TellCaller(kCannotStartLine);
  }
  return 1;
}

}  // namespace
}  // namespace korvante::node

int main(int argc, char** argv) {
  korvante::SecureStandardDescriptors();
  korvante::node::Options options;
  if (int code = korvante::node::ParseOptions(argc, argv, &options); code >= 0) return code;
  return korvante::node::Run(options);
}
