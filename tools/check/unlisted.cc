// The area's files that its directory file does not list.
#include "tools/check/unlisted.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace korvante::check {

// Walks the host directory once and keeps the regular files whose upper-cased names are absent
// from the listed set, sorting them at the end because readdir promises no order.
std::vector<std::string> UnlistedFiles(const std::string& hostDir,
                                       const std::set<std::string>& listed) {
  std::vector<std::string> unlisted;
  DIR* d = opendir(hostDir.c_str());
  if (d == nullptr) return unlisted;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st {};
    // lstat does not follow symbolic links, so a link to a regular file is skipped as well.
    if (lstat((hostDir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (listed.count(upper) == 0) unlisted.push_back(name);
  }
  closedir(d);
  std::sort(unlisted.begin(), unlisted.end());
  return unlisted;
}

}  // namespace korvante::check
