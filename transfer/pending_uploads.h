// The uploads of a transfer that are logged and credited and not yet listed:
// a journal in the node's home directory (KORVANTE.PND), written before the
// log pass and removed once every upload is listed, so that a door killed in
// between leaves the listing to the next door on the node.
#pragma once

#include "transfer/layer.h"

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/directory_records.h"
#include "bbsdata/file_areas.h"

namespace korvante {

// A directory entry still to be added, and the area (its FILEDIR.SL2
// record) it goes to.
struct PendingUpload {
  int32_t areaRecord = 0;
  FileEntry entry;
};

// The journal's DOS path: KORVANTE.PND in the home directory.
std::string PendingUploadsPath();

// Writes the journal anew with one line per upload and closes it; nothing
// is written for no uploads. A journal that cannot be written is told to the
// sysop and never stops the transfer's bookkeeping.
void WritePendingUploads(const std::vector<PendingUpload>& uploads);
// Removes the journal: every upload in it is listed.
void ClearPendingUploads();

// What became of an entry's insert.
enum class ListResult { kAdded, kRefused, kNoDirectory };
// Adds entry to area's directory file (opened and closed here); *record is
// the new entry's record when it was added.
ListResult ListEntry(FileArea& area, FileEntry& entry, int32_t* record);

// At start-up, under the node lock: lists every upload of a journal an
// earlier door on the node left, with the description it had (blank when
// the caller typed none), unless its name is in the area already, then
// removes the journal. Nothing goes to the caller; the sysop's log names
// each upload listed or left unlisted. Loads the file areas.
void ListPendingUploads();

}  // namespace korvante
