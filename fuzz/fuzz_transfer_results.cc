// Fuzz target: the transfer result file KORVANTE.LOG and its processing:
// the BBS log lines, the caller's credits in USER.SL2, the report of each
// file, the descriptions asked for, and the uploads added to the area.
// Input: [KORVANTE.LOG] @KV@ [keys after the area name: descriptions].
// The BBS log holds only whole lines without control characters, and no
// count or kilobyte figure of the caller goes down.
#include <algorithm>

#include "transfer/run_state.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/user_file.h"
#include "fuzz/fuzz_support.h"
#include "transfer/launch.h"

using namespace korvante;
using namespace korvante::fuzz;

namespace {

UserRecord StoredUser(const Node& node) {
  Bytes bytes = node.Get(std::string(kData) + "/USER.SL2");
  UserRecord user;
  if (bytes.size() >= 12 + 256) std::copy_n(bytes.begin() + 12, 256, user.raw.begin());
  return user;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Bytes> pieces = SplitInput(data, size, 2);
  Node node;
  node.WriteWorld(StandardWorld());
  const Bytes& results = pieces[0];
  node.fake().onExecute = [&node, &results](const std::string&, const std::string&) {
    node.Put(std::string(kHome) + "/KORVANTE.LOG", results);
    return ExecResult{0, 0};
  };
  const UserRecord before = StoredUser(node);
  node.fake().Type("UPLOADS\r" + std::string(pieces[1].begin(), pieces[1].end()));
  RunToEnd([&] {
    if (!node.Start()) return;
    LoadFileAreas();
    RunTransfer(CurrentRun().caller);
  });

  const Bytes log = node.Get(std::string(kData) + "/BBS.LOG");
  for (size_t i = 0; i < log.size(); ++i) {
    const uint8_t c = log[i];
    if (c == '\n' && (i == 0 || log[i - 1] != '\r')) Fail("a BBS log line ends without CR");
    if ((c < 32 && c != '\r' && c != '\n') || c == 127) Fail("a control character in the BBS log");
  }
  if (!log.empty() && log.back() != '\n') Fail("the BBS log ends inside a line");
  const UserRecord after = StoredUser(node);
  if (after.downloadCount() < before.downloadCount() ||
      after.uploadCount() < before.uploadCount() ||
      after.downloadKilobytes() < before.downloadKilobytes() ||
      after.uploadKilobytes() < before.uploadKilobytes()) {
    Fail("a transfer took credit away from the caller");
  }
  return 0;
}
