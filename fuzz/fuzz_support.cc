// The fuzz targets' shared node: see fuzz_support.h.
#include "transfer/run_state.h"
#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/record_file.h"
#include "bbsdata/resident.h"
#include "bbsdata/user_file.h"
#include "platform/exit.h"
#include "platform/multitasker.h"
#include "platform/sysop_log.h"
#include "session/session.h"
#include "terminal/console.h"
#include "terminal/menu.h"
#include "terminal/modules.h"
#include "formats/result_file.h"
#include "tools/fixture/temp_dir.h"

namespace korvante::fuzz {

namespace fs = std::filesystem;

namespace {

// One scratch directory per process, in memory when /dev/shm is there;
// emptied for every input and removed at the end.
const std::string& ScratchRoot() {
  // Made on the first call and kept for the life of the process, so a target that never builds a
  // Node leaves no directory behind.
  static const fx::TempDir scratch("korvante-fuzz",
                                   ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  if (scratch.path().empty()) {
    std::perror("korvante fuzz: cannot make a scratch directory");
    std::abort();
  }
  return scratch.path();
}

}  // namespace

// The result has exactly `pieces` elements, so targets index it without checking. Cut into 2,
// "a@KV@b@KV@c" gives "a" and "b@KV@c"; cut into 4 it gives "a", "b", "c" and an empty piece.
std::vector<Bytes> SplitInput(const uint8_t* data, size_t size, size_t pieces) {
  std::vector<Bytes> out;
  const size_t markerLength = std::strlen(kPieceMarker);
  size_t start = 0;
  while (out.size() + 1 < pieces) {
    const uint8_t* found = nullptr;
    // The sizes are unsigned: without the first test, an input shorter than the marker would wrap
    // the subtraction and let the search start.
    if (size >= markerLength && start <= size - markerLength) {
      found = static_cast<const uint8_t*>(
          memmem(data + start, size - start, kPieceMarker, markerLength));
    }
    if (found == nullptr) break;
    const size_t at = static_cast<size_t>(found - data);
    out.emplace_back(data + start, data + at);
    start = at + markerLength;
  }
  out.emplace_back(data + start, data + size);
  out.resize(pieces);
  return out;
}

// SplitInput undoes this only when no earlier piece holds the marker, which isn't checked:
// "a@KV@b" and "c" come back, cut into 2, as "a" and "b@KV@c".
Bytes JoinPieces(const std::vector<Bytes>& pieces) {
  Bytes out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.insert(out.end(), kPieceMarker, kPieceMarker + std::strlen(kPieceMarker));
    out.insert(out.end(), pieces[i].begin(), pieces[i].end());
  }
  return out;
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Areas, directories and entries are filled in step, because WriteWorld pairs them by index.
World StandardWorld() {
  World w;
  w.config.systemName = "Fuzz BBS";
  w.config.dataPath = "C:\\BBS\\DATA\\";
  w.config.textPath = "C:\\BBS\\TEXT\\";
  w.config.logFileName = "C:\\BBS\\DATA\\BBS.LOG";
  w.config.currentUserNumber = 1;
  w.config.logonHour = 12;
  w.config.logonMinute = 0;
  w.config.timeLimit = 30;
  w.config.inactivityTimeout = 3;
  w.config.ansiGraphics = 1;
  w.config.lastCallDate = {92, 3, 5};

  w.users.resize(4);
  w.users[0].name = "Fuzz Caller";
  w.users[1].name = "Second Caller";
  w.users[1].pageLength = 5;
  w.users[2].name = "Sysop";
  w.users[2].userLevel = 255;
  w.users[2].fileLevel = 255;
  w.users[3].name = "Ratio Caller";
  w.users[3].ratioLimit = 2;
  w.users[3].downloadCount = 40;
  w.users[3].uploadCount = 1;

  for (const char* name : {"GENERAL", "UPLOADS", "FUZZ"}) {
    fx::AreaLayout a;
    a.name = name;
    a.dirFilePath = "C:\\BBS\\DATA\\";
    a.description = std::string(name) + " files";
    a.filePath = std::string("C:\\FILES\\") + name + "\\";
    w.areas.push_back(a);
    fx::DirectoryLayout d;
    d.description = a.description;
    d.filePath = a.filePath;
    w.directories.push_back(d);
    std::vector<fx::EntryLayout> list;
    const char* files[] = {"README.TXT", "GAME.ZIP", "NEWS.ARC", "UTIL.EXE"};
    for (int i = 0; i < 4; ++i) {
      fx::EntryLayout e;
      e.fileName = files[i];
      e.description = std::string("File number ") + std::to_string(i + 1);
      e.sizeBlocks = 100 * (i + 1);
      // The days run from 3 to 6 March, around the last call on the 5th: two entries are older,
      // one is of the same day and one is newer. All come before the platform's clock, set to the
      // 7th.
      e.dateAdded = {92, 3, static_cast<uint8_t>(3 + i)};
      e.downloads = i;
      e.digest0 = static_cast<uint8_t>(i == 2 ? 7 : 0);
      e.starFlag = static_cast<uint8_t>(i == 3);
      list.push_back(e);
    }
    w.entries.push_back(list);
  }
  return w;
}

Node::Node() {
  const std::string& root = ScratchRoot();
  std::error_code ignored;
  // Only the contents go; the root itself is made once per process and has to stay.
  for (const auto& entry : fs::directory_iterator(root, ignored))
    fs::remove_all(entry.path(), ignored);
  for (const char* dir : {kHome, kData, kText, "FILES/GENERAL", "FILES/UPLOADS", "FILES/FUZZ"}) {
    fs::create_directories(root + "/" + dir);
  }
  fake_ = std::make_unique<FakePlatform>(root);
  InstallPlatform(fake_.get());
  // Most inputs are meant to make the door report a fault; a sysop's-log line
  // for each (on standard error or in a KORVANTE_LOG file) would bury the
  // fuzzer's own findings and slow it down.
  ::unsetenv("KORVANTE_LOG");
  SetSysopLogFallback(-1);
  ResetExitHandlers();
  fake_->SetCurrentDirectory("C:\\BBS\\NODE1");
  fake_->SetEnv("VORUR", "C:\\BBS\\NODE1");
  fake_->SetProgramPath("C:\\BBS\\NODE1\\KORVANTE.EXE");
  fake_->SetArguments({"/C"});
  // A fixed clock keeps the run of an input from depending on when it is replayed.
  fake_->SetClock(DosDate{1992, 3, 7}, DosTime{12, 0, 0, 0});
  // A caller whose keys have run out has hung up: every wait ends.
  fake_->HangUpWhenKeysRunOut(true);
}

// Each group of closes has its own RunToEnd: a ProgramExit leaving a destructor would terminate
// the process, and one thrown by the first group must not skip the second.
Node::~Node() {
  // Whatever the input left open is closed while the platform still exists.
  RunToEnd([] { CloseTransferResults(); });
  RunToEnd([] {
    CloseDirectory();
    CloseUserFile();
    CloseBbsFiles();
  });
  InitConfigModule();
  FreeFileAreas();
  FreeMenu();
  ResetExitHandlers();
  fake_.reset();
  // fake_ owned the platform and only its raw pointer was installed, so that pointer has to be
  // cleared as well.
  InstallPlatform(nullptr);
}

std::string Node::Host(const std::string& relative) const { return ScratchRoot() + "/" + relative; }

// Targets call this after WriteWorld to put their own bytes in place of a standard file.
void Node::Put(const std::string& relative, const Bytes& bytes) {
  fs::create_directories(fs::path(Host(relative)).parent_path());
  fx::WriteFileBytes(Host(relative), bytes);
}

Bytes Node::Get(const std::string& relative) const { return fx::ReadFileBytes(Host(relative)); }

// Directories and entries need at least as many elements as areas, since the loop indexes them
// unchecked. The area's name becomes the file name, as in BBS/DATA/GENERAL.SL2.
void Node::WriteWorld(const World& w) {
  Put(std::string(kHome) + "/CONFIG.SL2", fx::BuildConfig(w.config));
  Put(std::string(kData) + "/NODES.SL2", fx::BuildNodesFile(w.config.nodeCount + 1));
  Put(std::string(kData) + "/USER.SL2", fx::BuildUserFile(w.users));
  Put(std::string(kData) + "/FILEDIR.SL2", fx::BuildFileDir(w.areas));
  for (size_t i = 0; i < w.areas.size(); ++i) {
    Put(std::string(kData) + "/" + w.areas[i].name + ".SL2",
        fx::BuildDirectoryFile(w.directories[i], w.entries[i]));
  }
  Put(std::string(kHome) + "/BIMODEM.CFG", fx::BuildBimodemConfig(w.bimodem));
}

// Call it inside RunToEnd, as the targets do, so that a ProgramExit from the door's code ends the
// input and not the process.
bool Node::Start() {
  InitModules();
  SetDirectVideo(false);
  std::optional<std::string> vorur = fake_->GetEnv("VORUR");
  SetHomeDirectory(vorur && !vorur->empty() ? WithBackslash(*vorur) : std::string());
  if (!LoadBbsFiles() || !OpenUserFile()) return false;
  // This has to come before ReadUser, which fills the caller's record inside the run state; a
  // later reset would wipe it.
  CurrentRun() = RunState{};  // each input is a run of its own
  ReadUser(CurrentRun().caller, Config().currentUserNumber);
  fake_->SetCallerAnsi(Config().ansiGraphics != 0);
  SetWindow(1, 1, 80, 24);
  CurrentRun().downloadedK = 0;
  CurrentRun().uploadedK = 0;
  return true;
}

// Only ProgramExit is caught. Any other exception passes through and reaches the fuzzer as a
// crash.
int RunToEnd(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramExit& end) {
    return end.code;
  }
  return -1;
}

int RunWholeDoor() {
  // A target may have started the modules already for its own checks, so handlers left from that
  // are dropped first.
  ResetExitHandlers();
  return RunToEnd([] { RunDoor(); });
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "korvante fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  // An abort is no exception, so a failure inside a RunToEnd body can't be mistaken for the door
  // ending.
  std::abort();
}

}  // namespace korvante::fuzz
