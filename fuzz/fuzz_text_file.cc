// Fuzz target: a display text file with colour codes and include lines, with
// two further files it may include (A.TXT and B.TXT in the text directory),
// shown page by page with the caller's keys.
// Input: [clear byte][MAIN.TXT] @KV@ [A.TXT] @KV@ [B.TXT] @KV@ [keys].
#include "fuzz/fuzz_support.h"
#include "terminal/text_file.h"

using namespace korvante;
using namespace korvante::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Bytes> pieces = SplitInput(data, size, 4);
  Bytes& main = pieces[0];
  const bool clear = !main.empty() && (main[0] & 1) != 0;
  if (!main.empty()) main.erase(main.begin());

  Node node;
  node.WriteWorld(StandardWorld());
  node.Put(std::string(kText) + "/MAIN.TXT", main);
  node.Put(std::string(kText) + "/A.TXT", pieces[1]);
  node.Put(std::string(kText) + "/B.TXT", pieces[2]);
  node.fake().Type(std::string(pieces[3].begin(), pieces[3].end()));
  RunToEnd([&] {
    if (!node.Start()) return;
    ShowTextFile("C:\\BBS\\TEXT\\MAIN.TXT", clear);
  });
  return 0;
}
