#include "platform/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvante {
namespace {

using namespace telnet;

std::string Cmd(uint8_t verb, uint8_t option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}
std::string Iac(uint8_t command) {
  return std::string{static_cast<char>(kIac), static_cast<char>(command)};
}
std::string Naws(int cols, int rows) {
  std::string out = Iac(kSb) + static_cast<char>(kWindowSize);
  for (int v : {cols >> 8, cols & 0xFF, rows >> 8, rows & 0xFF}) {
    out.push_back(static_cast<char>(v));
    if (v == kIac) out.push_back(static_cast<char>(kIac));
  }
  return out + Iac(kSe);
}

constexpr uint8_t kTerminalType = 24;
constexpr uint8_t kTerminalSpeed = 32;  // a blank, where a key would do harm
constexpr uint8_t kLinemode = 34;

struct Result {
  std::string data, reply;
};

Result Feed(TelnetProtocol& t, const std::vector<std::string>& reads) {
  Result r;
  for (const std::string& in : reads) t.Receive(in, &r.data, &r.reply);
  return r;
}

TEST(TelnetTest, StartOffersEchoAndSuppressGoAheadOnce) {
  TelnetProtocol t;
  EXPECT_EQ(t.Start(), Cmd(kWill, kEcho) + Cmd(kWill, kSuppressGoAhead));
  EXPECT_EQ(t.Start(), "");      // an offer is made once
  EXPECT_FALSE(t.Local(kEcho));  // not until the peer agrees
}

TEST(TelnetTest, NegotiationIsAnsweredOrRefusedButAnswersAreNot) {
  struct Case {
    const char* name;
    bool started;
    std::string input;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"agreement to our offers is not answered", true,
       Cmd(kDo, kEcho) + Cmd(kDo, kSuppressGoAhead), ""},
      {"refusal of our offer is not answered", true, Cmd(kDont, kEcho), ""},
      {"a repeated DO of what is on is not answered", true, Cmd(kDo, kEcho) + Cmd(kDo, kEcho), ""},
      {"DONT of what is on is acknowledged", true, Cmd(kDo, kEcho) + Cmd(kDont, kEcho),
       Cmd(kWont, kEcho)},
      {"echo may be asked for again", true, Cmd(kDo, kEcho) + Cmd(kDont, kEcho) + Cmd(kDo, kEcho),
       Cmd(kWont, kEcho) + Cmd(kWill, kEcho)},
      {"DO of an unknown option is refused", false, Cmd(kDo, kTerminalType),
       Cmd(kWont, kTerminalType)},
      {"each request is answered once", false, Cmd(kDo, kTerminalType) + Cmd(kDo, kTerminalType),
       Cmd(kWont, kTerminalType) + Cmd(kWont, kTerminalType)},
      {"DONT of what is off is not answered", false, Cmd(kDont, kTerminalType), ""},
      {"WILL TSPEED is refused", false, Cmd(kWill, kTerminalSpeed), Cmd(kDont, kTerminalSpeed)},
      {"WILL LINEMODE is refused", false, Cmd(kWill, kLinemode), Cmd(kDont, kLinemode)},
      {"WONT of what is off is not answered", false, Cmd(kWont, kTerminalSpeed), ""},
      {"window size is accepted once", false, Cmd(kWill, kWindowSize) + Cmd(kWill, kWindowSize),
       Cmd(kDo, kWindowSize)},
      {"WONT of what is on is acknowledged", false,
       Cmd(kWill, kWindowSize) + Cmd(kWont, kWindowSize),
       Cmd(kDo, kWindowSize) + Cmd(kDont, kWindowSize)},
      {"the peer may suppress go-ahead", false, Cmd(kWill, kSuppressGoAhead),
       Cmd(kDo, kSuppressGoAhead)},
      {"binary both ways", false, Cmd(kDo, kBinary) + Cmd(kWill, kBinary),
       Cmd(kWill, kBinary) + Cmd(kDo, kBinary)},
      {"DO SGA before our offer is agreed", false, Cmd(kDo, kSuppressGoAhead),
       Cmd(kWill, kSuppressGoAhead)},
      {"DONT SGA after agreement turns it off", true,
       Cmd(kDo, kSuppressGoAhead) + Cmd(kDont, kSuppressGoAhead), Cmd(kWont, kSuppressGoAhead)},
  };
  for (const Case& c : cases) {
    TelnetProtocol t;
    if (c.started) t.Start();
    Result r = Feed(t, {c.input});
    EXPECT_EQ(r.reply, c.reply) << c.name;
    EXPECT_EQ(r.data, "") << c.name;
  }
}

// The peer echoes itself once it declines the door's echo, as the answer to
// the offer or later; until then, and after it agrees, the door echoes.
TEST(TelnetTest, PeerEchoesOnceItDeclinesTheDoorsEcho) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    bool peerEchoes;
  };
  const std::vector<Case> cases = {
      {"no answer yet", {}, false},
      {"agreed", {Cmd(kDo, kEcho)}, false},
      {"refused", {Cmd(kDont, kEcho)}, true},
      {"agreed, then asked off (line mode)", {Cmd(kDo, kEcho), Cmd(kDont, kEcho)}, true},
      {"refused, then asked on again", {Cmd(kDont, kEcho), Cmd(kDo, kEcho)}, false},
      {"other options leave it", {Cmd(kDont, kSuppressGoAhead), Cmd(kWont, kEcho)}, false},
  };
  for (const Case& c : cases) {
    TelnetProtocol t;
    (void)t.Start();
    Feed(t, c.reads);
    EXPECT_EQ(t.PeerEchoes(), c.peerEchoes) << c.name;
  }
}

TEST(TelnetTest, StateFollowsTheAgreement) {
  TelnetProtocol t;
  t.Start();
  Feed(t, {Cmd(kDo, kEcho) + Cmd(kDont, kSuppressGoAhead) + Cmd(kWill, kWindowSize) +
           Cmd(kWill, kTerminalType)});
  EXPECT_TRUE(t.Local(kEcho));
  EXPECT_FALSE(t.Local(kSuppressGoAhead));
  EXPECT_TRUE(t.Remote(kWindowSize));
  EXPECT_FALSE(t.Remote(kTerminalType));
}

// A peer that answers everything it gets, answers included, would talk for
// ever with a door that did the same; with this door the talk ends.
TEST(TelnetTest, NegotiationWithAPeerThatAnswersEverythingEnds) {
  auto naive = [](const std::string& in) {
    std::string out;
    for (size_t i = 0; i + 3 <= in.size(); i += 3) {  // the door sends only IAC verb option
      const auto verb = static_cast<uint8_t>(in[i + 1]);
      const auto option = static_cast<uint8_t>(in[i + 2]);
      uint8_t answer = verb == kWill ? kDo : verb == kDo ? kWill : verb == kWont ? kDont : kWont;
      out += Cmd(answer, option);
    }
    return out;
  };
  TelnetProtocol t;
  // The peer opens with its own offers, as a telnet client on port 23 does.
  std::string toDoor = Cmd(kDo, kSuppressGoAhead) + Cmd(kWill, kTerminalType) +
                       Cmd(kWill, kWindowSize) + Cmd(kWill, kTerminalSpeed) +
                       Cmd(kWill, kLinemode) + Cmd(kDo, 5);
  std::string fromDoor = t.Start();
  int rounds = 0;
  while (!toDoor.empty() || !fromDoor.empty()) {
    ASSERT_LT(++rounds, 10) << "negotiation does not end";
    std::string data, reply;
    t.Receive(toDoor, &data, &reply);
    EXPECT_EQ(data, "");
    toDoor = naive(fromDoor);
    fromDoor = reply;
  }
  EXPECT_TRUE(t.Local(kEcho));
  EXPECT_TRUE(t.Local(kSuppressGoAhead));
  EXPECT_TRUE(t.Remote(kWindowSize));
  EXPECT_FALSE(t.Remote(kTerminalType));
}

TEST(TelnetTest, CommandsAndSubnegotiationsAreStripped) {
  struct Case {
    const char* name;
    std::string input;
    std::string data;
  };
  const std::string ff(1, static_cast<char>(0xFF));
  const std::vector<Case> cases = {
      {"plain bytes pass", "abc\r\n", "abc\r\n"},
      {"high bytes pass", "\x81\xe1\xfe", "\x81\xe1\xfe"},
      {"doubled 255 is one byte", "a" + ff + ff + "b", "a" + ff + "b"},
      {"NOP, GA, AYT, IP, BRK", "a" + Iac(241) + Iac(249) + Iac(246) + Iac(244) + Iac(243) + "b",
       "ab"},
      {"negotiation inside a word", "GEN" + Cmd(kWill, kTerminalSpeed) + "ERAL", "GENERAL"},
      {"window size inside a word", "GEN" + Naws(80, 25) + "ERAL", "GENERAL"},
      {"window size holding a doubled 255", "GEN" + Naws(255, 0xFFFF) + "ERAL", "GENERAL"},
      {"terminal type subnegotiation",
       "x" + Iac(kSb) + std::string("\x18\0ANSI", 6) + Iac(kSe) + "y", "xy"},
      {"empty subnegotiation", "x" + Iac(kSb) + Iac(kSe) + "y", "xy"},
      {"a command cuts a subnegotiation short",
       "x" + Iac(kSb) + std::string("\x1f\0", 2) + Iac(241) + "y", "xy"},
      {"CR NUL is left to the key decoder", std::string("\r\0", 2), std::string("\r\0", 2)},
      {"an unknown command byte", "a" + Iac(200) + "b", "ab"},
  };
  for (const Case& c : cases) {
    TelnetProtocol t;
    Result r = Feed(t, {c.input});
    EXPECT_EQ(r.data, c.data) << c.name;
  }
}

// Whatever the reads split, the same bytes come out and the same answers go
// back: every cut into two reads, every cut into three, and byte by byte.
TEST(TelnetTest, EverySplitAcrossReadsGivesTheSameResult) {
  const std::string ff(1, static_cast<char>(0xFF));
  const std::string stream = "G" + Cmd(kWill, kTerminalSpeed) + "E" + Naws(255, 25) + "N" + ff +
                             ff + Cmd(kDo, kEcho) + Iac(241) + "\r" + Iac(kSb) + "\x18" + ff + ff +
                             "x" + Iac(kSe) + std::string(1, '\0') + Cmd(kWill, kWindowSize) + "Z";
  TelnetProtocol whole;
  whole.Start();
  const Result expected = Feed(whole, {stream});
  EXPECT_EQ(expected.data, "GEN" + ff + std::string("\r\0Z", 3));
  EXPECT_EQ(expected.reply, Cmd(kDont, kTerminalSpeed) + Cmd(kDo, kWindowSize));

  for (size_t i = 0; i <= stream.size(); ++i) {
    for (size_t j = i; j <= stream.size(); ++j) {
      TelnetProtocol t;
      t.Start();
      Result r = Feed(t, {stream.substr(0, i), stream.substr(i, j - i), stream.substr(j)});
      ASSERT_EQ(r.data, expected.data) << "cut at " << i << " and " << j;
      ASSERT_EQ(r.reply, expected.reply) << "cut at " << i << " and " << j;
    }
  }
  TelnetProtocol t;
  t.Start();
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  Result r = Feed(t, bytes);
  EXPECT_EQ(r.data, expected.data);
  EXPECT_EQ(r.reply, expected.reply);
}

TEST(TelnetTest, OutputDoublesByte255AndReadsBackWhole) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abc"},
      {"\xff", "\xff\xff"},
      {"a\xff\xff"
       "b",
       "a\xff\xff\xff\xff"
       "b"},
      {"\xfe\xfb\x01", "\xfe\xfb\x01"},
  };
  for (const Case& c : cases) {
    std::string out = "pre";
    TelnetProtocol::Escape(c.in, &out);
    EXPECT_EQ(out, "pre" + c.out);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  all += all;
  std::string sent;
  TelnetProtocol::Escape(all, &sent);
  TelnetProtocol peer;
  Result r = Feed(peer, {sent});
  EXPECT_EQ(r.data, all);
  EXPECT_EQ(r.reply, "");
}

// For a child's run the door asks for BINARY both ways, once, and knows
// when the peer has answered, either way.
TEST(TelnetTest, BinaryIsAskedForBothWaysAndAnswered) {
  struct Case {
    const char* name;
    std::string answer;
    bool out, in;
  };
  const std::vector<Case> cases = {
      {"agreed both ways", Cmd(kDo, kBinary) + Cmd(kWill, kBinary), true, true},
      {"refused both ways", Cmd(kDont, kBinary) + Cmd(kWont, kBinary), false, false},
      {"only toward the caller", Cmd(kDo, kBinary) + Cmd(kWont, kBinary), true, false},
      {"only from the caller", Cmd(kDont, kBinary) + Cmd(kWill, kBinary), false, true},
  };
  for (const Case& c : cases) {
    TelnetProtocol t;
    t.Start();
    EXPECT_EQ(t.RequestBinary(), Cmd(kWill, kBinary) + Cmd(kDo, kBinary)) << c.name;
    EXPECT_EQ(t.RequestBinary(), "") << c.name << ": asked once";
    EXPECT_TRUE(t.Pending(kBinary)) << c.name;
    Result r = Feed(t, {c.answer});
    EXPECT_EQ(r.reply, "") << c.name << ": an answer is not answered";
    EXPECT_FALSE(t.Pending(kBinary)) << c.name;
    EXPECT_EQ(t.Local(kBinary), c.out) << c.name;
    EXPECT_EQ(t.Remote(kBinary), c.in) << c.name;
  }
  // Already on because the peer asked first: nothing to ask.
  TelnetProtocol t;
  Result r = Feed(t, {Cmd(kDo, kBinary) + Cmd(kWill, kBinary)});
  EXPECT_EQ(r.reply, Cmd(kWill, kBinary) + Cmd(kDo, kBinary));
  EXPECT_EQ(t.RequestBinary(), "");
}

// After the child the door's options go back to what they were before it:
// BINARY off again where the door had it off, echo and go-ahead as agreed;
// an option still awaiting the peer's answer is left to that answer.
TEST(TelnetTest, RestoreBringsTheModesBack) {
  TelnetProtocol t;
  t.Start();
  Feed(t, {Cmd(kDo, kEcho) + Cmd(kDo, kSuppressGoAhead)});
  const TelnetProtocol::Modes before = t.Current();
  t.RequestBinary();
  Feed(t, {Cmd(kDo, kBinary) + Cmd(kWill, kBinary) + Cmd(kDont, kEcho)});
  EXPECT_FALSE(t.Local(kEcho));
  EXPECT_EQ(t.Restore(before), Cmd(kWont, kBinary) + Cmd(kDont, kBinary) + Cmd(kWill, kEcho));
  Result r = Feed(t, {Cmd(kDont, kBinary) + Cmd(kWont, kBinary) + Cmd(kDo, kEcho)});
  EXPECT_EQ(r.reply, "");
  EXPECT_FALSE(t.Local(kBinary));
  EXPECT_FALSE(t.Remote(kBinary));
  EXPECT_TRUE(t.Local(kEcho));
  EXPECT_TRUE(t.Local(kSuppressGoAhead));

  // A peer that had BINARY on before the child keeps it; one that never
  // answered the echo offer is not asked again.
  TelnetProtocol quiet;
  quiet.Start();
  Feed(quiet, {Cmd(kWill, kBinary)});
  const TelnetProtocol::Modes found = quiet.Current();
  quiet.RequestBinary();
  EXPECT_EQ(quiet.Restore(found), Cmd(kWont, kBinary));
}

// A direction the peer keeps out of BINARY follows the NVT rule for CR
// during a child's run: CR NUL from the peer is CR, and a CR toward the peer
// that no LF follows goes as CR NUL. A binary direction passes bytes as
// they are, and outside a child's run CR NUL is the key decoder's.
TEST(TelnetTest, NvtLineEndsWhereADirectionIsNotBinary) {
  struct Case {
    const char* name;
    bool nvt, binary;
    std::string in, data;   // from the peer
    std::string out, wire;  // toward the peer
  };
  const std::string crNul("\r\0", 2);
  const std::vector<Case> cases = {
      {"not binary", true, false, "a" + crNul + "b\r\n" + crNul + std::string("\0", 1),
       "a\rb\r\n\r" + std::string("\0", 1), "a\rb\r\n\xff\r",
       "a" + crNul + "b\r\n\xff\xff" + crNul},
      {"binary", true, true, "a" + crNul + "\r", "a" + crNul + "\r", "a\rb\r\n\xff\r",
       "a\rb\r\n\xff\xff\r"},
      {"outside a child's run", false, false, "a" + crNul, "a" + crNul, "a\r\xff", "a\r\xff\xff"},
  };
  for (const Case& c : cases) {
    TelnetProtocol t;
    t.SetNvtLineEnds(c.nvt);
    if (c.binary) {
      t.RequestBinary();
      Feed(t, {Cmd(kDo, kBinary) + Cmd(kWill, kBinary)});
    }
    std::vector<std::string> bytes;
    for (char ch : c.in) bytes.emplace_back(1, ch);
    EXPECT_EQ(Feed(t, bytes).data, c.data) << c.name << ": byte by byte";
    std::string wire;
    t.Encode(c.out, &wire);
    EXPECT_EQ(wire, c.wire) << c.name;
    // What the peer makes of it by the same rule is what was sent.
    TelnetProtocol peer;
    peer.SetNvtLineEnds(c.nvt);
    if (c.binary) {
      peer.RequestBinary();
      Feed(peer, {Cmd(kDo, kBinary) + Cmd(kWill, kBinary)});
    }
    EXPECT_EQ(Feed(peer, {wire}).data, c.out) << c.name << ": read back";
  }
  // A CR at the end of one write and an LF at the start of the next read
  // back as CR LF.
  TelnetProtocol t;
  t.SetNvtLineEnds(true);
  std::string wire;
  t.Encode("x\r", &wire);
  t.Encode("\ny", &wire);
  EXPECT_EQ(Feed(t, {wire}).data, "x\r\ny");
}

}  // namespace
}  // namespace korvante
