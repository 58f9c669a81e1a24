// The words on the watch socket and the progress pipe. Every field that
// comes from outside (a user's name, an uploaded file's name) is kept on one
// line with its control characters replaced, and every number is read with
// its bounds checked, so a damaged message is refused, never half taken.
#include "platform/node_state.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace korvante {

namespace {

// Compared with explicit lengths, so the literal's terminating zero is neither sent nor expected.
constexpr char kMagic[] = "KVW1";
constexpr size_t kMagicSize = 4;
constexpr size_t kHeaderSize = kMagicSize + 4;
// A state is a few hundred bytes: more is no message of ours.
constexpr size_t kMaxBody = 64 * 1024;
// The cells and the two cursor bytes: 80 * 25 * 2 + 2 = 4002. The size is fixed, which lets
// TakeNodeView cut the picture off the end of a body.
constexpr size_t kPictureSize = sizeof(ScreenPicture::cells) + 2;

// What ParseState accepts as an activity. An enumerator left out here would still be sent, but a
// reader would refuse its whole message.
constexpr Activity kActivities[] = {Activity::kStarting,           Activity::kMainMenu,
                                    Activity::kNewFiles,           Activity::kHelp,
                                    Activity::kChoosingUploadArea, Activity::kTransfer};

// The whole text must be the number: "12x" and "" fail, as does a value too large for T or a minus
// sign for an unsigned T. "12x" still leaves 12 in *out, so callers parse into locals they discard
// on failure.
template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

// Empty parts are kept: "a\n" gives "a" and "", and empty text gives one empty part. The parts
// point into the text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

void AddField(std::string* out, const char* key, std::string_view value) {
  *out += key;
  *out += '=';
  *out += PrintableText(value);
  *out += '\n';
}

// Unsigned only: a negative number passed here would wrap to a huge one, so the signed fields go
// through std::to_string and AddField instead.
void AddNumber(std::string* out, const char* key, uint64_t value) {
  AddField(out, key, std::to_string(value));
}

// Fills locals and assigns *state only at the end, so refused text leaves it untouched. A missing
// key keeps its default, and of a repeated key the last one counts.
bool ParseState(std::string_view text, NodeState* state) {
  NodeState s;
  TransferProgress transfer;
  bool haveTransfer = false;
  for (std::string_view line : Split(text, '\n')) {
    if (line.empty()) continue;
    // Only the first '=' separates, so a name that contains one stays whole.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    int busy = 0;
    bool ok = true;
    if (key == "node") {
      ok = ParseNumber(value, &s.node);
    } else if (key == "busy") {
      ok = ParseNumber(value, &busy) && (busy == 0 || busy == 1);
      s.busy = busy == 1;
    } else if (key == "user") {
      ok = ParseNumber(value, &s.userNumber);
    } else if (key == "name") {
      s.name = PrintableText(value);
    } else if (key == "since") {
      s.since = PrintableText(value);
    } else if (key == "left") {
      ok = ParseNumber(value, &s.minutesLeft);
    } else if (key == "activity") {
      // Unlike an unknown key, an unknown activity word refuses the message.
      ok = false;
      for (Activity a : kActivities) {
        if (value == ActivityName(a)) {
          s.activity = a;
          ok = true;
        }
      }
    } else if (key == "file") {
      haveTransfer = true;
      transfer.file = PrintableText(value);
    } else if (key == "bytes") {
      ok = ParseNumber(value, &transfer.bytes);
    } else if (key == "size") {
      ok = ParseNumber(value, &transfer.size);
    } else if (key == "rate") {
      ok = ParseNumber(value, &transfer.rate);
    } else if (key == "filesleft") {
      ok = ParseNumber(value, &transfer.filesLeft);
    }  // other keys: a newer door's, passed over
    if (!ok) return false;
  }
  // The file line is what marks a transfer; without it the other transfer numbers are checked,
  // then dropped.
  if (haveTransfer) s.transfer = transfer;
  *state = std::move(s);
  return true;
}

}  // namespace

// These words go over the socket and ParseState compares against them, so changing one changes the
// message format.
const char* ActivityName(Activity activity) {
  switch (activity) {
    case Activity::kStarting: return "starting";
    case Activity::kMainMenu: return "main menu";
    case Activity::kNewFiles: return "new files";
    case Activity::kHelp: return "help";
    case Activity::kChoosingUploadArea: return "choosing an upload area";
    case Activity::kTransfer: return "transfer";
  }
  return "starting";
}

std::string PrintableText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Without the cast, a signed char from 80h up would be negative and count as a control
    // character; code page 437 letters there must survive.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

std::string EncodeNodeView(const NodeView& view) {
  const NodeState& s = view.state;
  std::string body;
  AddField(&body, "node", std::to_string(s.node));
  AddNumber(&body, "busy", s.busy ? 1 : 0);
  AddField(&body, "user", std::to_string(s.userNumber));
  AddField(&body, "name", s.name);
  AddField(&body, "since", s.since);
  AddField(&body, "left", std::to_string(s.minutesLeft));
  AddField(&body, "activity", ActivityName(s.activity));
  if (s.transfer) {
    AddField(&body, "file", s.transfer->file);
    AddNumber(&body, "bytes", s.transfer->bytes);
    AddNumber(&body, "size", s.transfer->size);
    AddNumber(&body, "rate", s.transfer->rate);
    AddNumber(&body, "filesleft", s.transfer->filesLeft);
  }
  // The blank line only ends the text. Readers find the picture by its size, since a cell may hold
  // any byte, a newline included.
  body += '\n';
  body.append(reinterpret_cast<const char*>(view.screen.cells.data()), view.screen.cells.size());
  body += static_cast<char>(view.screen.cursorRow);
  body += static_cast<char>(view.screen.cursorColumn);

  std::string message(kMagic, kMagicSize);
  const auto length = static_cast<uint32_t>(body.size());
  // Low byte first: a body of 4200 bytes (1068h) is sent as 68h 10h 00h 00h.
  for (int shift = 0; shift < 32; shift += 8)
    message += static_cast<char>((length >> shift) & 0xFF);
  message += body;
  return message;
}

// *buffer and *view change only on success. After it, bytes of a following message stay at the
// front of *buffer, ready for another call.
bool TakeNodeView(std::string* buffer, NodeView* view, bool* bad) {
  *bad = false;
  if (buffer->size() < kHeaderSize) {
    // Checks as much of the magic as has arrived: "KV" waits for more, "KX" is refused at once,
    // and an empty buffer matches.
    const size_t have = std::min(buffer->size(), kMagicSize);
    *bad = buffer->compare(0, have, kMagic, have) != 0;
    return false;
  }
  if (buffer->compare(0, kMagicSize, kMagic) != 0) {
    *bad = true;
    return false;
  }
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    // Through uint8_t first, or a byte from 80h up could be sign-extended and set the higher bits
    // too.
    length |= static_cast<uint32_t>(static_cast<uint8_t>((*buffer)[kMagicSize + i])) << (8 * i);
  }
  // Judged before waiting for the body, so a damaged length can't keep the reader collecting
  // bytes. The lower bound leaves at least one byte of text and keeps the subtractions below from
  // wrapping.
  if (length > kMaxBody || length < kPictureSize + 1) {
    *bad = true;
    return false;
  }
  if (buffer->size() < kHeaderSize + length) return false;
  const std::string_view body(buffer->data() + kHeaderSize, length);
  const std::string_view text = body.substr(0, body.size() - kPictureSize);
  const std::string_view picture = body.substr(body.size() - kPictureSize);
  NodeView taken;
  if (text.empty() || text.back() != '\n' || !ParseState(text, &taken.state)) {
    *bad = true;
    return false;
  }
  std::memcpy(taken.screen.cells.data(), picture.data(), taken.screen.cells.size());
  taken.screen.cursorRow = static_cast<uint8_t>(picture[picture.size() - 2]);
  taken.screen.cursorColumn = static_cast<uint8_t>(picture[picture.size() - 1]);
  // The cursor is 1-based, so 0 is refused as well as a position past the edge.
  if (taken.screen.cursorRow < 1 || taken.screen.cursorRow > 25 || taken.screen.cursorColumn < 1 ||
      taken.screen.cursorColumn > 80) {
    *bad = true;
    return false;
  }
  buffer->erase(0, kHeaderSize + length);
  *view = std::move(taken);
  return true;
}

std::string EncodeProgressLine(const TransferProgress& progress) {
  // A tab left in the name would add a field, and a newline would end the line early.
  std::string line = PrintableText(progress.file);
  for (char& c : line) {
    if (c == '\t') c = '?';
  }
  for (uint64_t n :
       {progress.bytes, progress.size, progress.rate, static_cast<uint64_t>(progress.filesLeft)}) {
    line += '\t';
    line += std::to_string(n);
  }
  line += '\n';
  return line;
}

// Exactly five fields. A line end still attached makes the last number fail, so the caller must
// strip it.
std::optional<TransferProgress> ParseProgressLine(std::string_view line) {
  const std::vector<std::string_view> parts = Split(line, '\t');
  if (parts.size() != 5) return std::nullopt;
  TransferProgress p;
  p.file = PrintableText(parts[0]);
  if (!ParseNumber(parts[1], &p.bytes) || !ParseNumber(parts[2], &p.size) ||
      !ParseNumber(parts[3], &p.rate) || !ParseNumber(parts[4], &p.filesLeft)) {
    return std::nullopt;
  }
  return p;
}

int64_t SecondsLeft(const TransferProgress& progress) {
  // A zero rate would divide by zero, and more bytes than the size would wrap the unsigned
  // subtraction.
  if (progress.rate == 0 || progress.bytes > progress.size) return -1;
  // Rounds up: 1000 bytes left at 300 per second gives 1299 / 300 = 4 seconds; a finished file
  // gives 0.
  return static_cast<int64_t>((progress.size - progress.bytes + progress.rate - 1) / progress.rate);
}

std::string TransferStatusText(const TransferProgress& progress) {
  std::string text = " Transfer: " + progress.file + "  " + std::to_string(progress.bytes) + "/" +
                     std::to_string(progress.size) + "  " + std::to_string(progress.rate / 1024) +
                     " KB/s";
  const int64_t left = SecondsLeft(progress);
  if (left >= 0) {
    // Minutes and two-digit seconds: 125 shows as "2:05".
    text += "  " + std::to_string(left / 60) + ":" + (left % 60 < 10 ? "0" : "") +
            std::to_string(left % 60) + " left";
  }
  // The count includes the current file: 3 shows as "2 more", 1 shows nothing.
  if (progress.filesLeft > 1) text += "  " + std::to_string(progress.filesLeft - 1) + " more";
  return text;
}

}  // namespace korvante
