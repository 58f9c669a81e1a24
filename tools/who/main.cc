// korvante-who: one row per node named, free or in use, with the caller, what
// the caller is doing and a transfer's progress, from each node's watch
// socket. --json gives the same as an array of objects, for scripts and web
// pages. Exit code 0; a directory that is no node's is named on standard
// error, and so is a node whose socket this user may not open.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "platform/cp437.h"
#include "platform/node_state.h"
#include "platform/watch_client.h"

namespace {

using korvante::NodeState;
using korvante::TransferProgress;

// Asks each directory named for its node's state, one after another in the order given, and prints
// only when all have answered or failed. StateOf turns a directory into a NodeState; main collects
// these and hands them to Json or to PrintRow. A directory that yields no state leaves a line on
// standard error and no row or object, so the output can be shorter than the argument list. Names
// stay in CP437 until they are printed: Json always converts them to UTF-8, PrintRow only in a
// UTF-8 locale.
constexpr korvante::ProgramText kWhoText = {
    "korvante-who", "korvante-who [--json] NODE_DIR...",
    "\n"
    "Lists the nodes whose home directories are named: for each, its number,\n"
    "free or in use, the caller's name and user number, since when the caller\n"
    "is on, the minutes left and what the caller is doing (main menu, new\n"
    "files, help, choosing an upload area, transfer); during a transfer the\n"
    "file, the bytes done of its size, the rate and the time left.\n"
    "\n"
    "  --json     an array of objects (node, busy, user, name, since,\n"
    "             minutes_left, activity, transfer) instead of the table\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "A directory that is no node directory is named on standard error; the\n"
    "exit code is 0.\n"};

// How long a door may take to answer.
constexpr int kAnswerMs = 2000;

// A name from USER.SL2 or the caller's program, for the sysop's terminal.
std::string Shown(const std::string& cp437, bool utf8) {
  if (!utf8) return cp437;
  std::string out;
  korvante::AppendCp437AsUtf8(cp437, &out);
  return out;
}

// Converts first and escapes afterwards, byte by byte. That order works because the bytes of a
// multi-byte UTF-8 character are all 0x80 or above, so none can pass for a quote, a backslash or a
// control character.
std::string JsonString(const std::string& cp437) {
  std::string utf8;
  korvante::AppendCp437AsUtf8(cp437, &utf8);
  std::string out = "\"";
  for (char c : utf8) {
    // Where plain char is signed, a byte such as 0xC3 is negative and would pass the test for
    // control characters below.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Json(const NodeState& s) {
  std::string out =
      "{\"node\": " + std::to_string(s.node) + ", \"busy\": " + (s.busy ? "true" : "false");
  // A free node has the same keys as a busy one, set to null, so a script can read any of them
  // without testing busy first.
  if (!s.busy) {
    return out +
           ", \"user\": null, \"name\": null, \"since\": null, \"minutes_left\": null, "
           "\"activity\": null, \"transfer\": null}";
  }
  out += ", \"user\": " + std::to_string(s.userNumber) + ", \"name\": " + JsonString(s.name) +
         ", \"since\": " + JsonString(s.since) +
         ", \"minutes_left\": " + std::to_string(s.minutesLeft) +
         ", \"activity\": " + JsonString(korvante::ActivityName(s.activity)) + ", \"transfer\": ";
  if (!s.transfer) return out + "null}";
  const TransferProgress& t = *s.transfer;
  const int64_t left = korvante::SecondsLeft(t);
  // A negative time left means there is no estimate: null here, left out of the table in PrintRow.
  // The last two braces close the transfer and then the node.
  return out + "{\"file\": " + JsonString(t.file) + ", \"bytes\": " + std::to_string(t.bytes) +
         ", \"size\": " + std::to_string(t.size) + ", \"rate\": " + std::to_string(t.rate) +
         ", \"files_left\": " + std::to_string(t.filesLeft) +
         ", \"seconds_left\": " + (left < 0 ? std::string("null") : std::to_string(left)) + "}}";
}

void PrintRow(const NodeState& s, bool utf8) {
  if (!s.busy) {
    std::printf("%4d  free\n", s.node);
    return;
  }
  std::printf("%4d  in use  %5d  %-25s  %5s  %4d  %s\n", s.node, static_cast<int>(s.userNumber),
              Shown(s.name, utf8).c_str(), s.since.c_str(), s.minutesLeft,
              korvante::ActivityName(s.activity));
  if (!s.transfer) return;
  const TransferProgress& t = *s.transfer;
  std::printf("      %s  %llu of %llu bytes  %llu bytes/s", Shown(t.file, utf8).c_str(),
              static_cast<unsigned long long>(t.bytes), static_cast<unsigned long long>(t.size),
              static_cast<unsigned long long>(t.rate));
  const int64_t left = korvante::SecondsLeft(t);
  if (left >= 0) {
    // Minutes are not split into hours: 125 seconds print as 2:05, 3725 as 62:05.
    std::printf("  %lld:%02lld left", static_cast<long long>(left / 60),
                static_cast<long long>(left % 60));
  }
  std::printf("\n");
}

// The node's state, or nothing (the reason on standard error).
bool StateOf(const std::string& dir, NodeState* state) {
  // Tested before connecting, so that kFree below is only ever reported for a node's directory.
  if (!korvante::IsNodeDirectory(dir)) {
    std::fprintf(stderr, "korvante-who: %s: not a node directory (no CONFIG.SL2)\n", dir.c_str());
    return false;
  }
  int fd = -1;
  switch (korvante::ConnectToNode(dir, &fd)) {
    case korvante::WatchConnect::kFree:
      *state = korvante::FreeNode(korvante::NodeNumberOf(dir));
      return true;
    case korvante::WatchConnect::kDenied:
      std::fprintf(stderr, "korvante-who: %s: this user may not watch the node\n", dir.c_str());
      return false;
    case korvante::WatchConnect::kFailed:
      // errno still belongs to the failed connect; a library call put before this line could
      // overwrite it.
      std::fprintf(stderr, "korvante-who: %s: %s\n", dir.c_str(), std::strerror(errno));
      return false;
    case korvante::WatchConnect::kConnected: break;
  }
  std::string buffer;
  korvante::NodeView view;
  const korvante::WatchRead read = korvante::ReadView(fd, &buffer, &view, kAnswerMs);
  // Closed before the result is looked at, so every outcome below, the early returns included,
  // leaves no descriptor open while the next nodes are asked.
  close(fd);
  switch (read) {
    case korvante::WatchRead::kView: *state = view.state; return true;
    case korvante::WatchRead::kEnded:
      // The door turned this user away, or its call ended just now.
      std::fprintf(stderr, "korvante-who: %s: the door closed the connection\n", dir.c_str());
      return false;
    case korvante::WatchRead::kBad:
      std::fprintf(stderr, "korvante-who: %s: not a Korvante watch socket\n", dir.c_str());
      return false;
    case korvante::WatchRead::kTimedOut: break;
  }
  std::fprintf(stderr, "korvante-who: %s: the door does not answer\n", dir.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  korvante::ParsedArguments line;
  // A negative code means carry on; zero or above is the exit code to end with.
  if (int code = korvante::ParseArguments(argc, argv, kWhoText, {{"--json"}}, &line); code >= 0) {
    return code;
  }
  // --json is the only option passed to the parser, so any entry here means it was given.
  const bool json = !line.options.empty();
  const std::vector<std::string>& dirs = line.operands;
  if (dirs.empty()) return korvante::UsageError(kWhoText, "no node directory");
  const bool utf8 = korvante::LocaleIsUtf8();
  std::vector<NodeState> states;
  for (const std::string& dir : dirs) {
    NodeState state;
    if (StateOf(dir, &state)) states.push_back(state);
  }
  if (json) {
    std::printf("[");
    for (size_t i = 0; i < states.size(); ++i) {
      std::printf("%s\n  %s", i == 0 ? "" : ",", Json(states[i]).c_str());
    }
    // With no states this completes "[]", still a valid array.
    std::printf("%s]\n", states.empty() ? "" : "\n");
    return 0;
  }
  std::printf("Node  Status   User  %-25s  Since  Left  Activity\n", "Name");
  for (const NodeState& s : states) PrintRow(s, utf8);
  return 0;
}
