// The real door behind a real TCP listener on the loopback address: socat
// runs one door per connection with the socket as its standard input and
// output, and the caller is a real telnet client under a pseudo-terminal (in
// character mode and in line mode), netcat with bare LF line ends, or a raw
// socket that sends negotiation exactly where a test wants it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/count.h"
#include "tests/support/door_process.h"
#include "tests/support/socat_door.h"
#include "tests/support/socket_bbs.h"
#include "tests/support/vterm_screen.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante {
namespace {

namespace fx = korvante::fixture;
namespace fs = std::filesystem;
using test::DoorOptions;
using test::DoorProcess;
using test::DosPath;
using test::MinuteOfDay;

using test::kWaitMs;
const char* const kMenu = " Begin  New  Help  Quit";  // as the screen shows it
// The menu is up when the first item's description shows below it (one run
// of bytes in the stream, where the menu row is not).
const char* const kMenuUp = "Begin Bimodem Transfer";
const char* const kAreaPrompt = "Enter Dir Name [? for List]:";
// Waits on the raw stream use runs of text that no colour change cuts.
const char* const kUploaded = " uploaded successfully...";
const char* const kPressEnter = "ENTER";
// A new file's description with byte 255 in it (a non-breaking space in code
// page 437), once and twice in a row.
const std::string kDescription = "Bytes \xFF and \xFF\xFF kept";
const std::string kDescriptionOnTheWire = "Bytes \xFF\xFF and \xFF\xFF\xFF\xFF kept";

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31, kTspeed = 32;

std::string Cmd(uint8_t verb, uint8_t option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// What a telnet client makes of the door's bytes: the data, and the
// negotiation commands (IAC verb option) in the order they came.
struct Decoded {
  std::string data;
  std::vector<std::string> commands;
};
Decoded DecodeTelnet(const std::string& in) {
  Decoded out;
  for (size_t i = 0; i < in.size(); ++i) {
    auto b = static_cast<uint8_t>(in[i]);
    if (b != kIac || i + 1 >= in.size()) {
      out.data.push_back(in[i]);
      continue;
    }
    auto verb = static_cast<uint8_t>(in[++i]);
    if (verb == kIac) {
      out.data.push_back(static_cast<char>(kIac));
    } else if (verb >= kWill && verb <= kDont && i + 1 < in.size()) {
      out.commands.push_back(Cmd(verb, static_cast<uint8_t>(in[++i])));
    } else if (verb == kSb) {
      while (i + 1 < in.size() &&
             !(static_cast<uint8_t>(in[i]) == kIac && static_cast<uint8_t>(in[i + 1]) == kSe)) {
        ++i;
      }
      ++i;
    }
  }
  return out;
}

// A BBS with an upload area UPLOADS and an area GENERAL whose one new file
// has byte 255 in its description; the stand-in BIMODEM.COM uploads one file.
class TelnetBbs {
 public:
  TelnetBbs() {
    bbs_.config.lastCallDate = {92, 3, 5};
    bbs_.WriteFile("script.txt", "upload NEW.ZIP 3000 Sent over the line\n");
  }

  std::string Path(const std::string& relative) const { return bbs_.Path(relative); }
  void WriteFiles() { bbs_.WriteFiles(); }

  // socat on a free loopback port, one door per connection with the socket
  // as its standard input and output. The port, or 0.
  int Listen(const std::string& socat,
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::pair<std::string, std::string>> all = {
        {"KORVANTE_LOG", ""},  // the sysop's lines go to socat's standard error
        {"BIMODEM_REMOTE", Path("script.txt")},
        {"PATH", test::BinaryDir() + ":/usr/bin:/bin"}};
    all.insert(all.end(), env.begin(), env.end());
    return bbs_.Listen(socat, "", all);
  }

  // The door's exit code once it ended, or -1.
  int DoorExit() { return bbs_.door().DoorExit(kWaitMs); }
  std::string ListenerErrors() { return bbs_.door().Errors(); }

 private:
  test::SocketBbs bbs_{
      "kvt-tn",  // area paths hold at most 38 characters
      {{"GENERAL", {{"HIGH.ZIP", kDescription, 10, 1, {92, 3, 7}}}}, {"UPLOADS", {}}}};
};

// The row holding text on a screen, or 0.
template <typename RowOf>
int FindRow(const std::string& text, RowOf row) {
  for (int r = 1; r <= 25; ++r) {
    if (row(r).find(text) != std::string::npos) return r;
  }
  return 0;
}

// ---- a real telnet client under a pseudo-terminal

std::unique_ptr<DoorProcess> StartTelnet(const std::string& telnet, int port, bool negotiate) {
  DoorOptions o;
  o.program = telnet;
  // "-port": the client opens with its own offers, as it does on port 23.
  o.args = {"-8", "-c", "--", "127.0.0.1", (negotiate ? "-" : "") + std::to_string(port)};
  return std::make_unique<DoorProcess>(o);
}

// The lightbar is on Begin, as it was drawn, when no key has been pressed
// (the row below names the item unless the client wrote over it).
void ExpectBarOnBegin(DoorProcess& client, bool withDescription = true) {
  int row = FindRow(kMenu, [&](int r) { return client.ScreenRow(r); });
  ASSERT_GT(row, 0) << client.ScreenText();
  EXPECT_EQ(client.Cell(row, 2).PcBackground(), 1) << client.ScreenText();
  EXPECT_EQ(client.Cell(row, 20).PcBackground(), 0) << client.ScreenText();
  if (withDescription) {
    EXPECT_NE(client.ScreenRow(row + 1).find(kMenuUp), std::string::npos) << client.ScreenText();
  }
}

TEST(TelnetE2eTest, TelnetClientInCharacterMode) {
  REQUIRE_TOOL(socat, "socat");
  REQUIRE_TOOL(telnet, "telnet");
  TelnetBbs bbs;
  int port = bbs.Listen(socat);
  ASSERT_GT(port, 0) << bbs.ListenerErrors();
  auto client = StartTelnet(telnet, port, true);
  ASSERT_TRUE(client->started()) << client->startError();
  ASSERT_TRUE(client->WaitForText(kMenu, kWaitMs)) << client->ScreenText();
  // The client's opening offers (WILL TSPEED among them) have all been
  // answered by now; not one of them was taken for a key.
  client->WaitForQuiet(300, kWaitMs);
  ExpectBarOnBegin(*client);

  ASSERT_TRUE(client->Send("B"));
  ASSERT_TRUE(client->WaitForText(kAreaPrompt, kWaitMs)) << client->ScreenText();
  ASSERT_TRUE(client->Send("UPL"));
  ASSERT_TRUE(client->WaitForText("UPL", kWaitMs));
  // A new window size: the client sends its NAWS subnegotiation now, in the
  // middle of the name (255 columns, so the subnegotiation holds a doubled 255).
  ASSERT_TRUE(client->Resize(25, 255));
  client->WaitForQuiet(200, kWaitMs);
  ASSERT_TRUE(client->Send("OADS\r"));
  ASSERT_TRUE(client->WaitForText("NEW.ZIP uploaded successfully...", kWaitMs))
      << client->ScreenText();
  ASSERT_TRUE(client->WaitForText("Press [ENTER]:", kWaitMs)) << client->ScreenText();
  EXPECT_EQ(client->ScreenText().find("Directory not found"), std::string::npos);
  ASSERT_TRUE(client->Send("\r"));
  ASSERT_TRUE(client->WaitForText(kMenu, kWaitMs)) << client->ScreenText();

  ASSERT_TRUE(client->Send("N"));
  ASSERT_TRUE(client->WaitForText(kDescription, kWaitMs)) << client->ScreenText();
  int row = FindRow(kDescription, [&](int r) { return client->ScreenRow(r); });
  EXPECT_NE(client->ScreenRow(row).find("HIGH.ZIP"), std::string::npos);
  ASSERT_TRUE(client->WaitForText("Press [ENTER]:", kWaitMs)) << client->ScreenText();
  ASSERT_TRUE(client->Send("\r"));
  ASSERT_TRUE(client->WaitForText(kMenu, kWaitMs)) << client->ScreenText();

  ASSERT_TRUE(client->Send("Q"));
  ASSERT_TRUE(client->WaitForText("Thank you for using Korvante!", kWaitMs))
      << client->ScreenText();
  ASSERT_TRUE(client->WaitForText("Press [ENTER]:", kWaitMs));
  ASSERT_TRUE(client->Send("\r"));
  EXPECT_EQ(bbs.DoorExit(), 0) << bbs.ListenerErrors();
  EXPECT_TRUE(client->WaitExit(kWaitMs).has_value());  // the client saw the line close
}

TEST(TelnetE2eTest, TelnetClientInLineMode) {
  REQUIRE_TOOL(socat, "socat");
  REQUIRE_TOOL(telnet, "telnet");
  TelnetBbs bbs;
  int port = bbs.Listen(socat);
  ASSERT_GT(port, 0) << bbs.ListenerErrors();
  auto client = StartTelnet(telnet, port, false);
  ASSERT_TRUE(client->started()) << client->startError();
  ASSERT_TRUE(client->WaitForText(kMenu, kWaitMs)) << client->ScreenText();
  client->WaitForQuiet(300, kWaitMs);
  ExpectBarOnBegin(*client);
  // Back to the client's line-by-line mode: it asks the door to stop echoing
  // and to give go-ahead again, and offers its line mode; the door answers.
  ASSERT_TRUE(client->Send("\x1d"));
  ASSERT_TRUE(client->WaitForText("telnet>", kWaitMs)) << client->ScreenText();
  ASSERT_TRUE(client->Send("mode line\r"));
  client->WaitForQuiet(300, kWaitMs);
  ExpectBarOnBegin(*client, false);  // the client's prompt stands on the row below

  // Whole lines now: the menu key and the area name go out together at Enter.
  const size_t typedAt = client->Output().size();
  ASSERT_TRUE(client->Send("BUPLOADS\r"));
  ASSERT_TRUE(client->WaitForText("NEW.ZIP uploaded successfully...", kWaitMs))
      << client->ScreenText();
  // The client showed the line itself; the door does not echo it again, and
  // only writes the chosen area's name over the prompt's answer.
  const std::string shown = client->Output().substr(typedAt);
  const size_t prompt = shown.find(kAreaPrompt);
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_EQ(test::CountOf(shown.substr(prompt, shown.find(kUploaded, prompt) - prompt), "LOADS"), 1)
      << shown;
  ASSERT_TRUE(client->WaitForText("Press [ENTER]:", kWaitMs)) << client->ScreenText();
  ASSERT_TRUE(client->Send("\r"));
  ASSERT_TRUE(client->WaitForText(kMenu, kWaitMs)) << client->ScreenText();
  // The line's Enter comes right behind N, while the list is being written
  // (where a key is read and let go unless it stops the list).
  ASSERT_TRUE(client->Send("N\r"));
  ASSERT_TRUE(client->WaitForText(kDescription, kWaitMs)) << client->ScreenText();
  int row = FindRow(kDescription, [&](int r) { return client->ScreenRow(r); });
  EXPECT_NE(client->ScreenRow(row).find("HIGH.ZIP"), std::string::npos);
  EXPECT_EQ(client->Output().find(kDescriptionOnTheWire), std::string::npos);
  ASSERT_TRUE(client->WaitForText("Press [ENTER]:", kWaitMs)) << client->ScreenText();
  client->WaitForQuiet(300, kWaitMs);
  if (client->ScreenText().find(kMenu) == std::string::npos) {
    ASSERT_TRUE(client->Send("\r"));
  }
  ASSERT_TRUE(client->WaitForText(kMenu, kWaitMs)) << client->ScreenText();
  // The Enter after Q answers the summary's "Press [ENTER]:".
  ASSERT_TRUE(client->Send("Q\r"));
  EXPECT_EQ(bbs.DoorExit(), 0) << bbs.ListenerErrors() << client->ScreenText();
  EXPECT_TRUE(client->WaitExit(kWaitMs).has_value());
}

// ---- a raw socket: exact bytes, exact places

class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads for up to ms; false when the door closed the line.
  bool Read(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    raw.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // Until the decoded stream from raw offset `from` on holds text (or the
  // line closed, or time ran out).
  bool WaitFor(const std::string& text, size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    auto found = [&] {
      return (telnet ? DecodeTelnet(raw.substr(from)).data : raw.substr(from)).find(text) !=
             std::string::npos;
    };
    while (!found()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Read(static_cast<int>(left.count()))) return found();
    }
    return true;
  }
  // Until nothing came for ms.
  void Quiet(int ms) {
    for (size_t before = raw.size() + 1; before != raw.size();) {
      before = raw.size();
      if (!Read(ms)) return;
    }
  }
  // What the caller's terminal shows of everything received so far.
  std::string Screen(int row) const {
    test::VtermScreen screen;
    screen.Feed(DecodeTelnet(raw).data);
    return screen.RowText(row);
  }
  uint8_t Attr(int row, int col) const {
    test::VtermScreen screen;
    screen.Feed(DecodeTelnet(raw).data);
    return screen.At(row, col).attr;
  }

  std::string raw;
  bool telnet = true;  // the door speaks telnet: waits look at the decoded data

 private:
  int fd_ = -1;
};

TEST(TelnetE2eTest, RawClientNegotiationNawsInsideANameAndDoubledBytes) {
  REQUIRE_TOOL(socat, "socat");
  TelnetBbs bbs;
  int port = bbs.Listen(socat);
  ASSERT_GT(port, 0) << bbs.ListenerErrors();
  RawClient c(port);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.WaitFor(kMenuUp)) << c.raw;
  // The door's first bytes are its two offers.
  EXPECT_EQ(c.raw.substr(0, 6), Cmd(kWill, kEcho) + Cmd(kWill, kSga));
  const size_t opened = c.raw.size();
  ASSERT_TRUE(c.Send(Cmd(kDo, kEcho) + Cmd(kDo, kSga) + Cmd(kWill, kTspeed) + Cmd(kWill, kNaws) +
                     Cmd(kDo, kTtype) + "\xff\xf1"));  // ... and a NOP
  c.Quiet(300);
  // Answered once each: TSPEED refused, NAWS accepted, TTYPE refused; the
  // agreement to the door's own offers is not answered.
  EXPECT_EQ(DecodeTelnet(c.raw.substr(opened)).commands,
            (std::vector<std::string>{Cmd(kDont, kTspeed), Cmd(kDo, kNaws), Cmd(kWont, kTtype)}));
  int row = FindRow(kMenu, [&](int r) { return c.Screen(r); });
  ASSERT_GT(row, 0);
  EXPECT_EQ(c.Attr(row, 2) >> 4, 1);  // the bar still on Begin

  ASSERT_TRUE(c.Send("B"));
  ASSERT_TRUE(c.WaitFor(kAreaPrompt));
  // The name in four writes, cut inside the subnegotiation.
  ASSERT_TRUE(c.Send("UPL"));
  c.Quiet(100);
  ASSERT_TRUE(c.Send(std::string("\xff\xfa\x1f\x00", 4)));
  c.Quiet(100);
  ASSERT_TRUE(c.Send(std::string("\xff\xff\x00\x19\xff", 5)));
  c.Quiet(100);
  ASSERT_TRUE(c.Send("\xf0OADS\r\n"));
  ASSERT_TRUE(c.WaitFor(kUploaded)) << DecodeTelnet(c.raw).data;
  ASSERT_TRUE(c.WaitFor(kPressEnter, c.raw.find(kUploaded)));
  EXPECT_EQ(DecodeTelnet(c.raw).data.find("Directory not found"), std::string::npos);
  const size_t beforeEnter = c.raw.size();
  ASSERT_TRUE(c.Send("\r\n"));  // CR LF: one Enter
  c.Quiet(300);
  ASSERT_NE(c.raw.find(kMenuUp, beforeEnter), std::string::npos);

  ASSERT_TRUE(c.Send("N"));
  ASSERT_TRUE(c.WaitFor(kDescription)) << c.raw;
  const size_t listedAt = c.raw.find(kDescriptionOnTheWire);  // each 255 doubled
  ASSERT_NE(listedAt, std::string::npos);
  ASSERT_TRUE(c.WaitFor(kPressEnter, listedAt));
  int listed = FindRow(kDescription, [&](int r) { return c.Screen(r); });
  ASSERT_GT(listed, 0);
  EXPECT_NE(c.Screen(listed).find("HIGH.ZIP"), std::string::npos);
  ASSERT_TRUE(c.Send(std::string("\r\0", 2)));  // CR NUL: one Enter
  c.Quiet(300);
  ASSERT_TRUE(c.Send("Q"));
  ASSERT_TRUE(c.WaitFor("Thank you for using Korvante!"));
  ASSERT_TRUE(c.Send("\r"));  // CR alone
  EXPECT_EQ(bbs.DoorExit(), 0) << bbs.ListenerErrors();
  // Nothing was negotiated after the answers above but BINARY for the
  // transfer, asked for both ways and, unanswered by this client, given up
  // again after it.
  const std::vector<std::string> commands = DecodeTelnet(c.raw).commands;
  ASSERT_EQ(commands.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(commands.begin() + 5, commands.end()),
            (std::vector<std::string>{Cmd(kWill, kBinary), Cmd(kDo, kBinary), Cmd(kWont, kBinary),
                                      Cmd(kDont, kBinary)}));
}

// A client that declines the door's echo, answering its offer or asking
// later, shows what it types itself: the door sends none of it again. A
// client that agrees, or says nothing, gets the door's echo.
TEST(TelnetE2eTest, TypedTextIsEchoedOnlyWhenTheClientLeavesTheEchoToTheDoor) {
  REQUIRE_TOOL(socat, "socat");
  struct Case {
    const char* name;
    std::string answer;  // to the door's WILL ECHO
    bool doorEchoes;
  } cases[] = {
      {"refused", Cmd(kDont, kEcho), false},
      {"agreed, then asked off", Cmd(kDo, kEcho) + Cmd(kDont, kEcho), false},
      {"agreed", Cmd(kDo, kEcho), true},
      {"never answered", "", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TelnetBbs bbs;
    int port = bbs.Listen(socat);
    ASSERT_GT(port, 0) << bbs.ListenerErrors();
    RawClient c(port);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.WaitFor(kMenuUp)) << c.raw;
    ASSERT_TRUE(c.Send(k.answer + Cmd(kDo, kSga)));
    c.Quiet(200);
    ASSERT_TRUE(c.Send("B"));
    ASSERT_TRUE(c.WaitFor(kAreaPrompt));
    c.Quiet(100);
    const size_t prompted = c.raw.size();
    ASSERT_TRUE(c.Send("UPLOADS"));
    c.Quiet(300);
    EXPECT_EQ(DecodeTelnet(c.raw.substr(prompted)).data.find("UPLOADS") != std::string::npos,
              k.doorEchoes);
    ASSERT_TRUE(c.Send("\r"));
    ASSERT_TRUE(c.WaitFor(kUploaded, prompted)) << DecodeTelnet(c.raw).data;
    ASSERT_TRUE(c.WaitFor(kPressEnter, c.raw.find(kUploaded, prompted)));
    ASSERT_TRUE(c.Send("\r"));
    c.Quiet(200);
    ASSERT_TRUE(c.Send("Q"));
    ASSERT_TRUE(c.WaitFor("Thank you for using Korvante!"));
    ASSERT_TRUE(c.Send("\r"));
    EXPECT_EQ(bbs.DoorExit(), 0) << bbs.ListenerErrors();
  }
}

TEST(TelnetE2eTest, TelnetCanBeTurnedOffForASocket) {
  REQUIRE_TOOL(socat, "socat");
  TelnetBbs bbs;
  int port = bbs.Listen(socat, {{"KORVANTE_TELNET", "0"}});
  ASSERT_GT(port, 0) << bbs.ListenerErrors();
  RawClient c(port);
  ASSERT_TRUE(c.ok());
  c.telnet = false;
  ASSERT_TRUE(c.WaitFor(kMenuUp)) << c.raw;
  EXPECT_EQ(c.raw.find("\xff\xfb"), std::string::npos);  // no offers
  ASSERT_TRUE(c.Send("N"));
  ASSERT_TRUE(c.WaitFor(kDescription));
  ASSERT_TRUE(c.WaitFor(kPressEnter, c.raw.find(kDescription)));
  EXPECT_EQ(c.raw.find(kDescriptionOnTheWire), std::string::npos);  // sent as it is
  ASSERT_TRUE(c.Send("\rQ"));
  ASSERT_TRUE(c.WaitFor("Thank you for using Korvante!"));
  ASSERT_TRUE(c.Send("\r"));
  EXPECT_EQ(bbs.DoorExit(), 0) << bbs.ListenerErrors();
}

// Callers one after another on one listener: each DoorExit waits for the
// next door's end and gives that door's code, not the first one's.
TEST(TelnetE2eTest, DoorExitGivesEachLaterDoorsOwnCode) {
  REQUIRE_TOOL(socat, "socat");
  TelnetBbs bbs;
  int port = bbs.Listen(socat, {{"KORVANTE_TELNET", "0"}});
  ASSERT_GT(port, 0) << bbs.ListenerErrors();
  {
    RawClient c(port);
    ASSERT_TRUE(c.ok());
    c.telnet = false;
    ASSERT_TRUE(c.WaitFor(kMenuUp)) << c.raw;
    ASSERT_TRUE(c.Send("Q"));
    ASSERT_TRUE(c.WaitFor("Thank you for using Korvante!"));
    ASSERT_TRUE(c.Send("\r"));
    EXPECT_EQ(bbs.DoorExit(), 0) << bbs.ListenerErrors();
  }
  // Without CONFIG.SL2 the next door turns its caller away and ends with 1.
  std::filesystem::remove(bbs.Path("node1/CONFIG.SL2"));
  RawClient c(port);
  ASSERT_TRUE(c.ok());
  c.telnet = false;
  ASSERT_TRUE(c.WaitFor("You do not have enough time to run this door.")) << c.raw;
  EXPECT_EQ(bbs.DoorExit(), 1) << bbs.ListenerErrors();
}

// ---- netcat: no telnet at all, bare LF line ends

// Until the output from offset `from` on holds text.
bool WaitForOutputAfter(DoorProcess& p, size_t from, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (from > p.Output().size() || p.Output().find(text, from) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || p.OutputEnded()) return false;
    p.Pump(static_cast<int>(std::min<int64_t>(left.count(), 200)));
  }
  return true;
}

TEST(TelnetE2eTest, NetcatWithBareLineFeeds) {
  REQUIRE_TOOL(socat, "socat");
  REQUIRE_TOOL(nc, "nc");
  TelnetBbs bbs;
  int port = bbs.Listen(socat);
  ASSERT_GT(port, 0) << bbs.ListenerErrors();
  DoorOptions o;
  o.program = nc;
  o.args = {"127.0.0.1", std::to_string(port)};
  o.usePty = false;
  DoorProcess client(o);
  ASSERT_TRUE(client.started()) << client.startError();
  auto screen = [&](int r) {
    test::VtermScreen vt;
    vt.Feed(DecodeTelnet(client.Output()).data);
    return vt.RowText(r);
  };
  ASSERT_TRUE(client.WaitForOutput(kMenuUp, kWaitMs)) << client.Output();
  client.WaitForQuiet(300, kWaitMs);
  int row = FindRow(kMenu, screen);
  ASSERT_GT(row, 0);
  EXPECT_NE(screen(row + 1).find("Begin Bimodem Transfer"), std::string::npos);

  ASSERT_TRUE(client.Send("B"));
  ASSERT_TRUE(client.WaitForOutput(kAreaPrompt, kWaitMs)) << client.Output();
  ASSERT_TRUE(client.Send("UPLOADS\n"));
  ASSERT_TRUE(client.WaitForOutput(kUploaded, kWaitMs)) << client.Output();
  ASSERT_TRUE(WaitForOutputAfter(client, client.Output().find(kUploaded), kPressEnter));
  size_t mark = client.Output().size();
  ASSERT_TRUE(client.Send("\n"));
  ASSERT_TRUE(WaitForOutputAfter(client, mark, kMenuUp)) << client.Output();
  ASSERT_TRUE(client.Send("N"));
  ASSERT_TRUE(client.WaitForOutput(kDescriptionOnTheWire, kWaitMs)) << client.Output();
  ASSERT_TRUE(WaitForOutputAfter(client, client.Output().find(kDescriptionOnTheWire), kPressEnter));
  int listed = FindRow(kDescription, screen);
  ASSERT_GT(listed, 0) << DecodeTelnet(client.Output()).data;
  EXPECT_NE(screen(listed).find("HIGH.ZIP"), std::string::npos);
  ASSERT_TRUE(client.Send("\nQ"));
  ASSERT_TRUE(client.WaitForOutput("Thank you for using Korvante!", kWaitMs));
  ASSERT_TRUE(client.Send("\n"));
  EXPECT_EQ(bbs.DoorExit(), 0) << bbs.ListenerErrors();
}

// ---- the setting on a connection that is not a socket

TEST(TelnetE2eTest, TelnetCanBeTurnedOnForAPipe) {
  TelnetBbs bbs;
  bbs.WriteFiles();
  DoorOptions o;
  o.args = {"/C"};
  o.cwd = bbs.Path("node1");
  o.env = {{"VORUR", DosPath(bbs.Path("node1"))}, {"KORVANTE_LOCAL", ""}, {"KORVANTE_TELNET", "1"}};
  o.usePty = false;
  DoorProcess door(o);
  ASSERT_TRUE(door.started()) << door.startError();
  ASSERT_TRUE(door.WaitForOutput(kMenuUp, kWaitMs)) << door.Output();
  EXPECT_EQ(door.Output().substr(0, 6), Cmd(kWill, kEcho) + Cmd(kWill, kSga));
  // WILL TSPEED: a blank would move the bar; here it is only refused.
  ASSERT_TRUE(door.Send(Cmd(kWill, kTspeed)));
  ASSERT_TRUE(door.WaitForOutput(Cmd(kDont, kTspeed), kWaitMs));
  ASSERT_TRUE(door.Send("Q"));
  ASSERT_TRUE(door.WaitForOutput(kPressEnter, kWaitMs));
  ASSERT_TRUE(door.Send("\n"));
  EXPECT_EQ(door.WaitExit(kWaitMs), 0);
}

}  // namespace
}  // namespace korvante
