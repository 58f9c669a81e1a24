// BIMODEM.COM stand-in: the transfer program the door runs, for the demo BBS
// and the end-to-end tests. It does what the door relies on and nothing more:
//
//   BIMODEM.COM /E0 /T <minutes> /I <result file>
//
// It reads BIMODEM.CFG from the VORUR directory (or the current directory),
// takes the download list, the reject list and the upload directory named in
// it, plays the remote side, moves the files, appends one 256-byte result
// record per file to the result file and ends with an exit code. DOS paths
// are resolved through the same drive map as the door's.
//
// The remote side comes from the script file named by BIMODEM_REMOTE, or,
// without it, from a person at the terminal. Script lines (blank lines and
// lines starting with # are ignored; words are separated by blanks):
//
//   date YYYY-MM-DD HH:MM[:SS]   date and time put into the records that
//                                follow (default: now)
//   received <host dir>          served downloads are copied into this
//                                directory (default: only counted)
//   download <DOS path>          the remote asks for a file. Served only from
//                                a directory of the download list that is not
//                                in the reject list: record "S", completed.
//                                A refused or missing file gets no record.
//   abort-download <DOS path>    as download, but the send breaks off:
//                                record "S", status "A", nothing copied
//   upload <name> <size> [description...]
//   upload <name> @<host file> [description...]
//                                the remote sends a file of <size> generated
//                                bytes (or the host file's bytes) under
//                                <name>. It is stored in the upload directory
//                                under the name's last component; text after
//                                a comma in <name> does not belong to the stored
//                                name but goes into the record's name field.
//                                A name already in the upload directory gets
//                                status "D" and is not overwritten; a name
//                                that cannot be stored there (not a DOS 8.3
//                                name, or . or ..) gets status "A".
//   abort-upload <name> <size>   the upload breaks off: status "A", no file
//   record <dir> <status> <size> <name field>[|<description>]
//                                a record written as given, for odd cases:
//                                <dir> one character (S, R, or any other),
//                                <status> one character, _ for a blank; \xHH
//                                in the texts stands for the byte HH
//   garbage <count>              appends <count> bytes of 0xEE: a partial
//                                record at the end of the result file
//   exit <code>                  the exit code (default 0), e.g. 100-104
//   wait-hangup                  says "BIMODEM: waiting for the line to
//                                drop" and waits (at most a minute) until
//                                the caller's line hangs up or its input
//                                ends, as a transfer in progress meets a
//                                lost carrier; the hang-up signal does not
//                                end it. The lines after it run on.
//
// A malformed script line is reported on stderr and ends the run with exit
// code 1, before anything is transferred.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/dos_namespace.h"
#include "platform/dos_path.h"
#include "platform/platform.h"
#include "platform/posix_file.h"
#include "tools/fixture/bbs_builder.h"

namespace fs = std::filesystem;

namespace korvante::bimodem {

namespace {

constexpr size_t kConfigSize = 739;

struct Stamp {
  uint16_t year = 1992;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct Record {
  Stamp stamp;
  char direction = 'S';
  std::string name;
  char status = ' ';
  std::string description;
  int32_t size = 0;
};

struct Settings {
  std::string resultPath;  // DOS path from /I
  std::string downloadList;
  std::string rejectList;
  std::string uploadDir;  // DOS text as configured
  std::vector<fs::path> allowed;
  std::vector<fs::path> rejected;
  fs::path uploadHostDir;
};

// The door's drive map (only the file system is needed here, so the
// terminal stays as the door handed it over).
class Drives {
 public:
  Drives() { names_.MapFromEnvironment(); }
  std::string HostPath(const std::string& dosPath) const {
    DosNamespace::Resolved where;
    if (names_.Resolve(dosPath, &where) != 0) return {};
    return where.hostPath;
  }
  int Open(const std::string& dosPath, OpenMode mode, std::unique_ptr<File>* out) const {
    DosNamespace::Resolved where;
    int error = names_.Resolve(dosPath, &where);
    if (error != 0) return error;
    return PosixFile::Open(where.hostPath, mode, out);
  }

 private:
  DosNamespace names_;
};

const Drives& P() {
  static const Drives drives;
  return drives;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  return s;
}

std::string Trim(std::string s) {
  s = TrimRight(std::move(s));
  size_t start = 0;
  while (start < s.size() && static_cast<unsigned char>(s[start]) <= ' ') ++start;
  return s.substr(start);
}

Stamp Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  Stamp s;
  s.year = static_cast<uint16_t>(tm.tm_year + 1900);
  s.month = static_cast<uint8_t>(tm.tm_mon + 1);
  s.day = static_cast<uint8_t>(tm.tm_mday);
  s.hour = static_cast<uint8_t>(tm.tm_hour);
  s.minute = static_cast<uint8_t>(tm.tm_min);
  s.second = static_cast<uint8_t>(tm.tm_sec);
  return s;
}

// A DOS path as a canonical host path (symbolic links and .. resolved), so
// that two spellings of one directory compare equal.
fs::path Canonical(const std::string& dosPath) {
  std::error_code ec;
  std::string host = P().HostPath(dosPath);
  if (host.empty()) return {};
  fs::path p = fs::weakly_canonical(fs::path(host), ec);
  if (ec) return {};
  if (!p.has_filename()) p = p.parent_path();
  return p;
}

bool ReadWhole(const std::string& dosPath, std::vector<uint8_t>& out) {
  std::unique_ptr<File> file;
  if (P().Open(dosPath, OpenMode::kReadOnly, &file) != dos::kOk) return false;
  uint32_t size = 0;
  if (file->Size(&size) != dos::kOk) return false;
  out.assign(size, 0);
  uint32_t done = 0;
  if (size > 0 && (file->ReadAt(0, out.data(), size, &done) != dos::kOk || done != size)) {
    return false;
  }
  file->Close();
  return true;
}

std::string TextField(const std::vector<uint8_t>& cfg, size_t offset) {
  return TrimRight(std::string(reinterpret_cast<const char*>(cfg.data() + offset), 80));
}

std::vector<fs::path> ReadList(const std::string& dosPath) {
  std::vector<fs::path> dirs;
  std::vector<uint8_t> bytes;
  if (!ReadWhole(dosPath, bytes)) return dirs;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty()) continue;
    fs::path p = Canonical(line);
    if (!p.empty()) dirs.push_back(p);
  }
  return dirs;
}

bool Contains(const std::vector<fs::path>& dirs, const fs::path& dir) {
  return std::find(dirs.begin(), dirs.end(), dir) != dirs.end();
}

std::string HomeDirectoryFromEnv() {
  const char* vorur = std::getenv("VORUR");
  if (vorur == nullptr || *vorur == '\0') return {};
  return WithBackslash(vorur).substr(0, 60);
}

bool LoadSettings(Settings& s) {
  std::vector<uint8_t> cfg;
  if (!ReadWhole(HomeDirectoryFromEnv() + "BIMODEM.CFG", cfg) || cfg.size() < kConfigSize) {
    std::cerr << "BIMODEM: cannot read BIMODEM.CFG\n";
    return false;
  }
  s.downloadList = TextField(cfg, 41);
  s.uploadDir = TextField(cfg, 121);
  s.rejectList = TextField(cfg, 394);
  s.allowed = ReadList(s.downloadList);
  s.rejected = ReadList(s.rejectList);
  s.uploadHostDir = Canonical(s.uploadDir);
  return true;
}

// ---- the result file

// The record as the fixture builds it from the documented offsets.
std::vector<uint8_t> EncodeRecord(const Record& r) {
  fixture::ResultLayout layout;
  layout.day = r.stamp.day;
  layout.month = r.stamp.month;
  layout.year = r.stamp.year;
  layout.hour = r.stamp.hour;
  layout.minute = r.stamp.minute;
  layout.second = r.stamp.second;
  layout.direction = r.direction;
  layout.name = r.name;
  layout.status = r.status;
  layout.description = r.description;
  layout.size = r.size;
  return fixture::BuildTransferResult(layout);
}

// Appends to the result file, as the real program does: the door removes it
// before each run.
bool AppendResult(const std::string& dosPath, const std::vector<uint8_t>& bytes) {
  std::unique_ptr<File> file;
  if (P().Open(dosPath, OpenMode::kReadWrite, &file) != dos::kOk &&
      P().Open(dosPath, OpenMode::kCreate, &file) != dos::kOk) {
    std::cerr << "BIMODEM: cannot write " << dosPath << "\n";
    return false;
  }
  uint32_t size = 0;
  uint32_t done = 0;
  bool ok =
      file->Size(&size) == dos::kOk &&
      file->WriteAt(size, bytes.data(), static_cast<uint32_t>(bytes.size()), &done) == dos::kOk &&
      done == bytes.size();
  return file->Close() == dos::kOk && ok;
}

// ---- the remote side's actions

class Session {
 public:
  explicit Session(Settings& s) : s_(s) {}

  Stamp stamp = Now();
  std::optional<fs::path> receivedDir;
  int exitCode = 0;
  std::vector<uint8_t> output;

  void Emit(Record r) {
    r.stamp = stamp;
    std::vector<uint8_t> b = EncodeRecord(r);
    output.insert(output.end(), b.begin(), b.end());
  }

  // The file a download request names, when the lists allow it.
  std::optional<fs::path> Servable(const std::string& dosPath) {
    fs::path file = Canonical(dosPath);
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec)) return std::nullopt;
    fs::path dir = file.parent_path();
    if (!Contains(s_.allowed, dir) || Contains(s_.rejected, dir)) return std::nullopt;
    return file;
  }

  void Download(const std::string& dosPath, bool abort) {
    std::optional<fs::path> file = Servable(dosPath);
    if (!file) return;  // refused: nothing sent, no record
    std::error_code ec;
    auto size = static_cast<int32_t>(std::min<uintmax_t>(fs::file_size(*file, ec), INT32_MAX));
    if (!abort && receivedDir) {
      fs::copy_file(*file, *receivedDir / file->filename(), fs::copy_options::overwrite_existing,
                    ec);
    }
    Emit(Record{{}, 'S', dosPath, abort ? 'A' : ' ', "", size});
  }

  // The name's last component, upper-cased, when it can be a file of the
  // upload directory: a DOS 8.3 name (so the door's short name of the record
  // is the name the file is stored under), no separators, no control
  // characters, not . or ..
  static std::optional<std::string> StoredName(const std::string& remote) {
    std::string name = remote.substr(0, remote.find(','));
    size_t cut = name.find_last_of("\\/:");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    name = Upper(Trim(name));
    if (name.empty() || name == "." || name == ".." || name.size() > 12) return std::nullopt;
    size_t dot = name.find('.');
    if (dot == 0 || std::min(dot, name.size()) > 8 ||
        (dot != std::string::npos &&
         (name.find('.', dot + 1) != std::string::npos || name.size() - dot > 4))) {
      return std::nullopt;
    }
    for (char c : name) {
      auto u = static_cast<unsigned char>(c);
      if (u < 33 || u == 127 || std::string("\"*<>?|").find(c) != std::string::npos) {
        return std::nullopt;
      }
    }
    return name;
  }

  bool ExistsInUploadDir(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(s_.uploadHostDir, ec)) {
      if (Upper(entry.path().filename().string()) == name) return true;
    }
    return false;
  }

  void Upload(const std::string& remote, const std::vector<uint8_t>& content,
              const std::string& description, bool abort) {
    std::optional<std::string> name = StoredName(remote);
    size_t comma = remote.find(',');
    std::string field = s_.uploadDir + (name ? *name : remote) +
                        (comma == std::string::npos ? "" : remote.substr(comma));
    auto size = static_cast<int32_t>(std::min<size_t>(content.size(), INT32_MAX));
    std::error_code ec;
    if (abort || !name || !fs::is_directory(s_.uploadHostDir, ec)) {
      Emit(Record{{}, 'R', field, 'A', description, size});
      return;
    }
    if (ExistsInUploadDir(*name)) {
      Emit(Record{{}, 'R', field, 'D', description, size});
      return;
    }
    // "x": never overwrite, never follow a link someone left under that name.
    fs::path target = s_.uploadHostDir / *name;
    std::FILE* f = std::fopen(target.c_str(), "wbx");
    if (f == nullptr) {
      Emit(Record{{}, 'R', field, errno == EEXIST ? 'D' : 'A', description, size});
      return;
    }
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) fs::remove(target, ec);
    Emit(Record{{}, 'R', field, ok ? ' ' : 'A', description, size});
  }

 private:
  Settings& s_;
};

// ---- script

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool ParseInt(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

std::vector<uint8_t> Generated(size_t size, const std::string& seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>('A' + (i + seed.size()) % 26);
  }
  return bytes;
}

bool Content(const std::string& layout, const std::string& name, std::vector<uint8_t>& out) {
  if (!layout.empty() && layout[0] == '@') {
    std::ifstream in(layout.substr(1), std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  }
  long long size = 0;
  if (!ParseInt(layout, size) || size < 0 || size > (64LL << 20)) return false;
  out = Generated(static_cast<size_t>(size), name);
  return true;
}

struct Step {
  int line = 0;
  std::string verb;
  std::vector<std::string> words;
  std::string rest;  // the text after the first two words
  std::string raw;   // the text after the verb
};

std::string RestAfterWords(const std::string& text, int words) {
  size_t pos = 0;
  for (int i = 0; i < words; ++i) {
    pos = text.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) return {};
    pos = text.find_first_of(" \t", pos);
    if (pos == std::string::npos) return {};
  }
  return Trim(text.substr(pos));
}

bool Fail(const Step& step, const std::string& why) {
  std::cerr << "BIMODEM: script line " << step.line << ": " << why << "\n";
  return false;
}

// Checks every line before anything is transferred.
bool ParseScript(const std::string& path, std::vector<Step>& steps) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "BIMODEM: cannot read script " << path << "\n";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    Step step;
    step.line = number;
    std::istringstream words(text);
    words >> step.verb;
    for (std::string w; words >> w;) step.words.push_back(w);
    step.raw = RestAfterWords(text, 1);
    step.rest = RestAfterWords(text, 3);
    const std::string& v = step.verb;
    size_t n = step.words.size();
    long long value = 0;
    if (v == "date") {
      if (n < 2) return Fail(step, "date needs YYYY-MM-DD HH:MM[:SS]");
    } else if (v == "received" || v == "download" || v == "abort-download") {
      if (n < 1) return Fail(step, v + " needs a path");
    } else if (v == "upload" || v == "abort-upload") {
      if (n < 2) return Fail(step, v + " needs a name and a size");
    } else if (v == "record") {
      if (n < 4 || step.words[0].size() != 1 || step.words[1].size() != 1 ||
          !ParseInt(step.words[2], value)) {
        return Fail(step, "record needs <dir> <status> <size> <name>");
      }
    } else if (v == "wait-hangup") {
      if (n != 0) return Fail(step, "wait-hangup takes nothing");
    } else if (v == "garbage" || v == "exit") {
      if (n != 1 || !ParseInt(step.words[0], value) || value < 0 || (v == "exit" && value > 255) ||
          value > (1 << 20)) {
        return Fail(step, v + " needs a number");
      }
    } else {
      return Fail(step, "unknown word " + v);
    }
    steps.push_back(std::move(step));
  }
  return true;
}

bool ParseStamp(const Step& step, Stamp& stamp) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (std::sscanf(step.words[0].c_str(), "%d-%d-%d", &y, &mo, &d) != 3) return false;
  if (std::sscanf(step.words[1].c_str(), "%d:%d:%d", &h, &mi, &s) < 2) return false;
  stamp = Stamp{static_cast<uint16_t>(y), static_cast<uint8_t>(mo), static_cast<uint8_t>(d),
                static_cast<uint8_t>(h),  static_cast<uint8_t>(mi), static_cast<uint8_t>(s)};
  return true;
}

// The remote side goes away: the terminal hangs up (POLLHUP, EIO) or the
// input ends. SIGHUP is ignored first, so the records so far are still
// written, as the real program writes them after a loss of carrier.
void WaitForHangUp() {
  ::signal(SIGHUP, SIG_IGN);
  std::cout << "BIMODEM: waiting for the line to drop\r\n" << std::flush;
  for (int waited = 0; waited < 600; ++waited) {
    struct pollfd p {
      0, POLLIN, 0
    };
    int rc = ::poll(&p, 1, 100);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
    if (rc > 0) {
      char buffer[256];
      ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0 && !(n < 0 && errno == EINTR)) return;
    }
  }
}

bool RunScript(Session& session, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    const std::string& v = step.verb;
    if (v == "date") {
      if (!ParseStamp(step, session.stamp)) return Fail(step, "bad date");
    } else if (v == "received") {
      session.receivedDir = fs::path(step.raw);
    } else if (v == "download" || v == "abort-download") {
      session.Download(step.raw, v == "abort-download");
    } else if (v == "upload" || v == "abort-upload") {
      std::vector<uint8_t> content;
      if (!Content(step.words[1], step.words[0], content)) return Fail(step, "bad size or file");
      session.Upload(step.words[0], content, v == "upload" ? step.rest : "", v == "abort-upload");
    } else if (v == "record") {
      std::string fields = Unescape(RestAfterWords(step.raw, 3));
      size_t bar = fields.find('|');
      Record r;
      r.direction = step.words[0][0];
      r.status = step.words[1][0] == '_' ? ' ' : step.words[1][0];
      r.size = static_cast<int32_t>(std::stoll(step.words[2]));
      r.name = fields.substr(0, bar);
      if (bar != std::string::npos) r.description = fields.substr(bar + 1);
      session.Emit(r);
    } else if (v == "garbage") {
      session.output.insert(session.output.end(), std::stoul(step.words[0]), 0xEE);
    } else if (v == "exit") {
      session.exitCode = std::stoi(step.words[0]);
    } else if (v == "wait-hangup") {
      WaitForHangUp();
    }
  }
  return true;
}

// ---- a person at the terminal plays the remote side

// One answer line: it ends at CR, LF, CR LF or CR NUL, as a terminal in raw
// mode or a telnet client sends it.
bool ReadAnswer(std::istream& in, std::string* line) {
  static bool afterCr = false;
  line->clear();
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    if (afterCr) {
      afterCr = false;
      if (c == '\n' || c == '\0') continue;
    }
    if (c == '\r') {
      afterCr = true;
      return true;
    }
    if (c == '\n') return true;
    line->push_back(static_cast<char>(c));
  }
  return !line->empty();
}

std::string Ask(const std::string& question) {
  std::cout << question << std::flush;
  std::string answer;
  if (!ReadAnswer(std::cin, &answer)) return {};
  return Trim(answer);
}

void RunInteractive(Session& session, const Settings& s) {
  std::cout << "\r\nBimodem (stand-in): you are the remote side.\r\n";
  std::vector<std::pair<std::string, fs::path>> offered;
  std::vector<uint8_t> list;
  if (ReadWhole(s.downloadList, list)) {
    std::istringstream in(std::string(list.begin(), list.end()));
    for (std::string dir; std::getline(in, dir);) {
      dir = Trim(dir);
      if (!dir.empty() && std::string("\\/:").find(dir.back()) == std::string::npos) {
        dir += '\\';
      }
      fs::path host = Canonical(dir);
      if (host.empty() || Contains(s.rejected, host)) continue;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(host, ec)) {
        if (!entry.is_regular_file(ec) || offered.size() >= 40) continue;
        offered.emplace_back(dir + Upper(entry.path().filename().string()), entry.path());
      }
    }
  }
  if (offered.empty()) {
    std::cout << "Nothing is offered for download.\r\n";
  } else {
    std::cout << "Files you may download:\r\n";
    for (size_t i = 0; i < offered.size(); ++i) {
      std::cout << "  " << (i + 1) << ". " << offered[i].first << "\r\n";
    }
    std::istringstream picks(Ask("Download which (numbers, blank-separated; Enter for none): "));
    for (long long n = 0; picks >> n;) {
      if (n >= 1 && static_cast<size_t>(n) <= offered.size()) {
        session.Download(offered[n - 1].first, false);
      }
    }
  }
  std::cout << "Uploads go to " << s.uploadDir << "\r\n";
  std::string name = Ask("Name of a sample file to upload (Enter for none): ");
  if (!name.empty()) {
    std::string description = Ask("Its description (Enter to let the BBS ask): ");
    session.Upload(name, Generated(3000, name), description, false);
  }
  std::cout << "Transfer complete.\r\n" << std::flush;
}

constexpr ProgramText kBimodemText = {
    "BIMODEM.COM", "BIMODEM.COM /E0 /T <minutes> /I <result file>",
    "The stand-in transfer program of the demo BBS and the tests: it plays the\n"
    "remote side of a transfer from a script, or asks a person at the terminal.\n"
    "\n"
    "Environment:\n"
    "  VORUR               the directory of BIMODEM.CFG (DOS path; else the current one)\n"
    "  KORVANTE_DRIVE_<L>  host directory of DOS drive L: (C: is / unless set)\n"
    "  BIMODEM_REMOTE      the script of the remote side (a host path)\n"};

int Run(int argc, char** argv) {
  // The door's DOS command tail; no option of its own.
  ParsedArguments line;
  if (int code = ParseArguments(argc, argv, kBimodemText, {}, &line); code >= 0) return code;
  const std::vector<std::string>& args = line.operands;
  Settings settings;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = Upper(args[i]);
    if (arg == "/I" && i + 1 < args.size())
      settings.resultPath = args[++i];
    else if (arg.rfind("/I", 0) == 0 && arg.size() > 2)
      settings.resultPath = args[i].substr(2);
    else if (arg == "/T" && i + 1 < args.size())
      ++i;
  }
  if (settings.resultPath.empty()) {
    std::cerr << "BIMODEM: no result file given (/I)\n";
    return 1;
  }
  if (!LoadSettings(settings)) return 1;

  Session session(settings);
  const char* script = std::getenv("BIMODEM_REMOTE");
  if (script != nullptr && *script != '\0') {
    std::vector<Step> steps;
    if (!ParseScript(script, steps)) return 1;
    if (!RunScript(session, steps)) return 1;
  } else {
    RunInteractive(session, settings);
  }
  if (!session.output.empty() && !AppendResult(settings.resultPath, session.output)) return 1;
  return session.exitCode;
}

}  // namespace

}  // namespace korvante::bimodem

int main(int argc, char** argv) { return korvante::bimodem::Run(argc, argv); }
