// korvante-check: the sysop's consistency check of FILEDIR.SL2 and the
// areas' directory files.
//
//   korvante-check FILE.SL2...        host paths; FILEDIR.SL2 by its name,
//                                     every other file as a directory file
//   korvante-check --bbs DATADIR      DATADIR's FILEDIR.SL2 and the directory
//                                     file of each area it lists
//   --repair                          also mend what the links settle (see
//                                     repair.h), under the file's header lock,
//                                     after keeping a copy of the original
//                                     (FILE.bak, FILE.bak2, ...)
//
// Drive letters in the areas' paths are mapped as the door maps them
// (KORVANTE_DRIVE_<L>; C: is the host root unless mapped).
//
// Exit code: 0 when every file named was checked and is sound (after
// --repair: nothing is left wrong), 1 when damage was found or a file could
// not be checked (its path maps to no host file, it is missing or
// unreadable), 2 for a wrong command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/dos_namespace.h"
#include "tools/check/index_check.h"
#include "tools/check/repair.h"
#include "tools/check/unlisted.h"

namespace {

using korvante::ParseArguments;
using korvante::ParsedArguments;
using korvante::ProgramText;
using korvante::UsageError;
using korvante::check::CheckIndexedFile;
using korvante::check::CheckResult;
using korvante::check::FileKind;

struct Totals {
  int files = 0;
  int damaged = 0;
  bool repair = false;
  int unchecked = 0;  // named, but could not be read or found
};

// The region the door's nodes lock around every change of a file's
// structure: bytes 0-11, as an open-file-description lock.
bool LockHeader(int fd, bool lock) {
  struct flock fl {};
  fl.l_type = static_cast<short>(lock ? F_WRLCK : F_UNLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 12;
  // A node holds the lock only for one insert; it is waited for as long as
  // the door itself waits for it (about 23 seconds), sleeping between tries.
  for (int tries = 0; tries < 230; ++tries) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

bool ReadAll(int fd, std::vector<uint8_t>* out) {
  out->clear();
  uint8_t buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->insert(out->end(), buffer, buffer + n);
    at += n;
  }
}

bool WriteAll(int fd, const uint8_t* data, size_t length, off_t at) {
  while (length > 0) {
    ssize_t n = ::pwrite(fd, data, length, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// A copy of the original beside it, under a name no earlier copy has.
std::string KeepCopy(const std::string& path, const std::vector<uint8_t>& bytes) {
  for (int i = 1; i < 1000; ++i) {
    std::string name = path + ".bak" + (i == 1 ? std::string() : std::to_string(i));
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    bool ok = WriteAll(fd, bytes.data(), bytes.size(), 0) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
      ::unlink(name.c_str());
      return {};
    }
    return name;
  }
  return {};
}

// Mends the file under its header lock: reads it, mends the bytes, keeps a
// copy of the original and writes back only the bytes that changed. Returns
// false when the file could not be read, locked or written.
bool RepairFile(const std::string& label, const std::string& hostPath, FileKind kind,
                std::vector<uint8_t>* bytes) {
  int fd = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::printf("%s: cannot be opened for repair\n", label.c_str());
    return false;
  }
  bool ok = false;
  if (!LockHeader(fd, true)) {
    std::printf("%s: its header lock cannot be taken; not repaired\n", label.c_str());
  } else if (!ReadAll(fd, bytes)) {
    std::printf("%s: cannot be read\n", label.c_str());
  } else {
    const std::vector<uint8_t> original = *bytes;
    std::vector<std::string> changes = korvante::check::RepairIndexedFile(*bytes, kind);
    if (changes.empty()) {
      ok = true;
    } else if (std::string copy = KeepCopy(hostPath, original); copy.empty()) {
      std::printf("%s: no copy of the original could be written; not repaired\n", label.c_str());
      *bytes = original;
    } else {
      ok = true;
      for (size_t i = 0; i < bytes->size() && ok;) {
        if ((*bytes)[i] == original[i]) {
          ++i;
          continue;
        }
        size_t end = i;
        while (end < bytes->size() && (*bytes)[end] != original[end]) ++end;
        ok = WriteAll(fd, bytes->data() + i, end - i, static_cast<off_t>(i));
        i = end;
      }
      ok = ok && ::fsync(fd) == 0;
      std::printf("%s: original kept as %s\n", label.c_str(), copy.c_str());
      for (const std::string& c : changes) {
        std::printf("%s: repaired: %s\n", label.c_str(), c.c_str());
      }
      if (!ok) std::printf("%s: writing the repair failed\n", label.c_str());
    }
    LockHeader(fd, false);
  }
  ::close(fd);
  return ok;
}

// errno says why when it fails.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), buffer, buffer + n);
  }
  ::close(fd);
  return true;
}

std::string BaseNameUpper(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return base;
}

CheckResult CheckFile(const std::string& label, const std::string& hostPath, FileKind kind,
                      Totals& totals) {
  std::vector<uint8_t> bytes;
  if (totals.repair) {
    if (!RepairFile(label, hostPath, kind, &bytes)) {
      ++totals.unchecked;
      return {};
    }
  } else if (!ReadWhole(hostPath, &bytes)) {
    std::printf("%s: cannot be read (%s); not checked\n", label.c_str(), std::strerror(errno));
    ++totals.unchecked;
    return {};
  }
  ++totals.files;
  CheckResult r = CheckIndexedFile(bytes, kind);
  const char* left = totals.repair ? "not mended: " : "";
  for (const std::string& p : r.problems) {
    std::printf("%s: %s%s\n", label.c_str(), left, p.c_str());
  }
  for (const std::string& n : r.notes) std::printf("%s: note: %s\n", label.c_str(), n.c_str());
  if (r.problems.empty()) {
    std::printf("%s: OK, %d %s in %d records, %d free\n", label.c_str(), r.entries,
                kind == FileKind::kAreaList ? "areas" : "entries", r.records, r.freeRecords);
  } else {
    ++totals.damaged;
  }
  return r;
}

korvante::DosNamespace DriveMap() {
  korvante::DosNamespace ns;
  ns.MapDrive('C', "/");
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string var = std::string("KORVANTE_DRIVE_") + letter;
    if (const char* dir = std::getenv(var.c_str()); dir != nullptr && *dir != '\0') {
      ns.MapDrive(letter, dir);
    }
  }
  if (char* cwd = getcwd(nullptr, 0); cwd != nullptr) {
    ns.SetCurrentFromHost(cwd);
    std::free(cwd);
  }
  return ns;
}

// The areas that keep their files in one host directory, and the names
// their sound directory files list.
struct AreaFiles {
  std::string labels;
  std::set<std::string> listed;
};

// Notes, per host directory, the files that no area keeping its files there
// lists (a transfer that stored a file and never reported it leaves one).
void NoteUnlistedFiles(const std::map<std::string, AreaFiles>& byDir) {
  constexpr size_t kShown = 20;
  for (const auto& [hostDir, areas] : byDir) {
    const std::vector<std::string> names = korvante::check::UnlistedFiles(hostDir, areas.listed);
    for (size_t i = 0; i < names.size() && i < kShown; ++i) {
      std::printf("%s: note: unlisted file of the area: %s (in %s; list it or remove it)\n",
                  areas.labels.c_str(), names[i].c_str(), hostDir.c_str());
    }
    if (names.size() > kShown) {
      std::printf("%s: note: ... and %zu more unlisted files\n", areas.labels.c_str(),
                  names.size() - kShown);
    }
  }
}

// Adds a sound directory file's names to the areas of its files' directory.
void AddAreaFiles(const korvante::DosNamespace& ns, const std::string& areaName,
                  const CheckResult& r, std::map<std::string, AreaFiles>* byDir) {
  std::string dosPath = r.filePath;
  while (dosPath.size() > 3 && (dosPath.back() == '\\' || dosPath.back() == '/')) {
    dosPath.pop_back();
  }
  korvante::DosNamespace::Resolved resolved;
  if (dosPath.empty() || !r.problems.empty() || ns.Resolve(dosPath, &resolved) != 0) return;
  AreaFiles& files = (*byDir)[resolved.hostPath];
  files.labels += (files.labels.empty() ? "" : ", ") + areaName;
  files.listed.insert(r.names.begin(), r.names.end());
}

void CheckBbs(const std::string& dataDir, Totals& totals) {
  std::string dir = dataDir.empty() ? "." : dataDir;
  std::string fileDir = dir + "/FILEDIR.SL2";
  if (auto match = korvante::MatchEntry(dir, "FILEDIR.SL2")) fileDir = dir + "/" + *match;
  CheckResult areas = CheckFile(fileDir, fileDir, FileKind::kAreaList, totals);
  korvante::DosNamespace ns = DriveMap();
  std::map<std::string, AreaFiles> byDir;
  for (const auto& area : areas.areas) {
    std::string dosPath = area.dirFilePath + area.name + ".SL2";
    std::string label = area.name + " (" + dosPath + ")";
    korvante::DosNamespace::Resolved resolved;
    if (ns.Resolve(dosPath, &resolved) != 0) {
      // Named as the door names it, so the sysop knows what to set.
      const char letter =
          dosPath.size() >= 2 && dosPath[1] == ':'
              ? static_cast<char>(std::toupper(static_cast<unsigned char>(dosPath[0])))
              : '\0';
      const std::string variable = std::string("KORVANTE_DRIVE_") + letter;
      const char* mapped = letter != '\0' ? std::getenv(variable.c_str()) : nullptr;
      const bool unmapped =
          letter >= 'A' && letter <= 'Z' && letter != 'C' && (mapped == nullptr || *mapped == '\0');
      std::printf("%s: the path maps to no host file%s; not checked\n", label.c_str(),
                  unmapped ? (std::string(" (drive ") + letter + ": is not mapped: " + variable +
                              " is not set)")
                                 .c_str()
                           : "");
      ++totals.unchecked;
      continue;
    }
    const CheckResult r = CheckFile(label, resolved.hostPath, FileKind::kDirectory, totals);
    AddAreaFiles(ns, area.name, r, &byDir);
  }
  NoteUnlistedFiles(byDir);
}

constexpr ProgramText kCheckText = {
    "korvante-check",
    "korvante-check [--repair] FILE.SL2...\n"
    "       korvante-check [--repair] --bbs DATADIR [FILE.SL2...]",
    "\n"
    "Checks FILEDIR.SL2 and the areas' directory files of an SL2 BBS: headers,\n"
    "record sizes, the name tree, the date list, the entry count, the free list.\n"
    "Every problem is one line; a summary follows.\n"
    "\n"
    "Options:\n"
    "  --bbs DATADIR  check DATADIR/FILEDIR.SL2 and every area's directory file\n"
    "  --repair       mend, under the header lock, what the links settle (a copy\n"
    "                 of the file is kept beside it first)\n"
    "\n"
    "Environment:\n"
    "  KORVANTE_DRIVE_<L>  host directory of DOS drive L: in the areas' paths\n"
    "                      (C: is / unless set)\n"
    "\n"
    "Exit codes: 0 every file sound, 1 damage found or a file not checked,\n"
    "2 a wrong command line. See korvante-check(1).\n"};

}  // namespace

int main(int argc, char** argv) {
  Totals totals;
  std::vector<std::string> files;
  std::vector<std::string> bbsDirs;
  ParsedArguments line;
  if (int code = ParseArguments(argc, argv, kCheckText, {{"--bbs", true}, {"--repair"}}, &line);
      code >= 0) {
    return code;
  }
  for (const ParsedArguments::Given& given : line.options) {
    if (given.name == "--bbs") bbsDirs.push_back(given.value);
    if (given.name == "--repair") totals.repair = true;
  }
  for (const std::string& arg : line.operands) {
    if (!arg.empty() && arg[0] == '-') return UsageError(kCheckText, "unknown option " + arg);
    files.push_back(arg);
  }
  if (files.empty() && bbsDirs.empty()) return UsageError(kCheckText, "no file to check");

  for (const std::string& d : bbsDirs) CheckBbs(d, totals);
  for (const std::string& f : files) {
    FileKind kind = BaseNameUpper(f) == "FILEDIR.SL2" ? FileKind::kAreaList : FileKind::kDirectory;
    CheckFile(f, f, kind, totals);
  }
  if (totals.damaged == 0 && totals.unchecked == 0) {
    std::printf("korvante-check: %d %s OK\n", totals.files, totals.files == 1 ? "file" : "files");
    return 0;
  }
  std::string summary = "korvante-check: ";
  if (totals.damaged > 0) {
    summary += "damage found in " + std::to_string(totals.damaged) + " of " +
               std::to_string(totals.files) + (totals.files == 1 ? " file" : " files");
  } else {
    summary += "no damage in " + std::to_string(totals.files) +
               (totals.files == 1 ? " file" : " files") + " checked";
  }
  if (totals.unchecked > 0) {
    summary += "; " + std::to_string(totals.unchecked) +
               (totals.unchecked == 1 ? " file" : " files") + " could not be checked";
  }
  std::printf("%s\n", summary.c_str());
  return 1;
}
