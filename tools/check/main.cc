// korvante-check: the sysop's consistency check of FILEDIR.SL2 and the
// areas' directory files.
//
//   korvante-check FILE.SL2...        host paths; FILEDIR.SL2 by its name,
//                                     every other file as a directory file
//   korvante-check --bbs DATADIR      DATADIR's FILEDIR.SL2 and the directory
//                                     file of each area it lists
//
// Drive letters in the areas' paths are mapped as the door maps them
// (KORVANTE_DRIVE_<L>; C: is the host root unless mapped).
//
// Exit code: 0 when every file named was checked and is sound, 1 when damage
// was found or a file could not be checked (its path maps to no host file,
// it is missing or unreadable), 2 for a wrong command line.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos_namespace.h"
#include "platform/version.h"
#include "tools/check/index_check.h"

namespace {

using korvante::check::CheckIndexedFile;
using korvante::check::CheckResult;
using korvante::check::FileKind;

struct Totals {
  int files = 0;
  int damaged = 0;
  int unchecked = 0;  // named, but could not be read or found
};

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
  if (!ReadWhole(hostPath, &bytes)) {
    std::printf("%s: cannot be read (%s); not checked\n", label.c_str(), std::strerror(errno));
    ++totals.unchecked;
    return {};
  }
  ++totals.files;
  CheckResult r = CheckIndexedFile(bytes, kind);
  for (const std::string& p : r.problems) std::printf("%s: %s\n", label.c_str(), p.c_str());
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

void CheckBbs(const std::string& dataDir, Totals& totals) {
  std::string dir = dataDir.empty() ? "." : dataDir;
  std::string fileDir = dir + "/FILEDIR.SL2";
  if (auto match = korvante::MatchEntry(dir, "FILEDIR.SL2")) fileDir = dir + "/" + *match;
  CheckResult areas = CheckFile(fileDir, fileDir, FileKind::kAreaList, totals);
  korvante::DosNamespace ns = DriveMap();
  for (const auto& area : areas.areas) {
    std::string dosPath = area.dirFilePath + area.name + ".SL2";
    std::string label = area.name + " (" + dosPath + ")";
    korvante::DosNamespace::Resolved resolved;
    if (ns.Resolve(dosPath, &resolved) != 0) {
      std::printf("%s: the path maps to no host file (is its drive mapped?); not checked\n",
                  label.c_str());
      ++totals.unchecked;
      continue;
    }
    CheckFile(label, resolved.hostPath, FileKind::kDirectory, totals);
  }
}

int Usage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: korvante-check FILE.SL2...\n"
               "       korvante-check --bbs DATADIR [FILE.SL2...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Totals totals;
  std::vector<std::string> files;
  std::vector<std::string> bbsDirs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--bbs") {
      if (i + 1 >= argc) return Usage();
      bbsDirs.push_back(argv[++i]);
    } else if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("korvante-check %s\n", KORVANTE_VERSION);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty() && bbsDirs.empty()) return Usage();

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
