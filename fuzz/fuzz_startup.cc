// Fuzz target: CONFIG.SL2 and NODES.SL2 as the door's start-up reads them,
// then the whole door run on that configuration with the caller's keys.
// Input: [mode byte][CONFIG.SL2] @KV@ [NODES.SL2] @KV@ [keys]. An even mode
// byte fits CONFIG.SL2 to its 6,858 bytes (so most inputs get past the size
// check); an odd one writes it as given.
#include <algorithm>

#include "bbsdata/config.h"
#include "fuzz/fuzz_support.h"

using namespace korvante;
using namespace korvante::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Bytes> pieces = SplitInput(data, size, 3);
  Bytes& config = pieces[0];
  const uint8_t mode = config.empty() ? 0 : config[0];
  if (!config.empty()) config.erase(config.begin());
  if ((mode & 1) == 0) config.resize(kSystemConfigSize, 0);

  Node node;
  node.WriteWorld(StandardWorld());
  node.Put(std::string(kHome) + "/CONFIG.SL2", config);
  node.Put(std::string(kData) + "/NODES.SL2", pieces[1]);
  node.fake().Type(std::string(pieces[2].begin(), pieces[2].end()));
  RunWholeDoor();

  // NODES.SL2 is only ever extended with zero records, never cut.
  if (node.Get(std::string(kData) + "/NODES.SL2").size() < pieces[1].size()) {
    Fail("NODES.SL2 became shorter");
  }
  return 0;
}
