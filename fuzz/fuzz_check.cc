// Fuzz target: korvante-check's checks on any file, as FILEDIR.SL2 and as a
// directory file. Input: [kind byte: even FILEDIR.SL2, odd directory][file].
#include "fuzz/fuzz_support.h"
#include "tools/check/index_check.h"

using namespace korvante;
using namespace korvante::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes file(data + 1, data + size);
  const auto kind = (data[0] & 1) ? check::FileKind::kDirectory : check::FileKind::kAreaList;
  check::CheckResult r = check::CheckIndexedFile(file, kind);
  if (r.records < 0 || r.entries > r.records || r.freeRecords > r.records) {
    Fail("the check counted more records than the file holds");
  }
  if (r.problems.size() > 201) Fail("the check's problem list is not bounded");
  return 0;
}
