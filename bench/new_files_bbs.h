// The new-files benchmarks' BBS, written once for the list in process and
// for the door on pipes: node 1 under BBS/NODE1, 100 areas (AREA000 ...) of
// 1,000 entries each in BBS/DATA, one caller. Built with the fixture's
// builder, so nothing of the door's writers is measured or trusted.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/fixture/bbs_builder.h"

namespace korvante::bench {

inline constexpr int kAreas = 100;
inline constexpr int kEntriesPerArea = 1000;

// The date of entry e (0 is the first inserted, the oldest) when every
// entry is new to a caller who last called on 1 January 1992.
inline fixture::Date3 AllNewDate(int e) {
  return {92, static_cast<uint8_t>(1 + e % 12), static_cast<uint8_t>(1 + e % 28)};
}

// Writes the BBS under root: the node's CONFIG.SL2 (`config` with the data
// path set) and BIMODEM.CFG, NODES.SL2, `caller` as USER.SL2's one record,
// and every area's entries dated by dateAdded. False when a file could not
// be written.
inline bool WriteNewFilesBbs(const std::string& root, fixture::ConfigLayout config,
                             const fixture::UserLayout& caller,
                             const std::function<fixture::Date3(int entry)>& dateAdded) {
  namespace fx = korvante::fixture;
  std::error_code error;
  std::filesystem::create_directories(root + "/BBS/NODE1", error);
  std::filesystem::create_directories(root + "/BBS/DATA", error);
  config.dataPath = "C:\\BBS\\DATA\\";
  bool ok = fx::WriteFileBytes(root + "/BBS/NODE1/CONFIG.SL2", fx::BuildConfig(config)) &&
            fx::WriteFileBytes(root + "/BBS/NODE1/BIMODEM.CFG", fx::BuildBimodemConfig({})) &&
            fx::WriteFileBytes(root + "/BBS/DATA/NODES.SL2", fx::BuildNodesFile(2)) &&
            fx::WriteFileBytes(root + "/BBS/DATA/USER.SL2", fx::BuildUserFile({caller}));
  std::vector<fx::AreaLayout> areas;
  for (int a = 0; ok && a < kAreas; ++a) {
    char name[16];
    std::snprintf(name, sizeof name, "AREA%03d", a);
    fx::AreaLayout area;
    area.name = name;
    area.dirFilePath = "C:\\BBS\\DATA\\";
    area.filePath = std::string("C:\\FILES\\") + name + "\\";
    areas.push_back(area);
    std::vector<fx::EntryLayout> entries;
    for (int e = 0; e < kEntriesPerArea; ++e) {
      fx::EntryLayout entry;
      char file[16];
      std::snprintf(file, sizeof file, "F%05d.ZIP", e);
      entry.fileName = file;
      entry.description = "A benchmark entry with a description of some length";
      entry.sizeBlocks = 8 * (e + 1);
      entry.downloads = e;
      entry.dateAdded = dateAdded(e);
      entries.push_back(entry);
    }
    ok = fx::WriteFileBytes(root + "/BBS/DATA/" + area.name + ".SL2",
                            fx::BuildDirectoryFile(fx::DirectoryLayout{}, entries));
  }
  return ok && fx::WriteFileBytes(root + "/BBS/DATA/FILEDIR.SL2", fx::BuildFileDir(areas));
}

}  // namespace korvante::bench
