// The node's watch socket: the words on it, the publisher's thread and who
// may connect, with the sysop's view drawn by a real terminal emulator.
#include "platform/node_publisher.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/local_screen.h"
#include "platform/node_state.h"
#include "platform/screen.h"
#include "platform/watch_client.h"
#include "tests/platform/teletype.h"
#include "tests/support/fork.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vterm_screen.h"

namespace korvante {
namespace {

using test::Teletype;
using test::VtermScreen;

// Tests the watch protocol from its byte format up to live connections. The first tests encode and
// parse views and progress lines in plain strings, and a table checks which peers may watch. The
// fixture then starts a NodePublisher on a socket in a temporary directory. Tests draw into screen
// through tty, hand it to Publish with a NodeState, and read views back as a watcher would. Each
// connection needs its own buffer, kept from one read to the next. The constant limits a single
// read to ten seconds.
constexpr int kViewMs = 10000;

// Gives equal values on every call, so tests can publish one and compare with another. The name
// holds two bytes above 7Fh to send them through the encoding.
NodeState CallerState() {
  NodeState s;
  s.node = 3;
  s.busy = true;
  s.userNumber = 17;
  s.name = "Zed \x82t\xE9";
  s.since = "09:05";
  s.minutesLeft = 41;
  s.activity = Activity::kMainMenu;
  return s;
}

TEST(NodeStateTest, AViewComesBackAsItWasSent) {
  NodeView view;
  view.state = CallerState();
  view.state.transfer = TransferProgress{"BIG.ZIP", 1000, 5000, 250, 2};
  // 7 and 256 share no factor, so any 256 consecutive cells hold every byte value, including zero
  // and newline.
  for (size_t i = 0; i < view.screen.cells.size(); ++i) view.screen.cells[i] = uint8_t(i * 7);
  // Row 25 and column 80 are the bottom right corner, the far end of the valid range; row 26 is
  // refused further down.
  view.screen.cursorRow = 25;
  view.screen.cursorColumn = 80;
  const std::string message = EncodeNodeView(view) + EncodeNodeView(view);
  // A byte at a time, as a slow socket may hand it over.
  std::string buffer;
  NodeView got;
  bool bad = false;
  int taken = 0;
  for (char c : message) {
    buffer += c;
    // An incomplete message returns false and leaves bad unset, which means wait for more. A
    // complete one is taken off the front of the buffer, so two messages end with an empty buffer.
    if (TakeNodeView(&buffer, &got, &bad)) ++taken;
    ASSERT_FALSE(bad);
  }
  EXPECT_EQ(taken, 2);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(got.state, view.state);
  EXPECT_EQ(got.screen, view.screen);
}

TEST(NodeStateTest, ControlCharactersNeverSplitALine) {
  NodeView view;
  view.state = CallerState();
  // The state travels as lines such as left=41, so a raw newline here would make busy=0 a line of
  // its own. Encoding turns the newline and the ESC into question marks, and busy stays true.
  view.state.name = "Eve\nbusy=0\x1b[2J";
  std::string buffer = EncodeNodeView(view);
  NodeView got;
  bool bad = false;
  ASSERT_TRUE(TakeNodeView(&buffer, &got, &bad));
  EXPECT_TRUE(got.state.busy);
  EXPECT_EQ(got.state.name, "Eve?busy=0?[2J");
}

TEST(NodeStateTest, DamagedMessagesAreRefused) {
  NodeView view;
  view.state = CallerState();
  const std::string good = EncodeNodeView(view);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string hugeLength = good;
  // The magic fills offsets 0 to 3, so offset 7 falls in the length behind it.
  hugeLength[7] = '\x7F';
  std::string badNumber = good;
  // The replacement is as long as the original, here and for the activity below, so the stored
  // length still fits and the value alone is wrong.
  badNumber.replace(badNumber.find("left=41"), 7, "left=4x");
  std::string badCursor = good;
  // The second byte from the end is the cursor's row, and 26 is one past the last row.
  badCursor[badCursor.size() - 2] = 26;
  std::string badActivity = good;
  badActivity.replace(badActivity.find("main menu"), 9, "main mena");
  const Case cases[] = {{"wrong magic", "XVW1" + good.substr(4)},
                        {"length beyond any state", hugeLength},
                        {"a number with a letter in it", badNumber},
                        {"cursor below the screen", badCursor},
                        {"an activity nobody has", badActivity}};
  for (const Case& c : cases) {
    std::string buffer = c.bytes;
    NodeView got;
    bool bad = false;
    EXPECT_FALSE(TakeNodeView(&buffer, &got, &bad)) << c.what;
    // false together with bad means refused; false alone would mean that more bytes are needed.
    EXPECT_TRUE(bad) << c.what;
  }
}

TEST(NodeStateTest, ProgressLines) {
  const TransferProgress p{"A B.ZIP", 10, 20, 5, 1};
  std::string line = EncodeProgressLine(p);
  ASSERT_EQ(line.back(), '\n');
  // The parser takes a line without its newline. The 12 characters kept by substr below do the
  // same: T?AB is 4, and four tabs with four digits make 8.
  line.pop_back();
  EXPECT_EQ(ParseProgressLine(line), p);
  EXPECT_EQ(ParseProgressLine(EncodeProgressLine({"T\tAB", 1, 2, 3, 4}).substr(0, 12)).value().file,
            "T?AB");
  // In order: empty, a field short, a field too many, a negative number, a letter, and a number
  // that does not fit in 32 bits.
  for (const char* bad : {"", "F\t1\t2\t3", "F\t1\t2\t3\t4\t5", "F\t-1\t2\t3\t4", "F\t1\t2\tx\t4",
                          "F\t1\t2\t3\t99999999999"}) {
    EXPECT_FALSE(ParseProgressLine(bad).has_value()) << bad;
  }
  // The 1000 bytes still to come at 100 a second take 10 seconds. A rate of 0 gives -1, as there
  // is nothing to divide by.
  EXPECT_EQ(SecondsLeft({"F", 100, 1100, 100, 1}), 10);
  EXPECT_EQ(SecondsLeft({"F", 100, 1100, 0, 1}), -1);
}

TEST(PeerCheckTest, OnlyRootTheDoorsUserAndItsGroup) {
  const gid_t otherGroups[] = {20, 1000};
  const gid_t withDoorGroup[] = {20, 500};
  struct Case {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    bool allowed;
  } cases[] = {
      {0, 0, {}, true},                                        // root
      {400, 1, {}, true},                                      // the door's own user
      {1001, 500, {}, true},                                   // primary group
      {1001, 1001, {withDoorGroup, withDoorGroup + 2}, true},  // member of it
      {1001, 1001, {otherGroups, otherGroups + 2}, false},     // someone else
      {65534, 65534, {}, false},                               // nobody
  };
  for (const Case& c : cases) {
    // 400 and 500 are the door's user and group. The fourth row gets in through the 500 in its
    // group list; the fifth has a list too, but without 500.
    EXPECT_EQ(PeerMayWatch(c.uid, c.gid, c.groups, 400, 500), c.allowed) << c.uid << "/" << c.gid;
  }
}

// Gives each test a running publisher in a directory of its own. Members are destroyed in reverse
// order, so publisher goes before dir and can still remove its socket from an existing directory.
class NodePublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socketPath = dir.path() + "/" + kWatchSocketName;
    publisher = NodePublisher::Start(socketPath);
    ASSERT_NE(publisher, nullptr);
  }
  int Connect() {
    int fd = -1;
    // A function that returns a value cannot use ASSERT, so a failed connect is recorded and the
    // test goes on.
    EXPECT_EQ(ConnectToNode(dir.path(), &fd), WatchConnect::kConnected);
    return fd;
  }
  // The watcher's next view that satisfies done.
  template <class F>
  NodeView ViewWhere(int fd, std::string* buffer, F done) {
    NodeView view;
    for (;;) {
      EXPECT_EQ(ReadView(fd, buffer, &view, kViewMs), WatchRead::kView);
      // A failed read would otherwise repeat for ever. Any earlier failure in the test ends the
      // loop as well, so the view returned then need not satisfy done.
      if (testing::Test::HasFailure() || done(view)) return view;
    }
  }
  // The view drawn as korvante-watch draws it, on a real terminal.
  static void Draw(const NodeView& view, VtermScreen* term) {
    Screen shown;
    ShowPicture(view.screen, &shown);
    std::string bytes;
    LocalScreen local(
        shown, [&bytes](std::string_view b) { bytes.append(b); }, true);
    local.Flush();
    term->FeedUtf8(bytes);
  }

  test::TempDir dir{"kvpub"};
  std::string socketPath;
  std::unique_ptr<NodePublisher> publisher;
  Screen screen;
  Teletype tty{screen};
};

TEST_F(NodePublisherTest, TheSocketIsTheSysopsUserAndGroupsOnly) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link to a socket would not pass.
  ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Read and write for owner and group, nothing for others; connecting to a Unix socket on Linux
  // needs write permission.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_gid, getegid());
}

TEST_F(NodePublisherTest, AWatcherSeesTheModelColoursAndStatusLineIncluded) {
  // Every foreground on every background, blink included, and the PC's
  // glyphs; the last one in column 80.
  for (int attr = 0; attr < 256; ++attr) {
    tty.attr = static_cast<uint8_t>(attr);
    tty.Put(static_cast<uint8_t>(attr == 0 ? 0xDB : attr));
  }
  tty.attr = 0x4E;
  tty.Write("\r\n\xC9\xCD\xBB \x03\x0E  Menu");
  tty.StatusLine(" User: Zed Caller   Access: 10/ 10", 0x70);
  publisher->Publish(screen, CallerState());
  const int fd = Connect();
  std::string buffer;
  NodeView view = ViewWhere(fd, &buffer, [](const NodeView&) { return true; });
  EXPECT_EQ(view.state, CallerState());
  EXPECT_EQ(view.screen, PictureOf(screen));
  VtermScreen term;
  Draw(view, &term);
  EXPECT_EQ(term.DiffAgainst(screen, 1, 25, true, true), "");
  close(fd);
}

TEST_F(NodePublisherTest, TwoWatchersFollowAndALateOneGetsTheScreenAtOnce) {
  publisher->Publish(screen, CallerState());
  const int first = Connect();
  const int second = Connect();
  tty.Write("second picture");
  NodeState state = CallerState();
  state.activity = Activity::kNewFiles;
  publisher->Publish(screen, state);
  std::string b1, b2;
  // A watcher may still get the first picture before the second, so the new activity tells which
  // view to compare.
  auto isNew = [](const NodeView& v) { return v.state.activity == Activity::kNewFiles; };
  EXPECT_EQ(ViewWhere(first, &b1, isNew).screen, PictureOf(screen));
  EXPECT_EQ(ViewWhere(second, &b2, isNew).screen, PictureOf(screen));
  const int late = Connect();
  std::string b3;
  NodeView joined;
  // Read directly instead of through ViewWhere, because the very first view must already be the
  // current one.
  ASSERT_EQ(ReadView(late, &b3, &joined, kViewMs), WatchRead::kView);
  EXPECT_EQ(joined.screen, PictureOf(screen)) << "the current screen, not the first one";
  EXPECT_EQ(joined.state.activity, Activity::kNewFiles);
  for (int fd : {first, second, late}) close(fd);
}

// Unwatched, a flush leaves the cells alone; a watcher who comes gets the
// screen from the door's next flush, even when the cells came out the same.
TEST_F(NodePublisherTest, AJoinerGetsTheScreenFromTheNextFlush) {
  tty.Write("first");
  publisher->Publish(screen, CallerState());
  publisher->Publish(screen, CallerState(), true, false);  // a change that changed no cell
  const int fd = Connect();
  std::string buffer;
  NodeView view;
  WatchRead read = WatchRead::kTimedOut;
  // The door flushes before each wait, so each try stands for one.
  for (int flush = 0; flush < 200 && read == WatchRead::kTimedOut; ++flush) {
    publisher->Publish(screen, CallerState(), false, false);
    read = ReadView(fd, &buffer, &view, 50);
  }
  ASSERT_EQ(read, WatchRead::kView);
  EXPECT_EQ(view.screen, PictureOf(screen));
  close(fd);
}

TEST_F(NodePublisherTest, AWatcherThatStopsReadingFallsBehindToTheNewestScreen) {
  const int idle = Connect();
  // Far more pictures than a socket buffer holds; Publish never waits.
  for (int i = 0; i < 3000; ++i) {
    tty.Write("line " + std::to_string(i) + "\r\n");
    NodeState state = CallerState();
    state.minutesLeft = i;
    // Nothing reads from idle during this loop, and the same thread reads later, so a Publish that
    // waited for the watcher would hang the test.
    publisher->Publish(screen, state);
  }
  std::string buffer;
  NodeView last =
      ViewWhere(idle, &buffer, [](const NodeView& v) { return v.state.minutesLeft == 2999; });
  EXPECT_EQ(last.screen, PictureOf(screen));
  close(idle);
}

TEST_F(NodePublisherTest, WhatAWatcherSendsChangesNothing) {
  publisher->Publish(screen, CallerState());
  const int fd = Connect();
  // How much of this the socket accepts does not matter. MSG_DONTWAIT keeps a full buffer from
  // blocking the test, and MSG_NOSIGNAL prevents SIGPIPE if the other end is closed.
  const std::string junk(100000, 'q');
  (void)!send(fd, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  tty.Write("after the junk");
  publisher->Publish(screen, CallerState());
  std::string buffer;
  NodeView view =
      ViewWhere(fd, &buffer, [this](const NodeView& v) { return v.screen == PictureOf(screen); });
  EXPECT_EQ(view.state, CallerState());
  close(fd);
}

TEST_F(NodePublisherTest, TransferProgressReachesTheStateAndTheStatusLine) {
  tty.StatusLine(" User: Zed Caller", 0x1F);
  NodeState state = CallerState();
  state.activity = Activity::kTransfer;
  publisher->Publish(screen, state);
  const int fd = Connect();
  // BeginProgress returns a descriptor to which progress lines are written; the publisher merges
  // them into the views without another Publish.
  const int progress = publisher->BeginProgress();
  ASSERT_GE(progress, 0);
  const std::string line = EncodeProgressLine({"BIG.ZIP", 4096, 8192, 2048, 1});
  ASSERT_EQ(write(progress, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  std::string buffer;
  NodeView view = ViewWhere(fd, &buffer, [](const NodeView& v) { return v.state.transfer; });
  EXPECT_EQ(view.state.transfer->bytes, 4096u);
  EXPECT_EQ(view.state.transfer->size, 8192u);
  EXPECT_EQ(view.state.transfer->file, "BIG.ZIP");
  VtermScreen term;
  Draw(view, &term);
  // Position 0 means the row begins with this text. 2048 bytes a second shows as 2 KB/s, and the
  // remaining 4096 bytes take 2 seconds.
  EXPECT_EQ(term.RowText(25).find(" Transfer: BIG.ZIP  4096/8192  2 KB/s  0:02 left"), 0u)
      << term.RowText(25);
  EXPECT_EQ(term.At(25, 1).attr, 0x1F) << "in the status line's colours";
  close(progress);
  // No Publish follows here either: EndProgress by itself brings a view without the transfer. The
  // progress text was laid over the watcher's picture and did not touch screen, so the old status
  // line returns.
  publisher->EndProgress();
  view = ViewWhere(fd, &buffer, [](const NodeView& v) { return !v.state.transfer; });
  EXPECT_EQ(view.screen, PictureOf(screen)) << "the door's own status line again";
  close(fd);
}

TEST_F(NodePublisherTest, TheEndClosesEveryWatcherAndRemovesTheSocket) {
  publisher->Publish(screen, CallerState());
  const int fd = Connect();
  std::string buffer;
  NodeView view;
  ASSERT_EQ(ReadView(fd, &buffer, &view, kViewMs), WatchRead::kView);
  publisher.reset();
  // kEnded rather than a timeout: the watcher learns at once that the door has gone.
  EXPECT_EQ(ReadView(fd, &buffer, &view, kViewMs), WatchRead::kEnded);
  close(fd);
  struct stat st {};
  EXPECT_NE(lstat(socketPath.c_str(), &st), 0);
  int again = -1;
  EXPECT_EQ(ConnectToNode(dir.path(), &again), WatchConnect::kFree);
}

TEST_F(NodePublisherTest, ASocketAKilledDoorLeftIsReplacedAnythingElseIsNot) {
  // Frees the path first, since bind fails on a name that already exists.
  publisher.reset();
  // What a killed door leaves: a socket file nobody listens on.
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing a bound Unix socket leaves its file behind, which is what makes it stale.
  close(stale);
  int fd = -1;
  EXPECT_EQ(ConnectToNode(dir.path(), &fd), WatchConnect::kFree);
  publisher = NodePublisher::Start(socketPath);
  ASSERT_NE(publisher, nullptr);
  publisher->Publish(screen, CallerState());
  fd = Connect();
  close(fd);
  publisher.reset();

  std::ofstream(socketPath) << "the sysop's own file";
  // An ordinary file at the path makes Start return null, and the text read back shows that it was
  // left as it was.
  EXPECT_EQ(NodePublisher::Start(socketPath), nullptr);
  std::ifstream in(socketPath);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "the sysop's own file");
}

// Another user, outside the door's group: the socket's mode keeps it out,
// and where the sysop opened the mode up, the peer check still does.
TEST_F(NodePublisherTest, AnotherUserCannotWatch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  publisher->Publish(screen, CallerState());
  // Opens the directory to everyone, so that the refusal below comes from the socket's mode and
  // not from the path to it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Runs one connection attempt in a child and returns its exit code: 1 for refused at connect, 2
  // for connected and closed without a view, 10 to 12 for a step that went otherwise, and -1 if a
  // signal ended it.
  auto outsider = [this]() {
    pid_t pid = test::ForkChild();
    if (pid == 0) {
      // The user is changed last, because dropping the groups and setting the group need root.
      // Left in place, root's groups could let the child in. _exit skips the parent's cleanup,
      // which must not run twice.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
      int fd = -1;
      const WatchConnect connected = ConnectToNode(dir.path(), &fd);
      if (connected == WatchConnect::kDenied) _exit(1);
      if (connected != WatchConnect::kConnected) _exit(11);
      std::string buffer;
      NodeView view;
      _exit(ReadView(fd, &buffer, &view, kViewMs) == WatchRead::kEnded ? 2 : 12);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(outsider(), 1) << "connect refused by the socket's mode";
  // Lets everyone connect, so the peer check is what remains to turn the outsider away.
  ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
  EXPECT_EQ(outsider(), 2) << "connected, then closed without a view";
}

}  // namespace
}  // namespace korvante
