// The node's screen and state for the sysop's watchers, on a unix socket in
// the node's home directory. The socket is open to the door's own user and
// group only (mode 0660), and each watcher's peer credentials are checked
// again when it connects. Watchers only read: what one sends is read and
// dropped. The door never waits for them: Publish copies the picture and
// returns, and one thread, asleep in poll() until there is something to
// do, sends each watcher the newest picture as fast as it reads; a watcher
// that stops reading is left behind and later gets the newest picture, never
// a queue of old ones.
//
// A thread rather than the door's own waits, because the door sits in
// waitpid() for the whole of a transfer, the very time the sysop wants to
// watch; the thread shares only what a mutex guards.
#pragma once

#include "platform/layer.h"

#include <sys/types.h>

#include <memory>
#include <span>
#include <string>

#include "platform/node_state.h"
#include "platform/screen.h"

namespace korvante {

// Whether a peer may watch a door that runs as ownUid/ownGid: root, the
// door's own user, or a member of its group (peerGroups: the peer's groups
// besides its primary one).
bool PeerMayWatch(uid_t peerUid, gid_t peerGid, std::span<const gid_t> peerGroups, uid_t ownUid,
                  gid_t ownGid);

// The picture of the screen as the watchers get it.
ScreenPicture PictureOf(const Screen& screen);

// Notes that the screen it observes changed, so that a flush which finds no
// change costs no look at the screen's cells.
class ScreenChanges : public ScreenObserver {
 public:
  // True once after any change (and at first).
  bool Take() {
    const bool changed = changed_;
    changed_ = false;
    return changed;
  }
  void OnCursor(int, int) override { changed_ = true; }
  void OnGlyph(int, int, uint8_t, uint8_t) override { changed_ = true; }
  void OnGlyphs(int, int, const uint8_t*, int, uint8_t) override { changed_ = true; }
  void OnScroll(const Rect&, int, uint8_t) override { changed_ = true; }
  void OnBell() override {}
  void OnDirect(int, int, uint8_t, uint8_t) override { changed_ = true; }

 private:
  bool changed_ = true;
};

class NodePublisher {
 public:
  // Listens on socketPath (a host path), replacing a socket a door before
  // this one left there; nullptr, with the reason in the sysop's log, when
  // it cannot.
  static std::unique_ptr<NodePublisher> Start(const std::string& socketPath);
  // Closes every watcher (each sees the call end) and removes the socket.
  ~NodePublisher();
  NodePublisher(const NodePublisher&) = delete;
  NodePublisher& operator=(const NodePublisher&) = delete;

  // The screen and state now; screenChanged false: only the state may
  // have changed. Cheap when nothing did, and while nobody watches the
  // screen's cells are looked at only when always is set (before a child's
  // run, which no flush interrupts).
  void Publish(const Screen& screen, const NodeState& state, bool screenChanged = true,
               bool always = true);
  // A pipe for a transfer program's progress lines: the write end, to hand
  // to the child (the door closes it once the child has ended), or -1.
  int BeginProgress();
  // The transfer is over: its progress leaves the published state.
  void EndProgress();

  class Impl;

 private:
  explicit NodePublisher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvante
