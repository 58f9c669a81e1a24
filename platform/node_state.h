// What a node shows the sysop from outside: who is on, what the caller is
// doing, how far a transfer has got, and the node's 80 x 25 screen. The door
// keeps it (Platform::nodeState), publishes it on the node's watch socket,
// and korvante-watch and korvante-who read it there. This module is the one
// home of the words on that socket and of the progress lines the transfer
// program sends the door.
#pragma once

#include "platform/layer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvante {

// The watch socket, beside KORVANTE.NOD in the node's home directory.
inline constexpr char kWatchSocketName[] = "KORVANTE.SCR";
// The environment variable naming the descriptor the transfer program writes
// its progress lines to (korvante-transfer reads it by this name).
inline constexpr char kProgressVariable[] = "KORVANTE_PROGRESS_FD";

enum class Activity : uint8_t {
  kStarting,
  kMainMenu,
  kNewFiles,
  kHelp,
  kChoosingUploadArea,
  kTransfer,
};
// "main menu", "new files", "help", "choosing an upload area", "transfer".
const char* ActivityName(Activity activity);

// A transfer under way, as the transfer program last reported it.
struct TransferProgress {
  std::string file;  // its name, control characters replaced
  uint64_t bytes = 0;
  uint64_t size = 0;
  uint64_t rate = 0;  // bytes per second
  uint32_t filesLeft = 0;
  bool operator==(const TransferProgress&) const = default;
};

struct NodeState {
  int node = 0;
  bool busy = false;
  int32_t userNumber = 0;
  std::string name;   // code page 437, as USER.SL2 holds it
  std::string since;  // the logon time, "HH:MM"
  int minutesLeft = 0;
  Activity activity = Activity::kStarting;
  std::optional<TransferProgress> transfer;
  bool operator==(const NodeState&) const = default;
};

// The screen as it is published: the cells' characters and attributes, row
// by row, and the cursor (1-based).
struct ScreenPicture {
  std::array<uint8_t, 80 * 25 * 2> cells{};
  uint8_t cursorRow = 1;
  uint8_t cursorColumn = 1;
  bool operator==(const ScreenPicture&) const = default;
};

// One message on the watch socket: the state and the screen.
struct NodeView {
  NodeState state;
  ScreenPicture screen;
};

// A message: "KVW1", its body's length (4 bytes, little-endian), then the
// body: the state as key=value lines, a blank line, the cells and the cursor.
std::string EncodeNodeView(const NodeView& view);
// Takes one whole message from the front of *buffer into *view: true when it
// did; false when more bytes are needed, or *bad is set when the bytes are no
// message at all.
bool TakeNodeView(std::string* buffer, NodeView* view, bool* bad);

// The transfer program's progress line: "file\tbytes\tsize\trate\tfilesLeft\n".
std::string EncodeProgressLine(const TransferProgress& progress);
// One line without its line end; nullopt when it is not a progress line.
std::optional<TransferProgress> ParseProgressLine(std::string_view line);

// The text with every control character made a '?', so a name from outside
// can be shown on a terminal and kept on one line.
std::string PrintableText(std::string_view text);

// The status line during a transfer: file, bytes of size, rate, time left.
std::string TransferStatusText(const TransferProgress& progress);
// Seconds the rest of the file takes at its rate; -1 when unknown.
int64_t SecondsLeft(const TransferProgress& progress);

}  // namespace korvante
