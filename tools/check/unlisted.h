// The files of an area's directory on the host that no entry lists: what a
// transfer stored and never reported, for the sysop to decide about.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace korvante::check {

// The plain files of hostDir whose names, upper-cased, are not in listed
// (upper-case entry names), in name order. Hidden files (a leading dot: the
// transfer program's staging) are not the area's. Empty when the directory
// cannot be read.
std::vector<std::string> UnlistedFiles(const std::string& hostDir,
                                       const std::set<std::string>& listed);

}  // namespace korvante::check
