// Fuzz target: how korvante-transfer reads what the door wrote for a call:
// BIMODEM.CFG (the lists' paths, the upload and abort directories, the
// wait) and the download and reject lists it names, KORVANTE.DIR and
// KORVANTE.REJ, over the fuzz node's tree (with FILES\ALIAS a link to
// FILES\GENERAL, another spelling of one directory).
// Input: [BIMODEM.CFG] @KV@ [KORVANTE.DIR] @KV@ [KORVANTE.REJ]
// (an empty BIMODEM.CFG: the one the door writes, naming those two lists).
// Every directory offered is an existing directory, given once, in its
// canonical form (a line may also be a host path, which the drive map
// honours). With the door's BIMODEM.CFG, the same download list as the
// reject list offers nothing, and an empty reject list offers at least as
// much.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/dos_namespace.h"
#include "tools/transfer/setup.h"

using namespace korvante;
using namespace korvante::fuzz;
namespace tp = korvante::transfer_program;
namespace fs = std::filesystem;

namespace {

const std::string kLists = std::string(kHome) + "/KORVANTE.";

// BIMODEM.CFG as the door patches it for a call.
Bytes DoorsBimodemConfig() {
  fx::BimodemLayout cfg;
  cfg.downloadList = "C:\\BBS\\NODE1\\KORVANTE.DIR";
  cfg.uploadDirectory = "C:\\FILES\\UPLOADS\\";
  cfg.rejectList = "C:\\BBS\\NODE1\\KORVANTE.REJ";
  cfg.abortPath = "C:\\FILES\\UPLOADS\\ABORT";
  return fx::BuildBimodemConfig(cfg);
}

std::vector<std::string> OfferedHostPaths(const tp::TransferSetup& setup) {
  std::vector<std::string> paths;
  for (const tp::OfferedDirectory& d : setup.offered) paths.push_back(d.hostPath);
  return paths;
}

// The setup with these lists in place; false when it did not load.
bool Load(Node& node, const DosNamespace& names, const Bytes& dir, const Bytes& rej,
          tp::TransferSetup* setup) {
  node.Put(kLists + "DIR", dir);
  node.Put(kLists + "REJ", rej);
  tp::CommandTail tail;
  tail.resultFile = "C:\\BBS\\NODE1\\KORVANTE.LOG";
  tail.minutes = 10;
  std::string error;
  return tp::LoadTransferSetup(names, tail, setup, &error);
}

void CheckSetup(const tp::TransferSetup& setup) {
  std::vector<std::string> seen;
  for (const tp::OfferedDirectory& d : setup.offered) {
    std::error_code ec;
    if (!fs::is_directory(d.hostPath, ec)) Fail("an offered directory is no directory");
    if (fs::canonical(d.hostPath, ec).string() != d.hostPath)
      Fail("an offered path is not canonical");
    // A file's name follows it in the result file's DOS path.
    if (d.dosPath.empty() || std::string_view("\\/:").find(d.dosPath.back()) == std::string::npos) {
      Fail("an offered DOS path takes no file name");
    }
    if (std::find(seen.begin(), seen.end(), d.hostPath) != seen.end()) {
      Fail("a directory is offered twice");
    }
    seen.push_back(d.hostPath);
  }
  std::error_code ec;
  if (!setup.uploadHostDir.empty() && !fs::is_directory(setup.uploadHostDir, ec)) {
    Fail("the upload directory is no directory");
  }
  if (setup.uploadHostDir.empty() && !setup.abortHostDir.empty()) {
    Fail("an abort directory without an upload directory");
  }
  if (setup.waitSeconds <= 0) Fail("no wait for the caller");
  if (setup.minutes < 0) Fail("negative minutes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Bytes> pieces = SplitInput(data, size, 3);
  Node node;
  const bool doorsConfig = pieces[0].empty();
  node.Put(std::string(kHome) + "/BIMODEM.CFG", doorsConfig ? DoorsBimodemConfig() : pieces[0]);
  std::error_code ec;
  fs::create_directory_symlink("GENERAL", node.Host("FILES/ALIAS"), ec);
  const std::string drive = fs::canonical(node.Host(""), ec).string();
  ::setenv("VORUR", "C:\\BBS\\NODE1", 1);
  DosNamespace names;
  names.MapDrive('C', drive);
  if (!names.SetCurrent("C:\\BBS\\NODE1")) Fail("the node's directory is not on drive C:");

  tp::TransferSetup setup;
  if (!Load(node, names, pieces[1], pieces[2], &setup)) return 0;
  CheckSetup(setup);
  // Another BIMODEM.CFG may name any file as a list, or one file as both.
  if (!doorsConfig) return 0;

  tp::TransferSetup everyRejected;
  if (!Load(node, names, pieces[1], pieces[1], &everyRejected)) Fail("the setup loaded once only");
  if (!everyRejected.offered.empty()) Fail("a directory of the reject list is offered");

  tp::TransferSetup noneRejected;
  if (!Load(node, names, pieces[1], {}, &noneRejected)) Fail("the setup loaded once only");
  const std::vector<std::string> all = OfferedHostPaths(noneRejected);
  for (const std::string& path : OfferedHostPaths(setup)) {
    if (std::find(all.begin(), all.end(), path) == all.end()) {
      Fail("a reject list added a directory");
    }
  }
  return 0;
}
