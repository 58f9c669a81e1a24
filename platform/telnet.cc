// The telnet state machine: negotiation answers, command stripping, 255 doubling.
#include "platform/telnet.h"

#include <cstring>

namespace korvante {
namespace {

using namespace telnet;

// What the door does itself when asked: echo (its line editor draws every
// key), no go-ahead, and eight-bit bytes (code page 437) both ways.
bool WeAgree(uint8_t option) {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}
bool PeerMay(uint8_t option) {
  return option == kSuppressGoAhead || option == kBinary || option == kWindowSize;
}

void Send(std::string* reply, uint8_t verb, uint8_t option) {
  reply->push_back(static_cast<char>(kIac));
  reply->push_back(static_cast<char>(verb));
  reply->push_back(static_cast<char>(option));
}

}  // namespace

std::string TelnetProtocol::Start() {
  std::string out;
  for (uint8_t option : {kEcho, kSuppressGoAhead}) {
    if (us_[option] != Q::kNo) continue;
    us_[option] = Q::kWantYes;
    Send(&out, kWill, option);
  }
  return out;
}

void TelnetProtocol::Negotiate(uint8_t verb, uint8_t option, std::string* reply) {
  const bool ours = verb == kDo || verb == kDont;  // about the door's side
  const bool on = verb == kDo || verb == kWill;
  Q& q = ours ? us_[option] : him_[option];
  const uint8_t yes = ours ? kWill : kDo;
  const uint8_t no = ours ? kWont : kDont;
  switch (q) {
    case Q::kNo:
      if (!on) break;  // already off: nothing to say
      if (ours ? WeAgree(option) : PeerMay(option)) {
        q = Q::kYes;
        Send(reply, yes, option);
      } else {
        Send(reply, no, option);
      }
      break;
    case Q::kYes:
      if (on) break;  // already on
      q = Q::kNo;
      Send(reply, no, option);
      break;
    case Q::kWantYes:  // the answer to our offer, either way
      q = on ? Q::kYes : Q::kNo;
      break;
    case Q::kWantNo: q = Q::kNo; break;
  }
  if (ours && option == kEcho) peerEchoes_ = !on && q == Q::kNo;
}

void TelnetProtocol::AppendData(std::string_view run, std::string* data) {
  if (run.empty()) return;
  if (!nvtLineEnds_ || Remote(kBinary)) {
    data->append(run);
    lastWasCr_ = run.back() == '\r';
    return;
  }
  for (char c : run) {
    if (c == '\0' && lastWasCr_) {
      lastWasCr_ = false;  // CR NUL is the CR alone
      continue;
    }
    data->push_back(c);
    lastWasCr_ = c == '\r';
  }
}

void TelnetProtocol::Receive(std::string_view in, std::string* data, std::string* reply) {
  size_t i = 0;
  while (i < in.size()) {
    if (state_ != State::kData) {
      Step(in[i++], data, reply);
      continue;
    }
    // Data goes across in runs up to the next IAC.
    const char* begin = in.data() + i;
    const size_t left = in.size() - i;
    const void* hit = std::memchr(begin, kIac, left);
    const size_t run =
        hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - begin) : left;
    AppendData(std::string_view(begin, run), data);
    i += run;
    if (hit != nullptr) {
      state_ = State::kIac;
      ++i;
    }
  }
}

void TelnetProtocol::Step(char c, std::string* data, std::string* reply) {
  const auto b = static_cast<uint8_t>(c);
  switch (state_) {
    case State::kData:
      if (b == kIac) {
        state_ = State::kIac;
      } else {
        AppendData(std::string_view(&c, 1), data);
      }
      break;
    case State::kIac:
      if (b == kIac) {  // a doubled 255 is the byte itself
        AppendData(std::string_view(&c, 1), data);
        state_ = State::kData;
      } else if (b >= kWill && b <= kDont) {
        verb_ = b;
        state_ = State::kOption;
      } else if (b == kSb) {
        state_ = State::kSub;
      } else {
        state_ = State::kData;  // NOP, GA, AYT, IP and the like: no key of theirs
      }
      break;
    case State::kOption:
      Negotiate(verb_, b, reply);
      state_ = State::kData;
      break;
    case State::kSub:
      if (b == kIac) state_ = State::kSubIac;
      break;
    case State::kSubIac:
      if (b == kSe) {
        state_ = State::kData;
      } else if (b == kIac) {
        state_ = State::kSub;  // a doubled 255 inside the subnegotiation
      } else {
        // A command where only IAC or SE may stand: the subnegotiation was
        // cut off, and this is a command of its own.
        state_ = State::kIac;
        Step(c, data, reply);
      }
      break;
  }
}

void TelnetProtocol::Escape(std::string_view in, std::string* out) {
  size_t start = 0;
  while (start < in.size()) {
    const void* hit = std::memchr(in.data() + start, kIac, in.size() - start);
    if (hit == nullptr) {
      out->append(in.data() + start, in.size() - start);
      return;
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - in.data());
    out->append(in.data() + start, at + 1 - start);
    out->push_back(static_cast<char>(kIac));
    start = at + 1;
  }
}

void TelnetProtocol::Encode(std::string_view in, std::string* out) const {
  if (!nvtLineEnds_ || Local(kBinary)) {
    Escape(in, out);
    return;
  }
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    out->push_back(c);
    if (static_cast<uint8_t>(c) == kIac) {
      out->push_back(c);
    } else if (c == '\r' && (i + 1 == in.size() || in[i + 1] != '\n')) {
      out->push_back('\0');
    }
  }
}

TelnetProtocol::Modes TelnetProtocol::Current() const {
  Modes m;
  m.binaryOut_ = static_cast<uint8_t>(us_[kBinary]);
  m.binaryIn_ = static_cast<uint8_t>(him_[kBinary]);
  m.echo_ = static_cast<uint8_t>(us_[kEcho]);
  m.suppressGoAhead_ = static_cast<uint8_t>(us_[kSuppressGoAhead]);
  return m;
}

void TelnetProtocol::Want(bool ours, uint8_t option, bool on, std::string* out) {
  Q& q = ours ? us_[option] : him_[option];
  if (q == (on ? Q::kYes : Q::kNo) || q == (on ? Q::kWantYes : Q::kWantNo)) return;
  // A request still unanswered is overtaken: the peer answers both, and the
  // second answer settles it.
  q = on ? Q::kWantYes : Q::kWantNo;
  Send(out, ours ? (on ? kWill : kWont) : (on ? kDo : kDont), option);
}

std::string TelnetProtocol::RequestBinary() {
  std::string out;
  Want(true, kBinary, true, &out);
  Want(false, kBinary, true, &out);
  return out;
}

bool TelnetProtocol::Pending(uint8_t option) const {
  auto waiting = [](Q q) { return q == Q::kWantYes || q == Q::kWantNo; };
  return waiting(us_[option]) || waiting(him_[option]);
}

std::string TelnetProtocol::Restore(const Modes& modes) {
  std::string out;
  auto back = [&](bool ours, uint8_t option, uint8_t was) {
    const auto q = static_cast<Q>(was);
    if (q == Q::kYes || q == Q::kNo) Want(ours, option, q == Q::kYes, &out);
  };
  back(true, kBinary, modes.binaryOut_);
  back(false, kBinary, modes.binaryIn_);
  back(true, kEcho, modes.echo_);
  back(true, kSuppressGoAhead, modes.suppressGoAhead_);
  return out;
}

}  // namespace korvante
