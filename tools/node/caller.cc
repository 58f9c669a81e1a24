// The caller's USER.SL2 record.
#include "tools/node/caller.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>
#include <vector>

#include "bbsdata/bytes.h"
#include "bbsdata/record_file.h"
#include "bbsdata/user_file.h"
#include "tools/fixture/layout.h"
#include "tools/node/replace_file.h"

namespace korvante::node {
namespace {

// Finds a caller in USER.SL2 by record number or name, and a login's record number in a map file.
// QueryFromText turns text into a query; FindCaller and MapLogin only load the file and hand its
// contents to FindCallerIn and MapLoginIn, which work on memory alone. A file that cannot be used
// is explained in why, while a search without a match sets no why. No state is kept between calls,
// and nothing is written to disk.
constexpr size_t kHeaderSize = fixture::layout::record_file::kHeaderSize;

// Ten digits at most, so std::stoll cannot overflow and throw on accepted text.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 10 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// Folds ASCII letters only, without the locale; other bytes must match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

CallerQuery QueryFromText(const std::string& text) {
  CallerQuery query;
  // Text of digits that is 0 or above 2147483647 cannot be a record number and is searched for as
  // a name.
  if (AllDigits(text) && std::stoll(text) <= INT32_MAX && std::stoll(text) > 0) {
    query.number = static_cast<int32_t>(std::stoll(text));
  } else {
    query.name = text;
  }
  return query;
}

CallerFound FindCaller(const std::string& userFile, const CallerQuery& query) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(userFile, &bytes)) {
    CallerFound found;
    found.why = userFile + ": " + std::strerror(errno);
    return found;
  }
  return FindCallerIn(bytes, userFile, query);
}

CallerFound FindCallerIn(const std::vector<uint8_t>& bytes, const std::string& userFile,
                         const CallerQuery& query) {
  CallerFound found;
  if (bytes.size() < kHeaderSize) {
    found.why = userFile + ": not a user file (shorter than its header)";
    return found;
  }
  const uint16_t recordSize = GetU16(bytes.data(), fixture::layout::record_file::kRecordSize);
  const int32_t first = GetI32(bytes.data(), fixture::layout::record_file::kFirstRecord);
  if (recordSize != kUserRecordSize || first < static_cast<int32_t>(kHeaderSize)) {
    found.why = userFile + ": not a user file the door reads (records of " +
                std::to_string(recordSize) + " bytes from byte " + std::to_string(first) + ")";
    return found;
  }
  found.fileRead = true;
  // A partial record at the end is not counted, and the comparison keeps the unsigned subtraction
  // from wrapping when first lies beyond the file.
  const size_t count =
      bytes.size() > static_cast<size_t>(first) ? (bytes.size() - first) / recordSize : 0;
  auto recordAt = [&](size_t n, UserRecord* record) {
    // Record numbers start at 1, hence n - 1.
    const uint8_t* at = bytes.data() + first + (n - 1) * recordSize;
    std::memcpy(record->raw.data(), at, kUserRecordSize);
    return at[0] != kFreeRecordMark;
  };
  UserRecord record;
  // A number wins over a name: when its record is free or beyond the end, the search stops without
  // trying the name.
  if (query.number > 0) {
    if (static_cast<size_t>(query.number) <= count && recordAt(query.number, &record)) {
      found.number = query.number;
      found.name = record.userName();
    }
    return found;
  }
  for (size_t n = 1; n <= count; ++n) {
    // An empty name matches nothing, and the lowest-numbered match wins.
    if (recordAt(n, &record) && !query.name.empty() && SameName(record.userName(), query.name)) {
      found.number = static_cast<int32_t>(n);
      found.name = record.userName();
      return found;
    }
  }
  return found;
}

MapLookup MapLogin(const std::string& mapFile, const std::string& login) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(mapFile, &bytes)) {
    MapLookup lookup;
    lookup.why = mapFile + ": " + std::strerror(errno);
    return lookup;
  }
  return MapLoginIn(std::string(bytes.begin(), bytes.end()), login);
}

MapLookup MapLoginIn(const std::string& text, const std::string& login) {
  // A file of thousands of bad lines is named by its first ones.
  constexpr size_t kDamageShown = 10;
  MapLookup lookup;
  size_t badLines = 0;
  std::vector<std::pair<std::string, int>> seen;  // each login and the line it was first on
  std::istringstream in(text);
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    std::istringstream fields(line);
    std::string name, number, extra;
    if (!(fields >> name)) continue;  // blank
    if (name[0] == '#') continue;
    // Exactly two fields are allowed; AllDigits must come before std::stoll, which throws on text
    // that is no number.
    if (!(fields >> number) || (fields >> extra) || !AllDigits(number) || std::stoll(number) <= 0 ||
        std::stoll(number) > INT32_MAX) {
      if (++badLines <= kDamageShown)
        lookup.damage.push_back("line " + std::to_string(lineNumber) +
                                " is not LOGIN NUMBER; left out");
      continue;
    }
    const auto record = static_cast<int32_t>(std::stoll(number));
    auto first = std::find_if(seen.begin(), seen.end(),
                              [&](const auto& entry) { return SameName(entry.first, name); });
    if (first != seen.end()) {
      lookup.damage.push_back("login " + name + " is on line " + std::to_string(first->second) +
                              " and again on line " + std::to_string(lineNumber));
    } else {
      seen.emplace_back(name, lineNumber);
    }
    if (!SameName(name, login)) continue;
    // A repeat with the same number only adds a damage line; 3 on one line and 5 on a later one
    // make a conflict.
    if (lookup.number && *lookup.number != record) lookup.conflicting = true;
    if (!lookup.number) lookup.number = record;
  }
  if (badLines > kDamageShown)
    lookup.damage.push_back("and " + std::to_string(badLines - kDamageShown) +
                            " more lines that are not LOGIN NUMBER");
  // With a conflict neither number is returned, so the result does not depend on line order.
  if (lookup.conflicting) lookup.number.reset();
  return lookup;
}

}  // namespace korvante::node
