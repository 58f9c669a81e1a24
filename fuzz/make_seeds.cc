// Writes the fuzz targets' seed inputs from the fixture builder and a few
// small hand-made files: fuzz-make-seeds DIR writes DIR/<target>/seed-*.
// The seeds in fuzz/corpus were made with it.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

using namespace korvante::fuzz;
namespace fs = std::filesystem;

namespace {

// Root of the seed tree, set once by main before the first Seed call; while it is empty, Seed's
// paths would begin at the file system's root.
std::string gOut;

// Builds DIR/target/seed-name, so "startup" and "standard" give DIR/startup/seed-standard. The
// directory is created first, parents included, and one that already exists is no error. Names
// must be unique within a target, since the path is built from nothing else.
void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(gOut + "/" + target);
  fx::WriteFileBytes(gOut + "/" + target + "/seed-" + name, bytes);
}

// Takes the first part by value, so a shared buffer such as users or filedir can be passed again
// for the next seed unchanged. Mostly used to put a choice byte in front of a file.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A literal's bytes, NUL bytes included.
template <size_t N>
Bytes Lit(const char (&text)[N]) {
  // N counts the literal's closing NUL, which is left off; a NUL inside the text stays, where a
  // conversion from a plain char pointer would stop at it.
  return Bytes(text, text + N - 1);
}

// The same index picks the directory's header and its entries, so the two must be kept in step in
// the world.
Bytes Directory(const World& w, size_t area) {
  return fx::BuildDirectoryFile(w.directories[area], w.entries[area]);
}

// Files in memory for a ZMODEM session whose bytes become seeds.
class SeedSource : public korvante::zmodem::FileSource {
 public:
  // Owns its copy of the files, so the caller's list need not outlive the session.
  explicit SeedSource(std::vector<std::pair<std::string, Bytes>> files)
      : files_(std::move(files)) {}
  bool NextFile(korvante::zmodem::FileInfo* info) override {
    // Once true is returned, current_ is the file being sent and next_ the one after it; Read
    // relies on current_, so it is valid only after a successful NextFile.
    if (next_ == files_.size()) return false;
    current_ = next_++;
    info->name = files_[current_].first;
    info->sizeKnown = true;
    info->size = files_[current_].second.size();
    return true;
  }
  long Read(uint64_t offset, uint8_t* buffer, size_t size) override {
    const Bytes& d = files_[current_].second;
    // Returning here at or past the end also keeps the subtraction below from wrapping. Near the
    // end the read is cut short: 1024 bytes asked for at 4096 of a 5000-byte file give 904.
    if (offset >= d.size()) return 0;
    const size_t n = std::min<uint64_t>(size, d.size() - offset);
    std::copy(d.begin() + static_cast<std::ptrdiff_t>(offset),
              d.begin() + static_cast<std::ptrdiff_t>(offset + n), buffer);
    return static_cast<long>(n);
  }
  void FileDone(const korvante::zmodem::FileReport&) override {}

 private:
  std::vector<std::pair<std::string, Bytes>> files_;
  size_t next_ = 0, current_ = 0;
};

// Discards the data, because only the receiver's answers on the wire are wanted. It has one file
// refused by name and the others accepted, so a recorded batch holds both kinds of answer.
class SeedSink : public korvante::zmodem::FileSink {
 public:
  korvante::zmodem::FileAnswer OfferFile(const korvante::zmodem::FileInfo& info) override {
    return info.name == "SKIP.ME" ? korvante::zmodem::FileAnswer::Skip()
                                  : korvante::zmodem::FileAnswer::Accept(resumeAt);
  }
  bool Write(uint64_t, std::span<const uint8_t>) override { return true; }
  void FileDone(const korvante::zmodem::FileReport&) override {}
  // Applies to every accepted file alike, so a value above 0 suits a session whose files are all
  // longer than that.
  uint64_t resumeAt = 0;
};

// Our sender and receiver on a clean line: what each said to the other.
void ZmodemSession(const std::vector<std::pair<std::string, Bytes>>& files, bool escape,
                   uint64_t resumeAt, Bytes* toReceiver, Bytes* toSender) {
  korvante::zmodem::Options options;
  options.escapeControl = escape;
  options.blockSize = 1024;
  SeedSource source(files);
  SeedSink sink;
  sink.resumeAt = resumeAt;
  korvante::zmodem::Sender sender(source, options);
  korvante::zmodem::Receiver receiver(sink, options);
  receiver.Start(0);
  sender.Start(0);
  // Time is a counter passed in, one millisecond a turn, so the recording does not depend on the
  // machine's speed. The bound ends a session that never finishes after 99999 turns, keeping what
  // was said until then.
  for (uint64_t now = 1; now < 100000 && !(sender.Done() && receiver.Done()); ++now) {
    // Output is a view of the sender's own buffer: it is recorded and fed to the receiver before
    // Consumed releases it. Bytes for a side that is already done are still recorded and consumed.
    // The reverse direction below keeps the same order.
    const auto s = sender.Output();
    toReceiver->insert(toReceiver->end(), s.begin(), s.end());
    if (!receiver.Done()) receiver.Feed(s, now);
    sender.Consumed(s.size(), now);
    const auto r = receiver.Output();
    toSender->insert(toSender->end(), r.begin(), r.end());
    if (!sender.Done()) sender.Feed(r, now);
    receiver.Consumed(r.size(), now);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-make-seeds DIR\n");
    return 2;
  }
  gOut = argv[1];
  const World w = StandardWorld();
  const Bytes menuKeys = ToBytes("N\r \r\rH\r\rQ\r\r");

  // start-up: CONFIG.SL2 (mode 0: fitted to its size), NODES.SL2, keys.
  Bytes config = fx::BuildConfig(w.config);
  Seed("startup", "standard", JoinPieces({Cat({0}, config), fx::BuildNodesFile(2), menuKeys}));
  // Each variant changes a copy, so w.config stays standard for the seeds that follow.
  fx::ConfigLayout multi = w.config;
  multi.nodeCount = 4;
  multi.nodeNumber = 3;
  multi.ansiGraphics = 0;
  Seed("startup", "multinode",
       JoinPieces({Cat({0}, fx::BuildConfig(multi)), {}, ToBytes("Q\r\r")}));
  fx::ConfigLayout old = w.config;
  old.configVersion = 150;
  Seed("startup", "old-version",
       JoinPieces({Cat({0}, fx::BuildConfig(old)), fx::BuildNodesFile(2), {}}));
  // Only the first 700 bytes, with a mode byte other than the 0 that has the file fitted to its
  // size.
  Seed("startup", "short",
       JoinPieces({Cat({1}, Bytes(config.begin(), config.begin() + 700)), {}, {}}));

  // user record: number byte, USER.SL2, keys (a transfer, the new files).
  Bytes users = fx::BuildUserFile(w.users);
  // korvante-node's files: USER.SL2, KORVANTE.CAL, the login map, the caller.
  const Bytes calls = ToBytes("# last calls\n1 2026-12-25\n3 1992-03-05\n");
  const Bytes logins = ToBytes("# login record\njdoe 1\nSYSOP 2\n");
  Seed("node_files", "number", JoinPieces({users, calls, logins, ToBytes("3")}));
  Seed("node_files", "name", JoinPieces({users, calls, logins, ToBytes(w.users[0].name)}));
  // Lower case, where the login map spells it SYSOP.
  Seed("node_files", "login", JoinPieces({users, calls, logins, ToBytes("sysop")}));
  Seed("user_record", "caller",
       JoinPieces({Cat({1}, users), ToBytes("B\rUPLOADS\r\r\rN\r\r\rQ\r\r")}));
  // The target takes the number byte modulo 6, so 4 stays 4, the last of the standard file's
  // records.
  Seed("user_record", "ratio", JoinPieces({Cat({4}, users), ToBytes("B\rUPLOADS\r\rQ\r\r")}));
  Seed("user_record", "page-length", JoinPieces({Cat({2}, users), ToBytes("N\r \r \r \r\rQ\r\r")}));

  // FILEDIR.SL2 and keys.
  Bytes filedir = fx::BuildFileDir(w.areas);
  Seed("file_dir", "standard", JoinPieces({filedir, ToBytes("N\r\rB\r?\rUPLOADS\r\rQ\r\r")}));
  std::vector<fx::AreaLayout> many;
  for (const char* name : {"M", "C", "T", "A", "E", "P", "Z"}) {
    fx::AreaLayout a = w.areas[0];
    a.name = name;
    // Only P asks for level 100; the other six areas are open at 0 and otherwise copy the first
    // standard area.
    a.accessLevel = static_cast<int16_t>(name[0] == 'P' ? 100 : 0);
    many.push_back(a);
  }
  Seed("file_dir", "seven-areas",
       JoinPieces({fx::BuildFileDir(many), ToBytes("B\r?\rZ\r\rQ\r\r")}));
  Seed("file_dir", "small-records",
       JoinPieces({fx::BuildFileDir(w.areas, 60), ToBytes("N\r\rQ\r\r")}));

  // directory file, flags and new name, keys.
  Seed("directory", "standard",
       JoinPieces({Directory(w, 2), Cat({0x60}, ToBytes("NEW.ZIP")), ToBytes(" \r\r")}));
  Seed("directory", "multinode",
       JoinPieces({Directory(w, 2), Cat({0x71}, ToBytes("AAA.TXT")), {}}));
  Seed("directory", "existing-name",
       JoinPieces({Directory(w, 2), Cat({0x60}, ToBytes("GAME.ZIP")), {}}));
  Seed("directory", "empty",
       JoinPieces({fx::BuildDirectoryFile(w.directories[2], {}), Cat({0x20}, ToBytes("ONE")), {}}));
  {
    Bytes full = Directory(w, 2);
    // The entries stay as built, so the count claims far more than the file holds, and one more
    // entry would take it past a signed 32-bit value.
    fx::PatchU32(full, 20, 0x7FFFFFFF);  // entryCount at its largest
    Seed("directory", "entry-count-max", JoinPieces({full, Cat({0x60}, ToBytes("LAST.ZIP")), {}}));
  }

  // BIMODEM.CFG: exit status byte, file, keys.
  Bytes bimodem = fx::BuildBimodemConfig(w.bimodem);
  Seed("bimodem_config", "standard", JoinPieces({Cat({0}, bimodem), ToBytes("\r")}));
  fx::BimodemLayout longer = w.bimodem;
  longer.size = 800;
  Seed("bimodem_config", "longer",
       JoinPieces({Cat({3}, fx::BuildBimodemConfig(longer)), ToBytes("\r")}));
  Seed("bimodem_config", "short",
       JoinPieces({Cat({0}, Bytes(bimodem.begin(), bimodem.begin() + 400)), {}}));

  // KORVANTE.LOG, keys (descriptions).
  std::vector<fx::ResultLayout> results(4);
  results[0].direction = 'S';
  results[0].name = "C:\\FILES\\GENERAL\\GAME.ZIP";
  results[0].size = 123456;
  results[1].direction = 'R';
  // The one received file here without a description, which leaves it for the typed "An upload".
  results[1].name = "C:\\FILES\\UPLOADS\\NEW.ZIP,PASSWORD";
  results[1].size = 40000;
  results[2].direction = 'R';
  results[2].name = "C:\\FILES\\UPLOADS\\DESC.ARC";
  results[2].description = "With its own description";
  results[2].size = 2000;
  results[3].direction = 'S';
  results[3].status = 'A';
  results[3].name = "C:\\FILES\\GENERAL\\NEWS.ARC";
  Seed("transfer_results", "mixed",
       JoinPieces({fx::BuildTransferResults(results), ToBytes("An upload\r\r")}));
  // Round brackets matter in Bytes(100, 'A'): they give 100 copies, where braces would give the
  // two bytes 100 and 'A'.
  Seed(
      "transfer_results", "partial",
      JoinPieces({Cat(fx::BuildTransferResults({results[1]}), Bytes(100, 'A')), ToBytes("x\r\r")}));

  // Text file: clear byte, MAIN.TXT, A.TXT, B.TXT, keys.
  Seed("text_file", "colours",
       JoinPieces(
           {ToBytes("\x01Hello \\YEworld\\NO!\r\n\\bi\\iv\\XY \\\r\n%%A.TXT\r\nEnd\r\n\x1A junk"),
            ToBytes("Included \\LGgreen\r\n%%B.TXT\r\n%%MISSING.TXT\r\n"),
            ToBytes("Deepest\r\n"),
            {}}));
  {
    std::string many;
    for (int i = 0; i < 60; ++i) many += "Line " + std::to_string(i) + "\r\n";
    // MAIN.TXT's 60 lines are followed by A.TXT's 60, so the paging carries on across an included
    // file.
    Seed("text_file", "pages",
         JoinPieces({Cat({0}, ToBytes(many + "%%A.TXT\n")), ToBytes(many), {}, ToBytes("  \r")}));
  }
  // A.TXT names itself three times, so each level of inclusion would triple the last: 3, 9, 27
  // copies. Lit keeps the leading zero clear byte.
  Seed("text_file", "self-include",
       JoinPieces({Lit("\x00%%A.TXT\r\n"),
                   ToBytes("a\r\n%%A.TXT\r\n%%A.TXT\r\n%%A.TXT\r\n"),
                   {},
                   ToBytes("\r\r")}));

  // Keys: flags, bytes.
  Seed("keys", "line", Cat({20}, ToBytes("hello\b\bp there\r\x1b[A\x1b[D\r")));
  // Arrow keys in both common spellings, ESC [ and ESC O, then DEL and an Enter sent as CR LF.
  Seed("keys", "menu", Cat({0xC8}, ToBytes("abc\r\x1b[C\x1b[C\r\x1bOB\r\rQ\x7f\r\n")));
  // Escape sequences broken off at different points by another ESC or by Enter, then a NUL and two
  // bytes above 127.
  Seed("keys", "escapes", Cat({0x08}, Lit("\x1b\x1b[\x1b[1\x1b[Z\r\x00\x1bO\r\n\xff\xe4")));

  // korvante-transfer's prompts: maximum length byte, the caller's bytes in
  // the pieces they arrive in.
  Seed("transfer_prompt", "names", Cat({64}, ToBytes("GAME.ZIP\rnews.arc\r\n\r")));
  // The length byte goes before the joined pieces, not between them; 12 allows 1 + 12 % 80 = 13
  // characters. CR NUL ends one piece and LF opens the next.
  Seed("transfer_prompt", "editing",
       Cat({12}, JoinPieces({ToBytes("abc\b\x7f"), ToBytes("d\x15xy\x18z"),
                             Lit("\x1b[A\x1bOD\x1b[1;5C~q\r\x00"), ToBytes("\nlast\r")})));
  // Byte 3 allows four characters against the 17 typed. The cuts fall between CR and LF and inside
  // the down arrow's ESC [ B, so the reader must carry its state from one read to the next.
  Seed(
      "transfer_prompt", "split-enter",
      Cat({3}, JoinPieces({ToBytes("longer than three\r"), ToBytes("\n\x1b"), ToBytes("[Bok\r")})));

  // korvante-transfer's lists: BIMODEM.CFG (empty: the door's), KORVANTE.DIR,
  // KORVANTE.REJ.
  const Bytes offered =
      ToBytes("C:\\FILES\\GENERAL\\\r\nC:\\FILES\\FUZZ\r\n  c:/files/uploads/  \n");
  Seed("transfer_lists", "lists", JoinPieces({{}, offered, ToBytes("C:\\FILES\\ALIAS\\\r\n")}));
  // Parent and current directory parts, a blank line, a leading tab, paths without a drive, and a
  // last line with no line end.
  Seed("transfer_lists", "spellings",
       JoinPieces({{},
                   ToBytes("C:\\FILES\\..\\FILES\\GENERAL\r\n\r\n\tC:\\FILES\\ALIAS\nC:\\NONE\\\n"
                           "\\FILES\\FUZZ\\.\r\nFILES\\UPLOADS"),
                   ToBytes("C:\\files\\fuzz\\")}));
  {
    fx::BimodemLayout cfg = w.bimodem;
    // The two list names trade places, so each file is reached through the other's setting.
    cfg.downloadList = "C:\\BBS\\NODE1\\KORVANTE.REJ";
    cfg.rejectList = "C:\\BBS\\NODE1\\KORVANTE.DIR";
    cfg.uploadDirectory = "C:\\FILES\\NONE\\";
    cfg.abortPath = "C:\\FILES\\UPLOADS\\ABORT";
    cfg.waitSeconds = -5;
    Seed("transfer_lists", "swapped", JoinPieces({fx::BuildBimodemConfig(cfg), offered, offered}));
  }

  // korvante-check: kind byte, file.
  Seed("check", "filedir", Cat({0}, filedir));
  Seed("check", "small-records", Cat({0}, fx::BuildFileDir(w.areas, 40)));
  Seed("check", "directory", Cat({1}, Directory(w, 0)));
  Seed("check", "empty-directory", Cat({1}, fx::BuildDirectoryFile(w.directories[0], {})));

  {
    Bytes all;
    // The counter is an int because a uint8_t would wrap before reaching 256 and never end the
    // loop.
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<uint8_t>(c));
    const std::vector<std::pair<std::string, Bytes>> batch = {
        {"ALL.BIN", all}, {"SKIP.ME", ToBytes("x")}, {"NOTE.TXT", ToBytes("@\r\x18\x11 hi")}};
    for (const bool escape : {false, true}) {
      // Declared inside the loop because ZmodemSession appends; a shared pair would carry the
      // plain session into the escaped seed.
      Bytes toReceiver, toSender;
      ZmodemSession(batch, escape, 0, &toReceiver, &toSender);
      const std::string name = escape ? "escaped" : "plain";
      // Bit 0 must match the escaping the bytes were recorded with. 0x40 leaves the receiver
      // target accepting from offset 0, with an error limit of 1 + 1 * 5 = 6 and reads of 1 + 8 %
      // 5 = 4 bytes.
      Seed("zmodem_receiver", name, Cat({static_cast<uint8_t>(escape ? 0x41 : 0x40)}, toReceiver));
      // For the sender target the same byte means pieces of 1 + 8 % 7 = 2 bytes and 700 ms passing
      // after each.
      Seed("zmodem_sender", name, Cat({static_cast<uint8_t>(escape ? 0x41 : 0x40)}, toSender));
    }
    Bytes toReceiver, toSender;
    ZmodemSession({{"BIG.BIN", Bytes(5000, 0x55)}}, false, 1000, &toReceiver, &toSender);
    // 0x44 shifted right by one is 34, and 34 % 4 = 2 picks the answer that resumes at 1000, the
    // offset this session was recorded with; another choice would not fit the data's positions.
    Seed("zmodem_receiver", "resume", Cat({0x44}, toReceiver));
    Seed("zmodem_sender", "resume", Cat({0x40}, toSender));
  }
  return 0;
}
