// The callers' last calls, kept by korvante-node where a BBS would keep them:
// KORVANTE.CAL beside USER.SL2, one text line per caller,
//   17 2026-12-25
// (the USER.SL2 record number and the date of the caller's latest call). A
// call's CONFIG.SL2 gets the caller's date from it as lastCallDate, so the
// new-files list shows what was added since; the date of the call is
// written back when the door ends. Several nodes update it at once: under a
// lock on the file, and by whole replacement.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/dates.h"

namespace korvante::node {

inline constexpr char kLastCallsName[] = "KORVANTE.CAL";

// The dates of a file's text; lines that are not a record number and a date
// are left out, their numbers (from 1) put in *damagedLines. Blank lines and
// lines starting with # are no damage.
std::map<int32_t, PackedDate> ParseLastCalls(const std::string& text,
                                             std::vector<int>* damagedLines = nullptr);
std::string FormatLastCalls(const std::map<int32_t, PackedDate>& calls);

// The caller's date in the file at hostPath; nothing when the file or the
// caller's line is not there. The file's damaged lines as ParseLastCalls has them.
std::optional<PackedDate> ReadLastCall(const std::string& hostPath, int32_t user,
                                       std::vector<int>* damagedLines = nullptr);

// Sets the caller's date, under the file's lock, and replaces the file whole.
// 0, or the errno of what failed.
int RecordLastCall(const std::string& hostPath, int32_t user, const PackedDate& date);

}  // namespace korvante::node
