// The part every BBS on the host file system shares: the node's and the
// data directories under one root, and the BBS's own settings naming them.
// Each test's BBS adds its areas, caller and own values on top.
#pragma once

#include <string>
#include <vector>

#include "tools/fixture/bbs_builder.h"

namespace korvante::test {

// Makes root/node1, root/data and root/<each of more>.
void MakeHostBbsDirs(const std::string& root, const std::vector<std::string>& more = {});

// "Test BBS", its data and text in root/data, its log root/data/BBS.LOG, a
// caller idle five minutes is let go.
fixture::ConfigLayout HostBbsConfig(const std::string& root);

}  // namespace korvante::test
