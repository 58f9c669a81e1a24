// The ZMODEM BBS: its files, the door behind socat, the way to the transfer.
#include "tests/support/zmodem_bbs.h"

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "tests/support/door_process.h"

namespace korvante::test {

namespace fx = korvante::fixture;
namespace fs = std::filesystem;

// root_ is taken from dir_, which must stay declared before it. The directories exist from here
// on, so a test can place files with WriteFile, and change the public layouts, before Listen
// writes them out.
ZmodemBbs::ZmodemBbs(const std::string& prefix) : dir_(prefix), root_(dir_.path()) {
  for (const char* dir : {"node1", "data", "GAMES", "UPLOADS"}) fs::create_directories(Path(dir));
  config.systemName = "Test BBS";
  config.dataPath = DosPath(Path("data/"));
  config.textPath = DosPath(Path("data/"));
  config.logFileName = DosPath(Path("data/BBS.LOG"));
  config.ansiGraphics = 1;
  config.inactivityTimeout = 5;
  user.name = "Demo Caller";
  user.downloadKilobytes = 100;
  user.uploadKilobytes = 200;
  user.downloadCount = 3;
  user.uploadCount = 4;
  bimodem.waitSeconds = 60;
}

void ZmodemBbs::WriteFile(const std::string& relative, const std::string& content) const {
  std::ofstream out(Path(relative), std::ios::binary);
  out << content;
}

void ZmodemBbs::WriteFiles() {
  // The logon time is taken afresh at each call, so the session starts now: minute 875 gives 14
  // and 35. These fields and timeLimit overwrite whatever a test put in config.
  const int logon = MinuteOfDay();
  config.logonHour = static_cast<uint8_t>(logon / 60);
  config.logonMinute = static_cast<uint8_t>(logon % 60);
  config.timeLimit = 120;
  fx::WriteFileBytes(Path("node1/CONFIG.SL2"), fx::BuildConfig(config));
  fx::WriteFileBytes(Path("data/NODES.SL2"), fx::BuildNodesFile(2));
  fx::WriteFileBytes(Path("data/USER.SL2"), fx::BuildUserFile({user}));
  std::vector<fx::AreaLayout> areas;
  // An area's description and file path go both into the area list and into its own directory
  // file, and must agree. Both directories start with no entries.
  for (const char* name : {"GAMES", "UPLOADS"}) {
    fx::AreaLayout area;
    area.name = name;
    area.dirFilePath = DosPath(Path("data/"));
    area.description = std::string(name) + " files";
    area.filePath = DosPath(Path(std::string(name) + "/"));
    areas.push_back(area);
    fx::DirectoryLayout header;
    header.description = area.description;
    header.filePath = area.filePath;
    fx::WriteFileBytes(Path("data/" + area.name + ".SL2"), fx::BuildDirectoryFile(header, {}));
  }
  fx::WriteFileBytes(Path("data/FILEDIR.SL2"), fx::BuildFileDir(areas));
  fx::WriteFileBytes(Path("node1/BIMODEM.CFG"), fx::BuildBimodemConfig(bimodem));
}

int ZmodemBbs::Listen(const std::string& socat, const std::string& transfer,
                      const std::string& telnet) {
  // Every Listen rewrites the files from the layouts, so changes an earlier session made to
  // USER.SL2 are lost; read UserField before listening again.
  WriteFiles();
  std::error_code ignored;  // a link left from an earlier Listen is replaced
  // create_symlink does not replace an existing name, so the old link has to go first.
  fs::remove(Path("node1/BIMODEM.COM"), ignored);
  fs::create_symlink(transfer, Path("node1/BIMODEM.COM"), ignored);
  std::vector<std::pair<std::string, std::string>> env = {
      {"VORUR", DosPath(Path("node1"))},
      {"KORVANTE_LOCAL", ""},
      {"KORVANTE_LOG", Path("sysop.log")},
      {"PATH", "/usr/bin:/bin"}};
  // With an empty telnet the variable is left out of the list, not passed as an empty string.
  if (!telnet.empty()) env.emplace_back("KORVANTE_TELNET", telnet);
  return door_.Listen(socat, root_, Path("node1"), env);
}

bool ZmodemBbs::Begin(TelnetClient& caller, const std::string& area, int timeoutMs) {
  if (!caller.WaitFor("Begin Bimodem Transfer", timeoutMs)) return false;
  // The offset is taken before the key is sent, so the wait skips older output yet cannot miss a
  // quick reply. timeoutMs is given to each of the three waits, not to the whole walk.
  size_t at = caller.data().size();
  if (!caller.Send("B") || !caller.WaitFor("Enter Dir Name [? for List]:", timeoutMs, at)) {
    return false;
  }
  at = caller.data().size();
  return caller.Send(area + "\r") &&
         caller.WaitFor(" seconds to start Bimodem on your end...", timeoutMs, at);
}

}  // namespace korvante::test
