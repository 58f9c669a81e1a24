// Fuzz target: the caller's bytes through the key decoder (in pieces, with
// the escape time-out between them), then as typed keys through the line
// editor and the command menu prompt until they run out.
// Input: [flags][caller bytes]. Flags: bits 0-5 the line's maximum length,
// bit 6 upper case, bit 7 the lightbar menu.
#include <string>

#include "platform/key_decoder.h"
#include "fuzz/fuzz_support.h"
#include "terminal/line_editor.h"
#include "terminal/menu.h"

using namespace korvante;
using namespace korvante::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // The decoder alone: pieces of 1 to 8 bytes, a time-out after each piece
  // whose last byte is odd.
  KeyDecoder decoder;
  size_t keys = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t piece = std::min<size_t>(1 + static_cast<uint8_t>(bytes[i]) % 8, bytes.size() - i);
    decoder.Feed(std::string_view(bytes).substr(i, piece));
    i += piece;
    if (static_cast<uint8_t>(bytes[i - 1]) & 1) decoder.Timeout();
    while (decoder.HasKey()) {
      decoder.Take();
      ++keys;
    }
  }
  decoder.Timeout();
  while (decoder.HasKey()) {
    decoder.Take();
    ++keys;
  }
  if (keys > bytes.size() + 8) Fail("the decoder made more keys than it was given bytes");

  Node node;
  node.WriteWorld(StandardWorld());
  node.fake().Type(bytes);
  const uint8_t max = flags & 0x3F;
  const bool upper = (flags & 0x40) != 0;
  const bool lightbar = (flags & 0x80) != 0;
  RunToEnd([&] {
    if (!node.Start()) return;
    AddMenuItem("Begin", "Begin Bimodem Transfer");
    AddMenuItem("New", "New Files List");
    AddMenuItem("Help", "Display Help");
    AddMenuItem("Quit", "Quit to Fuzz BBS");
    // Ends when the keys run out (the caller has hung up).
    for (;;) {
      std::string line;
      ReadLine(line, max, upper);
      if (line.size() > max) Fail("the line editor returned a longer line than allowed");
      for (char c : line) {
        if (static_cast<uint8_t>(c) < 32 || static_cast<uint8_t>(c) > 126) {
          Fail("the line editor returned a control character");
        }
        if (upper && c >= 'a' && c <= 'z') Fail("a lower-case letter in an upper-case line");
      }
      const uint8_t choice = MenuPrompt(lightbar);
      if (choice < 1 || choice > 4) Fail("the menu chose an item it does not have");
    }
  });
  return 0;
}
