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
// with # left out); the login's record number, compared without regard to
// letter case. Nothing when the login is not in it; *why says why the file
// could not be read.
std::optional<int32_t> MapLogin(const std::string& mapFile, const std::string& login,
                                std::string* why);
// The same on the map file's text.
std::optional<int32_t> MapLoginIn(const std::string& text, const std::string& login);

}  // namespace korvante::node
