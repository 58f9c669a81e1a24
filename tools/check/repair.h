// What korvante-check --repair mends: only what the file's own links settle,
// never a guess. Prev links of the date list are set from its next links, a
// date head left behind by an interrupted insert is moved to the entry that
// was to become the head, an entry of the name tree that an interrupted
// insert left out of the date list is linked in where its own links and its
// date place it, entryCount is set to the size of a sound name tree, and a
// damaged free list is rebuilt from the records marked free that no index
// reaches. Name-tree damage, broken next links and any other record missing
// from an index are left alone (the check reports them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/check/index_check.h"

namespace korvante::check {

// Mends bytes in place; returns one line per change (empty: nothing mended).
std::vector<std::string> RepairIndexedFile(std::vector<uint8_t>& bytes, FileKind kind);

}  // namespace korvante::check
