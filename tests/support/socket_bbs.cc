// The BBS behind socat: its files, the door's listener, the way to the transfer.
#include "tests/support/socket_bbs.h"

#include <filesystem>
#include <fstream>

#include "tests/support/door_process.h"
#include "tests/support/host_bbs.h"

namespace korvante::test {

namespace fx = korvante::fixture;
namespace fs = std::filesystem;

// root_ is read from dir_, which the class declares first and so is built first. The settings made
// here are only defaults: config, user and bimodem stay open to the test until WriteFiles puts
// them on disk.
SocketBbs::SocketBbs(const std::string& prefix, std::vector<Area> areas)
    : dir_(prefix), root_(dir_.path()), areas_(std::move(areas)) {
  std::vector<std::string> areaDirs;
  for (const Area& a : areas_) areaDirs.push_back(a.name);
  MakeHostBbsDirs(root_, areaDirs);
  config = HostBbsConfig(root_);
  config.ansiGraphics = 1;
  config.timeLimit = 60;
  user.name = "Demo Caller";
}

void SocketBbs::WriteFile(const std::string& relative, const std::string& content) const {
  std::ofstream out(Path(relative), std::ios::binary);
  out << content;
}

// The logon time is set to the present at each call, replacing what the test put in config; minute
// 825 of the day becomes 13:45.
void SocketBbs::WriteFiles() {
  const int logon = MinuteOfDay();
  config.logonHour = static_cast<uint8_t>(logon / 60);
  config.logonMinute = static_cast<uint8_t>(logon % 60);
  fx::WriteFileBytes(Path("node1/CONFIG.SL2"), fx::BuildConfig(config));
  fx::WriteFileBytes(Path("data/NODES.SL2"), fx::BuildNodesFile(2));
  fx::WriteFileBytes(Path("data/USER.SL2"), fx::BuildUserFile({user}));
  std::vector<fx::AreaLayout> areas;
  // Each area is described twice, in FILEDIR.SL2 and in the header of its own directory file. The
  // header copies its description and path from the area, so the two agree.
  for (const Area& a : areas_) {
    fx::AreaLayout area;
    area.name = a.name;
    area.dirFilePath = DosPath(Path("data/"));
    area.description = a.name + " files";
    area.filePath = DosPath(Path(a.name + "/"));
    areas.push_back(area);
    fx::DirectoryLayout header;
    header.description = area.description;
    header.filePath = area.filePath;
    fx::WriteFileBytes(Path("data/" + a.name + ".SL2"), fx::BuildDirectoryFile(header, a.entries));
  }
  fx::WriteFileBytes(Path("data/FILEDIR.SL2"), fx::BuildFileDir(areas));
  fx::WriteFileBytes(Path("node1/BIMODEM.CFG"), fx::BuildBimodemConfig(bimodem));
}

// The parameter bimodem is the program to link and hides the member of that name, which WriteFiles
// uses for BIMODEM.CFG. Field changes made after this call reach the disk only through another
// WriteFiles.
int SocketBbs::Listen(const std::string& socat, const std::string& bimodem,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  WriteFiles();
  if (!bimodem.empty()) {
    std::error_code ignored;  // a link left from an earlier Listen is replaced
    fs::remove(Path("node1/BIMODEM.COM"), ignored);
    fs::create_symlink(bimodem, Path("node1/BIMODEM.COM"), ignored);
  }
  std::vector<std::pair<std::string, std::string>> all = {{"VORUR", DosPath(Path("node1"))},
                                                          {"KORVANTE_LOCAL", ""},
                                                          {"KORVANTE_LOG", Path("sysop.log")},
                                                          {"PATH", "/usr/bin:/bin"}};
  all.insert(all.end(), env.begin(), env.end());
  // root_ doubles as the scratch directory, so door.sh and door.pid land beside the BBS's folders.
  return door_.Listen(socat, root_, Path("node1"), all);
}

bool SocketBbs::Begin(TelnetClient& caller, const std::string& area, int timeoutMs) {
  if (!caller.WaitFor("Begin Bimodem Transfer", timeoutMs)) return false;
  // The offset is taken before the keys are sent, so the next wait cannot match a prompt shown
  // earlier. Each of the three waits has the whole timeoutMs to itself.
  size_t at = caller.data().size();
  if (!caller.Send("B") || !caller.WaitFor("Enter Dir Name [? for List]:", timeoutMs, at)) {
    return false;
  }
  at = caller.data().size();
  return caller.Send(area + "\r") &&
         caller.WaitFor(" seconds to start Bimodem on your end...", timeoutMs, at);
}

}  // namespace korvante::test
