// Fuzz target: FILEDIR.SL2 and the walk of its name tree: the area list, the
// look-up of every area by name and by prefix, opening each area's
// directory, then the whole door run (access lists, upload areas, new files).
// On a file korvante-check finds sound, the door lists the same areas in the
// same order as the check.
// Input: [FILEDIR.SL2] @KV@ [keys].
#include "transfer/run_state.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "fuzz/fuzz_support.h"
#include "session/session.h"
#include "tools/check/index_check.h"
#include "transfer/access_lists.h"

using namespace korvante;
using namespace korvante::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Bytes> pieces = SplitInput(data, size, 2);
  Node node;
  node.WriteWorld(StandardWorld());
  node.Put(std::string(kData) + "/FILEDIR.SL2", pieces[0]);

  RunToEnd([&] {
    if (!node.Start()) return;
    LoadFileAreas();
    std::vector<std::string> names;
    size_t listed = 0;
    for (FileArea* a = FileAreaList(); a != nullptr; a = a->next) {
      names.push_back(a->name);
      if (++listed > 100000) Fail("the area list does not end");
    }
    const check::CheckResult checked =
        check::CheckIndexedFile(pieces[0], check::FileKind::kAreaList);
    if (checked.problems.empty()) {
      bool same = checked.areas.size() == names.size();
      for (size_t i = 0; same && i < names.size(); ++i) same = checked.areas[i].name == names[i];
      if (!same) Fail("the door's area list differs from korvante-check's on a sound file");
    }
    for (const std::string& name : names) {
      if (FindFileArea(name) == nullptr) Fail("an area in the list is not found by its name");
      FindFileArea(name.substr(0, name.size() / 2));
      CanAccessArea(FindFileArea(name), CurrentRun().caller);
      if (OpenDirectory(name)) CloseDirectory();
    }
    BuildTransferLists(CurrentRun().caller);
  });

  node.fake().Type(std::string(pieces[1].begin(), pieces[1].end()));
  RunWholeDoor();
  return 0;
}
