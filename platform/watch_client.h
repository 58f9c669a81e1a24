// The sysop's side of a node's watch socket, for korvante-watch and
// korvante-who: which directories are nodes, whether a door runs there, and
// the node's views as they come.
#pragma once

#include "platform/layer.h"

#include <string>

#include "platform/node_state.h"
#include "platform/screen.h"

namespace korvante {

// A node's home directory holds its CONFIG.SL2 (any letter case).
bool IsNodeDirectory(const std::string& hostDir);
// The node number CONFIG.SL2 gives, 0 when it cannot be read.
int NodeNumberOf(const std::string& hostDir);

enum class WatchConnect {
  kConnected,
  kFree,    // no door listens there (no socket, or one a killed door left)
  kDenied,  // the socket is not open to this user
  kFailed,  // anything else: errno says what
};

// Connects to the node's watch socket; *fd gets the connection when the
// result is kConnected.
WatchConnect ConnectToNode(const std::string& hostDir, int* fd);

enum class WatchRead { kView, kEnded, kBad, kTimedOut };

// Reads from fd into *buffer until it holds a whole view (the newest of
// those that came), the connection ends, or timeoutMs passes (-1: no limit).
// The wait sleeps in poll().
WatchRead ReadView(int fd, std::string* buffer, NodeView* view, int timeoutMs);

// The picture's cells and cursor on *screen, for a LocalScreen to draw.
void ShowPicture(const ScreenPicture& picture, Screen* screen);

// A view's state as it is for a node where no door runs.
NodeState FreeNode(int node);

}  // namespace korvante
