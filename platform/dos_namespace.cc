// DOS paths over host directories. Component matching ignores ASCII letter
// case only: the BBS's files name things in upper case while the host file
// system is case-sensitive, and bytes above 127 have no agreed case mapping.
#include "platform/dos_namespace.h"

#include "platform/host_failure.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace korvante {
namespace {

// Translates between DOS and host paths through a table of 26 optional host directories, one per
// drive letter. A DOS path is split into components, with "." and ".." applied to the text alone,
// and HostOf then walks down from the drive's root, swapping each name for the directory entry
// that matches it. The way back looks for the longest root covering the host path. Relative paths
// start from the current location, so the drives have to be mapped before that location is set
// from a host directory.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Drive letters are ASCII whatever the locale: 1 for A or a ... 26 for Z or
// z, 0 for anything else.
int DriveNumber(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
  if (c >= 'a' && c <= 'z') return c - 'a' + 1;
  return 0;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Host root without a trailing slash, "/" for the root itself.
std::string NormalizeRoot(const std::string& dir) {
  // UnderRoot and Join count on this form: with "/srv/bbs/" kept as given, UnderRoot would look
  // for the separator one character too late. The loop stops at one character, so "/" survives.
  std::string root = dir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// Splits at either separator and applies "." and ".." to stack.
void AppendComponents(const std::string& path, std::vector<std::string>* stack) {
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end > i) {
      std::string component = path.substr(i, end - i);
      if (component == ".") {
      } else if (component == "..") {
        // With nothing left to pop, ".." is dropped: on an empty stack "BBS\..\..\X" ends as just
        // "X".
        if (!stack->empty()) stack->pop_back();
      } else {
        stack->push_back(std::move(component));
      }
    }
    i = end;
  }
}

// stat follows symbolic links, so a link to a directory counts as one; any stat error reads as no
// directory.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Does the host path lie under root (component-wise)? *rest gets what follows it.
bool UnderRoot(const std::string& root, const std::string& path, std::string* rest) {
  if (root == "/") {
    if (path.empty() || path[0] != '/') return false;
    *rest = path.substr(1);
    return true;
  }
  if (path.compare(0, root.size(), root) != 0) return false;
  if (path.size() == root.size()) {
    rest->clear();
    return true;
  }
  // A shared prefix must end at a component: root "/srv/bbs" does not cover "/srv/bbs2/x", where
  // the character after the prefix is "2".
  if (path[root.size()] != '/') return false;
  *rest = path.substr(root.size() + 1);
  return true;
}

}  // namespace

std::optional<std::string> MatchEntry(const std::string& dir, const std::string& name) {
  struct stat st;
  // lstat does not follow links, so a link whose target is missing still counts as an entry. An
  // exact hit also spares the directory scan.
  if (::lstat(Join(dir, name).c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (struct dirent* entry = ::readdir(d)) {
    std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    // readdir gives no fixed order, so the smallest name makes the choice repeatable: "README"
    // wins over "Readme".
    if (EqualsIgnoreCase(candidate, name) && (!found || candidate < *found)) found = candidate;
  }
  ::closedir(d);
  return found;
}

DosNamespace::DosNamespace() = default;

void DosNamespace::MapDrive(char letter, const std::string& hostDir) {
  int index = DriveNumber(letter) - 1;
  if (index < 0 || index >= 26) return;
  if (hostDir.empty()) {
    roots_[index].reset();
  } else {
    roots_[index] = NormalizeRoot(hostDir);
  }
}

int DosNamespace::LongestRoot(const std::string& hostPath, std::string* rest) const {
  int best = -1;
  size_t bestLength = 0;
  for (int i = 0; i < 26; ++i) {
    if (!roots_[i]) continue;
    std::string under;
    // The longer root wins: with C: at "/" and D: at "/srv/bbs", "/srv/bbs/x" belongs to D: with
    // "x" as the rest. Equal roots keep the earlier letter, since the comparison is strict.
    if (UnderRoot(*roots_[i], hostPath, &under) && (best < 0 || roots_[i]->size() > bestLength)) {
      best = i;
      bestLength = roots_[i]->size();
      *rest = under;
    }
  }
  return best;
}

void DosNamespace::MapFromEnvironment() {
  // Mapped before the loop so that KORVANTE_DRIVE_C can replace it.
  MapDrive('C', "/");
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string var = std::string("KORVANTE_DRIVE_") + letter;
    if (const char* dir = std::getenv(var.c_str()); dir != nullptr && *dir != '\0') {
      MapDrive(letter, dir);
    }
  }
  // Comes after the mapping because the working directory is placed by searching the finished
  // drive table.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    SetCurrentFromHost(cwd);
    std::free(cwd);
  }
}

void DosNamespace::SetCurrentFromHost(const std::string& hostDir) {
  std::string rest;
  int best = LongestRoot(hostDir, &rest);
  current_ = Location{};
  if (best < 0) return;  // outside every drive: C:\ .
  current_.drive = best + 1;
  AppendComponents(rest, &current_.components);
}

bool DosNamespace::SetCurrent(const std::string& dosDir) {
  // Works on a copy, so an unmapped drive leaves the current location untouched. The directory
  // itself is not looked up on the host.
  Location next = current_;
  std::string path = dosDir;
  if (path.size() >= 2 && path[1] == ':' && DriveNumber(path[0]) != 0) {
    next.drive = DriveNumber(path[0]);
    // Naming the current drive keeps its directory, so "C:SUB" on C: goes below it; another drive
    // starts at its root.
    if (next.drive != current_.drive) next.components.clear();
    path = path.substr(2);
  }
  if (!roots_[next.drive - 1]) return false;
  if (!path.empty() && IsSeparator(path[0])) next.components.clear();
  AppendComponents(path, &next.components);
  current_ = next;
  return true;
}

int DosNamespace::CurrentDrive() const { return current_.drive; }

std::string DosNamespace::CurrentDirectory() const {
  std::string dos(1, static_cast<char>('A' + current_.drive - 1));
  dos += ":\\";
  for (size_t i = 0; i < current_.components.size(); ++i) {
    if (i > 0) dos += '\\';
    dos += current_.components[i];
  }
  return dos;
}

std::string DosNamespace::ToDos(const std::string& hostPath) const {
  std::string bestRest;
  int best = LongestRoot(hostPath, &bestRest);
  if (best < 0) return hostPath;
  std::string dos(1, static_cast<char>('A' + best));
  dos += ":\\";
  for (char c : bestRest) dos += c == '/' ? '\\' : c;
  return dos;
}

// The drive must be mapped, since its root is read unchecked. After the first missing directory
// the remaining names are joined as given, without more lookups. The last component is never
// tested as a directory; with no components, *parentExists tells whether the root is one.
std::string DosNamespace::HostOf(int drive, const std::vector<std::string>& components,
                                 bool* parentExists) const {
  std::string host = *roots_[drive - 1];
  bool exists = IsDirectory(host);
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    std::string name = components[i];
    if (exists) {
      if (std::optional<std::string> match = MatchEntry(host, name)) name = *match;
    }
    host = Join(host, name);
    if (!last && exists) exists = IsDirectory(host);
  }
  if (parentExists != nullptr) *parentExists = exists;
  return host;
}

int DosNamespace::Resolve(const std::string& dosPath, Resolved* out) const {
  // A NUL inside the path would cut it short at c_str() and name a different file.
  if (dosPath.empty() || std::memchr(dosPath.data(), '\0', dosPath.size()) != nullptr) {
    NoteHostFailure(3, {}, 0, "not a path a file can have");
    return 3;
  }
  Location where = current_;
  std::string path = dosPath;
  bool explicitDrive = false;
  if (path.size() >= 2 && path[1] == ':' && DriveNumber(path[0]) != 0) {
    int drive = DriveNumber(path[0]);
    if (drive != where.drive) where.components.clear();  // other drives sit at their root
    where.drive = drive;
    path = path.substr(2);
    explicitDrive = true;
  }
  if (!roots_[where.drive - 1]) {
    NoteUnmappedDrive(static_cast<char>('A' + where.drive - 1));
    return 3;
  }
  const bool absolute = !path.empty() && IsSeparator(path[0]);
  if (absolute) where.components.clear();
  AppendComponents(path, &where.components);
  out->hostPath = HostOf(where.drive, where.components, &out->parentExists);

  // A host path ("/srv/bbs/USER.SL2") that the BBS's files carry as stored,
  // while the current drive is mapped below the host root: when the DOS
  // reading leads nowhere but the host reading does, the host one is meant.
  if (!explicitDrive && dosPath[0] == '/' && *roots_[where.drive - 1] != "/") {
    struct stat st;
    // A DOS reading that exists is kept. With C: at "/srv", "/etc/x" is tried as "/srv/etc/x"
    // first.
    if (::stat(out->hostPath.c_str(), &st) != 0) {
      std::vector<std::string> hostComponents;
      AppendComponents(dosPath, &hostComponents);
      // The same walk as in HostOf, but from the host root, which need not be mapped to a drive.
      std::string host = "/";
      bool exists = true;
      for (size_t i = 0; i < hostComponents.size(); ++i) {
        std::string name = hostComponents[i];
        if (exists) {
          if (std::optional<std::string> match = MatchEntry(host, name)) name = *match;
        }
        host = Join(host, name);
        if (i + 1 < hostComponents.size() && exists) exists = IsDirectory(host);
      }
      // When both parents exist but neither file does, the DOS reading stays, so a new file's name
      // resolves below the drive's root.
      if (exists && (!out->parentExists || ::stat(host.c_str(), &st) == 0)) {
        out->hostPath = host;
        out->parentExists = true;
      }
    }
  }
  return 0;
}

}  // namespace korvante
