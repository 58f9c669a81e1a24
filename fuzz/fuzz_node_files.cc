// Fuzz target: the files korvante-node reads besides CONFIG.SL2: USER.SL2
// (the caller looked up by number and by name), KORVANTE.CAL (the callers'
// last calls) and the login map. Input: [USER.SL2] @KV@ [KORVANTE.CAL]
// @KV@ [map file] @KV@ [the caller: a number, a name or a login].
// KORVANTE.CAL written back from what was read reads back the same.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "tools/node/caller.h"
#include "tools/node/last_calls.h"

using namespace korvante;
using namespace korvante::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Bytes> pieces = SplitInput(data, size, 4);
  const std::string calls(pieces[1].begin(), pieces[1].end());
  const std::string map(pieces[2].begin(), pieces[2].end());
  const std::string who(pieces[3].begin(), pieces[3].end());

  const node::CallerQuery query = node::QueryFromText(who);
  const node::CallerFound found = node::FindCallerIn(pieces[0], "USER.SL2", query);
  if (found.number < 0 || (found.number > 0 && !found.fileRead)) std::abort();
  const node::MapLookup lookup = node::MapLoginIn(map, who);
  if (lookup.conflicting && lookup.number) std::abort();
  if (std::optional<int32_t> number = lookup.number) {
    if (*number <= 0) std::abort();
    node::CallerQuery byNumber;
    byNumber.number = *number;
    (void)node::FindCallerIn(pieces[0], "USER.SL2", byNumber);
  }

  const auto parsed = node::ParseLastCalls(calls);
  if (node::ParseLastCalls(node::FormatLastCalls(parsed)) != parsed) std::abort();
  return 0;
}
