// What korvante-check --repair mends: only what the file's own links settle,
// never a guess. Prev links of the date list are set from its next links; an
// entry an interrupted insert was linking in (the entry after it names it as
// its prev, its own links name its place) is linked in there, and into the
// name tree when it is not there and its name is free; an entry of a sound
// name tree that a whole date list lacks is linked in where its date puts
// it; a complete entry that no index holds (an insert killed after it wrote
// the record: in use, a printable name free in the tree, a date, date links
// naming a place of the list) is adopted where its date puts it; entryCount
// is set to the size of a sound name tree; a damaged free list is rebuilt
// from the records marked free that no index holds, and with both indexes
// sound every other record neither holds goes on the free list. Name-tree
// damage and broken next links are left alone (the check reports them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/check/index_check.h"

namespace korvante::check {

// Mends bytes in place; returns one line per change (empty: nothing mended).
std::vector<std::string> RepairIndexedFile(std::vector<uint8_t>& bytes, FileKind kind);

}  // namespace korvante::check
