// A BBS whose door runs behind socat on a loopback TCP port, one door per
// connection, the socket its standard input and output: the node's files,
// its areas (each with its own directory and listed entries), a program
// linked as BIMODEM.COM (or none: then it is found on the PATH the
// environment gives), and the caller's way through the menus to the
// transfer program. The caller is a TelnetClient, whose sz/rz speak to the
// transfer program, or any other client on the port.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/socat_door.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante::test {

class SocketBbs {
 public:
  struct Area {
    std::string name;  // also its folder under the BBS
    std::vector<fixture::EntryLayout> entries;
  };

  // prefix: the start of the BBS's directory name under /tmp (area paths
  // hold at most 38 characters).
  explicit SocketBbs(const std::string& prefix, std::vector<Area> areas);

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  void WriteFile(const std::string& relative, const std::string& content) const;
  // The node's and the BBS's files, as the fields below say.
  void WriteFiles();

  // Writes the files, links bimodem as node1/BIMODEM.COM (unless empty) and
  // starts socat with the door; env comes after the BBS's own settings
  // (VORUR, KORVANTE_LOCAL unset, KORVANTE_LOG, PATH /usr/bin:/bin), a later
  // entry winning. The port, or 0.
  int Listen(const std::string& socat, const std::string& bimodem,
             const std::vector<std::pair<std::string, std::string>>& env = {});
  SocatDoor& door() { return door_; }

  // From the door's menu through the upload area prompt (area given) to
  // the start of the transfer program; false when a step did not show
  // within timeoutMs.
  static bool Begin(TelnetClient& caller, const std::string& area, int timeoutMs);

  fixture::Bytes UserBytes() const { return fixture::ReadFileBytes(Path("data/USER.SL2")); }
  uint32_t UserField(size_t offset) const { return fixture::PeekU32(UserBytes(), 12 + offset); }

  fixture::ConfigLayout config;
  fixture::UserLayout user;
  fixture::BimodemLayout bimodem;

 private:
  TempDir dir_;
  std::string root_;
  std::vector<Area> areas_;
  SocatDoor door_;
};

}  // namespace korvante::test
