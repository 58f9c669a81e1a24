// The shared base of the tests' host BBSes.
#include "tests/support/host_bbs.h"

#include <filesystem>

#include "tests/support/door_process.h"

namespace korvante::test {

// Lays out a host BBS under one root and builds the settings that point into it; both calls need
// the same root. Directories that already exist are accepted.
void MakeHostBbsDirs(const std::string& root, const std::vector<std::string>& more) {
  std::filesystem::create_directories(root + "/node1");
  std::filesystem::create_directories(root + "/data");
  for (const std::string& dir : more) std::filesystem::create_directories(root + "/" + dir);
}

fixture::ConfigLayout HostBbsConfig(const std::string& root) {
  fixture::ConfigLayout config;
  config.systemName = "Test BBS";
  config.dataPath = DosPath(root + "/data/");
  config.textPath = DosPath(root + "/data/");
  // Root /tmp/x gives C:\tmp\x\data\BBS.LOG with no drive map.
  config.logFileName = DosPath(root + "/data/BBS.LOG");
  config.inactivityTimeout = 5;
  return config;
}

}  // namespace korvante::test
