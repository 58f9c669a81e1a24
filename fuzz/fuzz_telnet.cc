// Fuzz target: the caller's bytes through the telnet layer. Input:
// [split seed][connection bytes]. What must hold whatever arrives: the
// same bytes give the same keys and the same answers however the reads
// split them; answers never outgrow what was asked and are whole commands;
// and any data escaped for the line comes back exactly, with nothing to
// answer. The seed's top bit runs it all with the NVT line ends of a
// child's run, whose encoding must come back exactly too.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/telnet.h"

using namespace korvante;
using namespace korvante::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

  const bool nvt = (seed & 0x80) != 0;
  TelnetProtocol whole;
  whole.SetNvtLineEnds(nvt);
  std::string wholeData, wholeReply;
  whole.Receive(in, &wholeData, &wholeReply);

  TelnetProtocol pieces;
  pieces.SetNvtLineEnds(nvt);
  std::string pieceData, pieceReply;
  for (size_t i = 0; i < in.size();) {
    const size_t piece = std::min<size_t>(1 + (seed + i) % 7, in.size() - i);
    pieces.Receive(in.substr(i, piece), &pieceData, &pieceReply);
    i += piece;
  }
  if (pieceData != wholeData) Fail("the keys depend on how the reads split the bytes");
  if (pieceReply != wholeReply) Fail("the answers depend on how the reads split the bytes");
  if (wholeData.size() > in.size()) Fail("more keys than bytes");
  if (wholeReply.size() > in.size()) Fail("the answers outgrow the negotiation");

  // The opening offers and whatever was answered are whole commands: a
  // fresh peer reading them finds no data in them.
  TelnetProtocol peer;
  std::string peerData, peerReply;
  peer.Receive(whole.Start() + wholeReply, &peerData, &peerReply);
  if (!peerData.empty()) Fail("an answer carried data");

  // Data escaped for the line is read back as it was, with nothing to answer.
  std::string escaped;
  TelnetProtocol::Escape(in, &escaped);
  TelnetProtocol reader;
  std::string back, reply;
  reader.Receive(escaped, &back, &reply);
  if (back != in) Fail("escaped data does not come back as sent");
  if (!reply.empty()) Fail("escaped data was taken for negotiation");

  // A child's bytes toward a caller who is not binary (CR as CR NUL unless
  // an LF follows), cut where the seed says, read back by the same rule.
  TelnetProtocol relay;
  relay.SetNvtLineEnds(true);
  std::string wire;
  const size_t cut = in.empty() ? 0 : seed % (in.size() + 1);
  relay.Encode(in.substr(0, cut), &wire);
  relay.Encode(in.substr(cut), &wire);
  TelnetProtocol caller;
  caller.SetNvtLineEnds(true);
  std::string heard, answers;
  caller.Receive(wire, &heard, &answers);
  if (heard != in) Fail("a child's bytes do not come back as the child wrote them");
  if (!answers.empty()) Fail("a child's bytes were taken for negotiation");
  return 0;
}
