// Who is calling: a USER.SL2 record named by its number or by the user's
// name (letter case ignored), or a login name through the sysop's map file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvante::node {

struct CallerQuery {
  int32_t number = 0;  // > 0: this record
  std::string name;    // else: the record of this user name
};

struct CallerFound {
  bool fileRead = false;  // USER.SL2 could be read (else why says what failed)
  std::string why;
  int32_t number = 0;  // 0: no such caller
  std::string name;
};

// "17" is record 17, anything else a user name.
CallerQuery QueryFromText(const std::string& text);

// Looks the caller up in USER.SL2 (a host path). A record that is free, or
// a record number outside the file, is no caller.
CallerFound FindCaller(const std::string& userFile, const CallerQuery& query);
// The same on the file's bytes; `name` names the file in *why.
CallerFound FindCallerIn(const std::vector<uint8_t>& bytes, const std::string& name,
                         const CallerQuery& query);

// The map file: one "LOGIN NUMBER" a line (blank lines and lines starting
// with # left out); logins compared without regard to letter case.
struct MapLookup {
  std::optional<int32_t> number;  // the login's record; nothing when not in the file
  std::string why;                // the file could not be read: why
  // The file's faults, for the sysop's log: lines that are not LOGIN NUMBER
  // (left out) and logins on more than one line.
  std::vector<std::string> damage;
  // The login is on lines that name different records: which one the caller
  // is cannot be told, so none is taken.
  bool conflicting = false;
};
MapLookup MapLogin(const std::string& mapFile, const std::string& login);
// The same on the map file's text.
MapLookup MapLoginIn(const std::string& text, const std::string& login);

}  // namespace korvante::node
