// The DOS view of the host file system: drive letters mapped to host
// directories, a current drive and directory, and the resolution of a DOS
// path (either separator, any letter case) to the host file it names.
#pragma once

#include "platform/layer.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace korvante {

// The DOS view of the host's files: drive letters mapped to host
// directories, a current drive and directory, DOS paths resolved to host paths.
class DosNamespace {
 public:
  DosNamespace();  // no drive mapped; the current directory is the root of C:

  // Maps drive letter (A-Z, either case) to a host directory; an empty
  // hostDir removes the mapping.
  void MapDrive(char letter, const std::string& hostDir);

  // The current drive and directory from a host working directory: the
  // mapped drive whose root is its longest prefix (C:\ when none is).
  void SetCurrentFromHost(const std::string& hostDir);
  // From a DOS directory ("C:\BBS", "\BBS", "BBS"); false when its drive is
  // not mapped.
  bool SetCurrent(const std::string& dosDir);
  int CurrentDrive() const;              // 1 = A:
  std::string CurrentDirectory() const;  // "C:\srv\bbs", "C:\" at the root

  // The DOS form of a host path through the drive map
  // ("/opt/k/bin/k" -> "C:\opt\k\bin\k"); a path no drive covers is
  // returned unchanged.
  std::string ToDos(const std::string& hostPath) const;

  // The door's drive map on this host: C: is the host root unless
  // KORVANTE_DRIVE_C says otherwise, KORVANTE_DRIVE_<L> maps drive L:, and the
  // current directory comes from the process's working directory.
  void MapFromEnvironment();

  // What Resolve found for a DOS path.
  struct Resolved {
    std::string hostPath;
    bool parentExists = false;  // every directory above the last component exists
  };
  // Resolves a DOS path. Each existing component is matched exactly first,
  // then case-insensitively; a missing last component keeps the name as
  // given. "." is skipped and ".." goes up, never above the drive's root.
  // Error 3 for an unmapped drive or a path no host file can have.
  int Resolve(const std::string& dosPath, Resolved* out) const;

 private:
  struct Location {
    int drive = 3;
    std::vector<std::string> components;
  };
  // The mapped drive (0-based) whose root is the longest prefix of hostPath,
  // -1 when none is; *rest gets what follows the root.
  int LongestRoot(const std::string& hostPath, std::string* rest) const;
  std::string HostOf(int drive, const std::vector<std::string>& components,
                     bool* parentExists) const;

  std::array<std::optional<std::string>, 26> roots_;
  Location current_;
};

// The name of an entry of host directory dir that equals name ignoring ASCII
// letter case (the exact name first; among several case variants the
// smallest); nullopt when there is none.
std::optional<std::string> MatchEntry(const std::string& dir, const std::string& name);

}  // namespace korvante
