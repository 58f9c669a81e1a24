// Fuzz target: USER.SL2 and the caller's record in it, through the whole door
// run: the status line, the access lists and ratio notice, the new-files
// rights and page length, and a transfer that credits the record.
// Input: [user number byte][USER.SL2] @KV@ [keys]. The number byte modulo 6
// picks the caller (0 and 5 lie outside the standard file's four records).
#include "bbsdata/config.h"
#include "fuzz/fuzz_support.h"

using namespace korvante;
using namespace korvante::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Bytes> pieces = SplitInput(data, size, 2);
  Bytes& users = pieces[0];
  const uint8_t number = users.empty() ? 1 : users[0];
  if (!users.empty()) users.erase(users.begin());

  World world = StandardWorld();
  world.config.currentUserNumber = number % 6;
  Node node;
  node.WriteWorld(world);
  node.Put(std::string(kData) + "/USER.SL2", users);
  // A transfer sends one file and receives one, so the record is credited.
  fx::ResultLayout sent;
  sent.direction = 'S';
  sent.name = "C:\\FILES\\GENERAL\\GAME.ZIP";
  sent.size = 300000;
  fx::ResultLayout received;
  received.direction = 'R';
  received.name = "C:\\FILES\\UPLOADS\\NEW.ZIP";
  received.description = "An upload";
  received.size = 5000;
  const Bytes results = fx::BuildTransferResults({sent, received});
  node.fake().onExecute = [&node, &results](const std::string&, const std::string&) {
    node.Put(std::string(kHome) + "/KORVANTE.LOG", results);
    return ExecResult{0, 0};
  };
  node.fake().Type(std::string(pieces[1].begin(), pieces[1].end()));
  RunWholeDoor();
  return 0;
}
