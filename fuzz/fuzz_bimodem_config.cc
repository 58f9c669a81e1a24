// Fuzz target: BIMODEM.CFG as a transfer reads, patches and writes it back,
// with the wait it names shown to the caller and the transfer's exit status.
// Input: [exit status byte][BIMODEM.CFG] @KV@ [keys after the area name].
// The bytes after the 739-byte record must pass through unchanged.
#include "transfer/run_state.h"
#include "bbsdata/file_areas.h"
#include "fuzz/fuzz_support.h"
#include "formats/bimodem_config.h"
#include "transfer/launch.h"

using namespace korvante;
using namespace korvante::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Bytes> pieces = SplitInput(data, size, 2);
  Bytes& cfg = pieces[0];
  const uint8_t status = cfg.empty() ? 0 : cfg[0];
  if (!cfg.empty()) cfg.erase(cfg.begin());

  Node node;
  node.WriteWorld(StandardWorld());
  const std::string path = std::string(kHome) + "/BIMODEM.CFG";
  node.Put(path, cfg);
  node.fake().onExecute = [status](const std::string&, const std::string&) {
    return ExecResult{0, static_cast<uint16_t>(status % 8 == 0 ? 0 : 100 + status % 8)};
  };
  node.fake().Type("UPLOADS\r" + std::string(pieces[1].begin(), pieces[1].end()));
  RunToEnd([&] {
    if (!node.Start()) return;
    LoadFileAreas();
    RunTransfer(CurrentRun().caller);
  });

  const Bytes after = node.Get(path);
  if (after.size() != cfg.size()) Fail("BIMODEM.CFG changed its size");
  if (cfg.size() > kBimodemConfigSize && !std::equal(cfg.begin() + kBimodemConfigSize, cfg.end(),
                                                     after.begin() + kBimodemConfigSize)) {
    Fail("the bytes after BIMODEM.CFG's record changed");
  }
  return 0;
}
