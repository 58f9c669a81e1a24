// A BBS for real ZMODEM transfers through the real door on a telnet socket:
// a download area GAMES, an upload area UPLOADS, the door behind socat with
// a given program as BIMODEM.COM, and a caller who reaches the transfer
// program through the menus. The caller's side is a TelnetClient, whose
// sz/rz speak to the transfer program.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/socat_door.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante::test {

class ZmodemBbs {
 public:
  // prefix: the start of the BBS's directory name under /tmp (area paths
  // hold at most 38 characters).
  explicit ZmodemBbs(const std::string& prefix = "kvt-zm");

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  void WriteFile(const std::string& relative, const std::string& content) const;

  // Writes the BBS files, links transfer as node1/BIMODEM.COM and starts
  // socat with the door (KORVANTE_TELNET as telnet says, "" for the door's
  // own choice). The port, or 0.
  int Listen(const std::string& socat, const std::string& transfer, const std::string& telnet = "");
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
  void WriteFiles();

  TempDir dir_;
  std::string root_;
  SocatDoor door_;
};

}  // namespace korvante::test
