// An area's directory file: FileEntry records indexed by a name tree and a
// newest-first date list. At most one directory is open at a time.
#pragma once

#include "bbsdata/layer.h"

#include <array>
#include <cstdint>
#include <string>

#include "bbsdata/directory_records.h"
#include "bbsdata/record_file.h"

namespace korvante {

struct FileArea;  // bbsdata/file_areas.h

// One area's directory file (its entries, name tree and date list) as
// opened; the door has one open at a time.
struct FileDirectory {
  RecordFile file;
  DirectoryHeader header;  // its copy of the index header
  std::string areaName;    // up to 8
};

// Module start: closed directory, exit handler installed.
void InitDirectoryModule();
FileDirectory& OpenedDirectory();  // the one open (or last opened) directory

// Opens dirFilePath + area name + ".SL2" of the area FindFileArea gives. A
// file whose records are not 256 bytes, or whose first record lies inside
// the directory header, is refused (false, nothing left open).
bool OpenDirectory(const std::string& areaName);
// The same for this very area (two areas may share a name).
bool OpenDirectory(FileArea& area);
void CloseDirectory();  // a closed directory is left as it is
// A record number outside the file (a damaged link) gives an all-zero entry,
// whose links end any walk.
void ReadEntry(int32_t n, FileEntry& entry);
int32_t NewestEntry();  // head of the date list (newest first); 0: none or closed
// Inserts the entry into the name tree and the date list under the header
// lock; its record number, or 0 when the name is there already, an index is
// damaged or the lock could not be had. An insert killed half-way that the
// date walk meets is completed first (both indexes, the entry count). A read
// or write error ends the door.
int32_t AddEntry(FileEntry& entry);
// Makes the open directory's free list hold records for `count` new
// entries, so that their inserts need not grow the file: the DOS error of a
// growth that could not be written (a full disk), 0 otherwise (also when the
// file is no index file or its lock cannot be had: the insert finds that).
[[nodiscard]] int ReserveEntryRecords(int count);
// Sets the description of entry n under the header lock, when record n still
// holds the entry named fileName; false when it does not (freed, reused) or
// the lock could not be had. A read or write error ends the door.
bool SetEntryDescription(int32_t n, const std::string& fileName, const std::string& description);
// The three-byte digest an entry keeps of its upload text.
std::array<uint8_t, 3> DigestText(const std::string& text);

}  // namespace korvante
