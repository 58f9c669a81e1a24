// What every fuzz target shares: a small BBS node on the fake platform over
// a scratch directory in memory (tmpfs), rebuilt for each input, the modules
// started as the test fixtures start them, and the input cut into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante::fuzz {

namespace fx = korvante::fixture;
using Bytes = std::vector<uint8_t>;

// Pieces of one input are separated by this marker (fuzz/korvante.dict
// gives it to the fuzzer, seeds use it).
inline constexpr char kPieceMarker[] = "@KV@";

// The input cut at each marker, into at most `pieces` pieces (the last one
// keeps any further markers); missing pieces are empty.
std::vector<Bytes> SplitInput(const uint8_t* data, size_t size, size_t pieces);
// The pieces joined with the marker (for seeds).
Bytes JoinPieces(const std::vector<Bytes>& pieces);
Bytes ToBytes(const std::string& text);

// The node's layout on drive C: (the scratch directory):
//   C:\BBS\NODE1  home (VORUR, current directory): CONFIG.SL2, BIMODEM.CFG
//   C:\BBS\DATA   NODES.SL2, USER.SL2, FILEDIR.SL2, the areas' directory files
//   C:\BBS\TEXT   display text files
//   C:\FILES\<area>  the areas' files
inline constexpr char kHome[] = "BBS/NODE1";
inline constexpr char kData[] = "BBS/DATA";
inline constexpr char kText[] = "BBS/TEXT";

// The standard world's files, as the fixture builder writes them: three
// areas (GENERAL, UPLOADS, FUZZ), each with a few entries, four users.
struct World {
  fx::ConfigLayout config;
  std::vector<fx::UserLayout> users;
  std::vector<fx::AreaLayout> areas;
  std::vector<fx::DirectoryLayout> directories;       // one per area
  std::vector<std::vector<fx::EntryLayout>> entries;  // one list per area
  fx::BimodemLayout bimodem;
};
World StandardWorld();

// One input's node: a fresh scratch directory and fake platform, installed
// as the current platform; everything is closed and forgotten at its end.
class Node {
 public:
  Node();
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  FakePlatform& fake() { return *fake_; }
  std::string Host(const std::string& relative) const;
  void Put(const std::string& relative, const Bytes& bytes);
  Bytes Get(const std::string& relative) const;

  // Writes every file of the world (CONFIG.SL2 included).
  void WriteWorld(const World& world);
  // The door's start-up as far as a target needs it: modules, the home
  // directory, CONFIG.SL2 and NODES.SL2, USER.SL2 and the caller's record,
  // the work window. False when the files did not load.
  bool Start();

 private:
  std::unique_ptr<FakePlatform> fake_;
};

// The door's whole run (start-up, menu, end) from a clean exit chain, as a
// process would start it; returns its exit code.
int RunWholeDoor();

// Runs body; the exit code when the door ended inside it, -1 otherwise.
int RunToEnd(const std::function<void()>& body);

// A failed property of the door: printed, then the process aborts so the
// fuzzer keeps the input.
[[noreturn]] void Fail(const std::string& what);

}  // namespace korvante::fuzz

// Every target defines it; libFuzzer or the replay program calls it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
