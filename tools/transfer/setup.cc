// The transfer program's settings, read from what the door wrote for this
// call.
#include "tools/transfer/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "bbsdata/config.h"
#include "platform/dos_path.h"
#include "platform/namespace_files.h"
#include "formats/transfer_lists.h"

namespace korvante::transfer_program {

namespace fs = std::filesystem;

namespace {

// Covers the trailing backslash too, as the cut is made after that has been added.
constexpr size_t kHomeDirectoryMax = 60;
// Taken when BIMODEM.CFG holds a wait time of zero or less.
constexpr int kDefaultWaitSeconds = 60;

// The cast to unsigned char matters: toupper() is undefined for the negative values that bytes
// above 127 have where char is signed.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The whole text must be one number, so "45x" fails. At most nine characters are taken, which
// keeps the result inside an int (999999999 is the largest). strtol() allows a sign, so "-5"
// passes as -5. On failure *value is left as it was.
bool ParseNumber(const std::string& text, int* value) {
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (end == nullptr || *end != '\0') return false;
  *value = static_cast<int>(v);
  return true;
}

// One spelling of a directory: its canonical host path (links and ".."
// resolved), so the download and reject lists compare as directories.
std::string CanonicalDirectory(const std::string& hostPath) {
  std::error_code ec;
  // canonical() needs the path to exist, so a missing directory gives an empty string here, as
  // does a path that names a file.
  fs::path p = fs::canonical(fs::path(hostPath), ec);
  if (ec || !fs::is_directory(p, ec)) return {};
  return p.string();
}

// A list that is not named, has no host path or cannot be read gives no directories, just as an
// empty list does; the setup goes on without it.
std::vector<std::string> ListDirectories(const DosNamespace& names, const std::string& dosPath) {
  std::vector<std::string> lines;
  if (dosPath.empty()) return lines;
  std::string host = HostPathOf(names, dosPath);
  if (host.empty()) return lines;
  // A list above 1 MiB counts as unreadable; it is not cut short, so no half a line can pass for a
  // directory.
  std::optional<std::string> bytes = ReadHostFile(host, 1 << 20);
  if (!bytes) return lines;
  return TransferListLines(*bytes);
}

}  // namespace

std::optional<std::string> ReadHostFile(const std::string& hostPath, size_t maxBytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer. The check on the open descriptor
  // then turns away whatever is not a regular file.
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string out;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is the end of the file. An empty file therefore gives an empty string, while
    // nullopt means that it could not be read or was too long.
    if (n <= 0) {
      close(fd);
      if (n < 0) return std::nullopt;
      return out;
    }
    out.append(buffer, static_cast<size_t>(n));
    // Tested after the append, so the string can pass the limit by up to one buffer before the
    // file is given up. A file of exactly maxBytes is still returned.
    if (out.size() > maxBytes) {
      close(fd);
      return std::nullopt;
    }
  }
}

std::string HostPathOf(const DosNamespace& names, const std::string& dosPath) {
  return HostPathInNamespace(names, dosPath);
}

// Each switch may stand apart from its value ("/T 45") or joined to it ("/T45"). A repeated switch
// overwrites the earlier one, so "/T 30 /T 45" leaves 45. A bare /I or /T as the last word matches
// no branch and is then reported as missing.
bool ParseCommandTail(const std::vector<std::string>& args, CommandTail* tail, std::string* error) {
  *tail = CommandTail{};
  for (size_t i = 0; i < args.size(); ++i) {
    // Only the comparison uses the upper-case copy. The values are taken from args, so the result
    // file keeps the letter case it was given in.
    std::string word = Upper(args[i]);
    if (word == "/I" && i + 1 < args.size()) {
      // The extra step of i uses up the value, so it is not looked at as a switch itself.
      tail->resultFile = args[++i];
    } else if (word.rfind("/I", 0) == 0 && word.size() > 2) {
      tail->resultFile = args[i].substr(2);
    } else if (word == "/T" && i + 1 < args.size()) {
      int minutes = 0;
      if (!ParseNumber(args[++i], &minutes)) {
        *error = "the minutes after /T are not a number";
        return false;
      }
      tail->minutes = minutes;
    } else if (word.rfind("/T", 0) == 0 && word.size() > 2) {
      int minutes = 0;
      if (!ParseNumber(args[i].substr(2), &minutes)) {
        *error = "the minutes after /T are not a number";
        return false;
      }
      tail->minutes = minutes;
    }
    // /E and anything else: nothing this program needs.
  }
  if (tail->resultFile.empty()) {
    *error = "no result file given (/I)";
    return false;
  }
  // The optional tells a missing /T from "/T 0", which is accepted.
  if (!tail->minutes) {
    *error = "no minutes given (/T)";
    return false;
  }
  return true;
}

std::string HomeDirectoryFromVorur() {
  const char* vorur = std::getenv("VORUR");
  // An unset and an empty VORUR count the same: the empty result makes home + "BIMODEM.CFG" the
  // bare file name.
  if (vorur == nullptr || *vorur == '\0') return {};
  std::string home = WithBackslash(vorur);
  if (home.size() > kHomeDirectoryMax) home.resize(kHomeDirectoryMax);
  return home;
}

bool LoadTransferSetup(const DosNamespace& names, const CommandTail& tail, TransferSetup* setup,
                       std::string* error) {
  *setup = TransferSetup{};
  // tail must come from a ParseCommandTail() that returned true, since minutes is read here
  // without a check. Negative minutes become 0.
  setup->minutes = std::max(*tail.minutes, 0);
  setup->resultHostPath = HostPathOf(names, tail.resultFile);
  if (setup->resultHostPath.empty()) {
    *error = "the result file " + tail.resultFile + " names no place on this host";
    return false;
  }

  // BIMODEM.CFG where the door wrote it: the current directory, else home.
  const std::string home = HomeDirectoryFromVorur();
  std::optional<std::string> bytes;
  for (const std::string& dos : {std::string("BIMODEM.CFG"), home + "BIMODEM.CFG"}) {
    std::string host = HostPathOf(names, dos);
    // The first file that can be read is the one used. Its length is checked only after the loop,
    // so a short BIMODEM.CFG in the current directory is an error and does not lead on to the one
    // in home.
    if (!host.empty() && (bytes = ReadHostFile(host, 1 << 20))) break;
  }
  if (!bytes || bytes->size() < kBimodemConfigSize) {
    *error = bytes ? "BIMODEM.CFG is shorter than its 739 bytes" : "BIMODEM.CFG cannot be read";
    return false;
  }
  BimodemConfig config;
  // Bytes past the fixed size are ignored.
  std::copy_n(bytes->begin(), kBimodemConfigSize, config.raw.begin());
  setup->waitSeconds = config.waitSeconds() > 0 ? config.waitSeconds() : kDefaultWaitSeconds;

  // The rejected directories are gathered first, so that each download entry can be checked
  // against the full set. The match is on whole canonical paths: a link to a rejected directory is
  // rejected with it, but a directory below it is not.
  std::vector<std::string> rejected;
  for (const std::string& dir : ListDirectories(names, config.rejectListPath())) {
    std::string canonical = CanonicalDirectory(HostPathOf(names, dir));
    if (!canonical.empty()) rejected.push_back(canonical);
  }
  for (const std::string& dir : ListDirectories(names, config.downloadListPath())) {
    std::string canonical = CanonicalDirectory(HostPathOf(names, dir));
    if (canonical.empty()) continue;
    if (std::find(rejected.begin(), rejected.end(), canonical) != rejected.end()) continue;
    // Two entries that lead to the same host directory are offered once, under the DOS text that
    // comes first in the list.
    bool seen = std::any_of(setup->offered.begin(), setup->offered.end(),
                            [&](const OfferedDirectory& d) { return d.hostPath == canonical; });
    if (!seen) setup->offered.push_back({WithBackslash(dir), canonical});
  }

  setup->uploadDosDir = WithBackslash(config.uploadDirectory());
  if (!config.uploadDirectory().empty()) {
    // Left empty when the directory does not exist; UploadBatch::Prepare() then refuses uploads.
    setup->uploadHostDir = CanonicalDirectory(HostPathOf(names, config.uploadDirectory()));
  }
  if (!setup->uploadHostDir.empty() && !config.abortPath().empty()) {
    // The abort path may not exist yet; its parent must.
    std::string host = HostPathOf(names, config.abortPath());
    // Kept as mapped, because CanonicalDirectory() would give an empty string for a directory that
    // is not there yet. UploadBatch::FileDone() makes it when there is a partial upload to keep.
    if (!host.empty()) setup->abortHostDir = host;
  }

  // The caller, from the node's CONFIG.SL2 (the current directory, then home).
  for (const std::string& dos : {std::string("CONFIG.SL2"), home + "CONFIG.SL2"}) {
    std::string host = HostPathOf(names, dos);
    std::optional<std::string> raw = host.empty() ? std::nullopt : ReadHostFile(host, 1 << 16);
    // Unlike BIMODEM.CFG, a short or unreadable file here only moves the search on, and finding
    // none is no error.
    if (!raw || raw->size() < kSystemConfigSize) continue;
    SystemConfig node;
    std::copy_n(raw->begin(), kSystemConfigSize, node.raw.begin());
    DecodeSystemConfig(node);
    // Otherwise the number stays at -1, and UploadBatch keeps no interrupted uploads, having no
    // caller to keep them for.
    if (node.currentUserNumber > 0) setup->callerNumber = node.currentUserNumber;
    break;
  }
  return true;
}

}  // namespace korvante::transfer_program
