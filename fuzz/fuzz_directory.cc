// Fuzz target: an area's directory file: opening it, its header, the walk of
// its date list, the new-files scan and list over it, and an AddEntry into
// it. A file that korvante-check finds sound must still be sound after the
// entry was added.
// Input: [directory file] @KV@ [flags][file name of the new entry] @KV@ [keys].
// Flags: bit 0 several nodes (the region lock is taken), bits 4-7 the day
// of March 1992 on which the entry is added.
#include "transfer/run_state.h"
#include "bbsdata/config.h"
#include "bbsdata/dates.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/record_file.h"
#include "fuzz/fuzz_support.h"
#include "newfiles/new_files.h"
#include "session/session.h"
#include "tools/check/index_check.h"

using namespace korvante;
using namespace korvante::fuzz;

namespace {

std::vector<std::string> Problems(const Bytes& bytes) {
  return check::CheckIndexedFile(bytes, check::FileKind::kDirectory).problems;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Bytes> pieces = SplitInput(data, size, 3);
  Bytes& add = pieces[1];
  const uint8_t flags = add.empty() ? 0 : add[0];
  if (!add.empty()) add.erase(add.begin());
  const std::string newName(add.begin(), add.end());

  World world = StandardWorld();
  world.config.nodeCount = (flags & 1) ? 2 : 1;
  Node node;
  node.WriteWorld(world);
  const std::string path = std::string(kData) + "/FUZZ.SL2";
  node.Put(path, pieces[0]);
  node.fake().SetClock(DosDate{1992, 3, static_cast<uint8_t>(1 + (flags >> 4))},
                       DosTime{12, 0, 0, 0});
  node.fake().Type(std::string(pieces[2].begin(), pieces[2].end()));

  RunToEnd([&] {
    if (!node.Start()) return;
    LoadFileAreas();
    // The date list as a reader follows it, entry by entry.
    if (OpenDirectory("FUZZ")) {
      const int32_t count = RecordCount(OpenedDirectory().file);
      FileEntry entry;
      int32_t n = NewestEntry();
      for (int32_t steps = 0; n != 0 && steps <= count; ++steps) {
        ReadEntry(n, entry);
        entry.fileName();
        entry.description();
        n = entry.next();
      }
      CloseDirectory();
    }
    // The new-files list over all three areas, paged with the keys given.
    NewFilesList(CurrentRun().caller);
  });

  // AddEntry, as a finished upload adds one, on a fresh start.
  const Bytes before = node.Get(path);
  const bool soundBefore = Problems(before).empty();
  int32_t added = 0;
  RunToEnd([&] {
    if (!node.Start()) return;
    LoadFileAreas();
    if (!OpenDirectory("FUZZ")) return;
    FileEntry entry;
    entry.setFileName(newName.empty() ? "NEW.ZIP" : newName);
    entry.setDescription("Fuzzed upload");
    entry.setSizeBlocks(8);
    entry.setUploader(1);
    entry.setDateAdded(TodayPacked());
    added = AddEntry(entry);
    CloseDirectory();
  });
  const Bytes after = node.Get(path);
  if (soundBefore) {
    std::vector<std::string> problems = Problems(after);
    if (!problems.empty()) {
      Fail("AddEntry (record " + std::to_string(added) +
           ") made a sound file unsound: " + problems.front());
    }
  }
  // The only writes of an insert that adds nothing are the mends of an
  // interrupted insert, which a sound file has none of.
  if (added == 0 && after != before && soundBefore) {
    Fail("AddEntry wrote to a sound file although it added nothing");
  }
  return 0;
}
