// One door at a time on a node. The door holds a lock on its node from its
// start to its end, and korvante-node, which starts doors on free nodes,
// takes the same lock, so a second door on a busy node is turned away before
// it has touched a file. The lock is an open-file-description lock on the
// empty file KORVANTE.NOD in the node's home directory, where CONFIG.SL2 lies:
// it goes with the last descriptor of the process that took it, so a door
// killed outright leaves its node free.
//
// A lock file rather than a region of CONFIG.SL2: korvante-node writes a
// node's CONFIG.SL2 for every call as a new file renamed into place, and a
// lock on the file it replaced would guard nothing. The lock file is created
// once and never written or replaced.
#pragma once

#include "bbsdata/layer.h"

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace korvante {

inline constexpr char kNodeLockName[] = "KORVANTE.NOD";
// The environment variable through which korvante-node hands the door the
// descriptor of the node's lock file it holds locked, so the node is never
// free between the launcher's lock and the door's.
inline constexpr char kNodeLockVariable[] = "KORVANTE_NODE_LOCK_FD";
inline constexpr uint32_t kNodeLockOffset = 0;
inline constexpr uint32_t kNodeLockLength = 1;

// Takes the node's lock on an open lock file: 0, 33 when another handle
// holds it, or the DOS error of the lock call.
[[nodiscard]] int LockNode(File& file);

// Module start: no lock held.
void InitNodeLock();

// The door's start, once CONFIG.SL2 is read: takes the lock of the node whose
// home directory is homeDirectory (with its trailing backslash; empty for the
// current directory), adopting the handle korvante-node handed on. Another
// door holding it ends this one with "Node N is in use.  Korvante
// terminating..." and exit code 1, before anything is written. A lock file
// that cannot be opened or locked (a read-only home directory, a file system
// without locks) is logged and the door goes on without the guard, as it ran
// before nodes had one.
void TakeNodeLock(const std::string& homeDirectory, int node);
// True while this door holds its node's lock.
bool HoldsNodeLock();
// True once TakeNodeLock found the node held by another door: this door is
// ending without having started a session.
bool NodeFoundBusy();

}  // namespace korvante
