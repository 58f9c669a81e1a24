// Writes the fuzz targets' seed inputs from the fixture builder and a few
// small hand-made files: fuzz-make-seeds DIR writes DIR/<target>/seed-*.
// The seeds in fuzz/corpus were made with it.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

using namespace korvante::fuzz;
namespace fs = std::filesystem;

namespace {

std::string gOut;

void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(gOut + "/" + target);
  fx::WriteFileBytes(gOut + "/" + target + "/seed-" + name, bytes);
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A literal's bytes, NUL bytes included.
template <size_t N>
Bytes Lit(const char (&text)[N]) {
  return Bytes(text, text + N - 1);
}

Bytes Directory(const World& w, size_t area) {
  return fx::BuildDirectoryFile(w.directories[area], w.entries[area]);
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
  fx::ConfigLayout multi = w.config;
  multi.nodeCount = 4;
  multi.nodeNumber = 3;
  multi.ansiGraphics = 0;
  Seed("startup", "multinode", JoinPieces({Cat({0}, fx::BuildConfig(multi)), {}, ToBytes("Q\r\r")}));
  fx::ConfigLayout old = w.config;
  old.configVersion = 150;
  Seed("startup", "old-version", JoinPieces({Cat({0}, fx::BuildConfig(old)), fx::BuildNodesFile(2), {}}));
  Seed("startup", "short", JoinPieces({Cat({1}, Bytes(config.begin(), config.begin() + 700)), {}, {}}));

  // user record: number byte, USER.SL2, keys (a transfer, the new files).
  Bytes users = fx::BuildUserFile(w.users);
  // korvante-node's files: USER.SL2, KORVANTE.CAL, the login map, the caller.
  const Bytes calls = ToBytes("# last calls\n1 2026-12-25\n3 1992-03-05\n");
  const Bytes logins = ToBytes("# login record\njdoe 1\nSYSOP 2\n");
  Seed("node_files", "number", JoinPieces({users, calls, logins, ToBytes("3")}));
  Seed("node_files", "name", JoinPieces({users, calls, logins, ToBytes(w.users[0].name)}));
  Seed("node_files", "login", JoinPieces({users, calls, logins, ToBytes("sysop")}));
  Seed("user_record", "caller", JoinPieces({Cat({1}, users), ToBytes("B\rUPLOADS\r\r\rN\r\r\rQ\r\r")}));
  Seed("user_record", "ratio", JoinPieces({Cat({4}, users), ToBytes("B\rUPLOADS\r\rQ\r\r")}));
  Seed("user_record", "page-length", JoinPieces({Cat({2}, users), ToBytes("N\r \r \r \r\rQ\r\r")}));

  // FILEDIR.SL2 and keys.
  Bytes filedir = fx::BuildFileDir(w.areas);
  Seed("file_dir", "standard", JoinPieces({filedir, ToBytes("N\r\rB\r?\rUPLOADS\r\rQ\r\r")}));
  std::vector<fx::AreaLayout> many;
  for (const char* name : {"M", "C", "T", "A", "E", "P", "Z"}) {
    fx::AreaLayout a = w.areas[0];
    a.name = name;
    a.accessLevel = static_cast<int16_t>(name[0] == 'P' ? 100 : 0);
    many.push_back(a);
  }
  Seed("file_dir", "seven-areas", JoinPieces({fx::BuildFileDir(many), ToBytes("B\r?\rZ\r\rQ\r\r")}));
  Seed("file_dir", "small-records", JoinPieces({fx::BuildFileDir(w.areas, 60), ToBytes("N\r\rQ\r\r")}));

  // directory file, flags and new name, keys.
  Seed("directory", "standard", JoinPieces({Directory(w, 2), Cat({0x60}, ToBytes("NEW.ZIP")), ToBytes(" \r\r")}));
  Seed("directory", "multinode", JoinPieces({Directory(w, 2), Cat({0x71}, ToBytes("AAA.TXT")), {}}));
  Seed("directory", "existing-name", JoinPieces({Directory(w, 2), Cat({0x60}, ToBytes("GAME.ZIP")), {}}));
  Seed("directory", "empty", JoinPieces({fx::BuildDirectoryFile(w.directories[2], {}), Cat({0x20}, ToBytes("ONE")), {}}));
  {
    Bytes full = Directory(w, 2);
    fx::PatchU32(full, 20, 0x7FFFFFFF);  // entryCount at its largest
    Seed("directory", "entry-count-max", JoinPieces({full, Cat({0x60}, ToBytes("LAST.ZIP")), {}}));
  }

  // BIMODEM.CFG: exit status byte, file, keys.
  Bytes bimodem = fx::BuildBimodemConfig(w.bimodem);
  Seed("bimodem_config", "standard", JoinPieces({Cat({0}, bimodem), ToBytes("\r")}));
  fx::BimodemLayout longer = w.bimodem;
  longer.size = 800;
  Seed("bimodem_config", "longer", JoinPieces({Cat({3}, fx::BuildBimodemConfig(longer)), ToBytes("\r")}));
  Seed("bimodem_config", "short", JoinPieces({Cat({0}, Bytes(bimodem.begin(), bimodem.begin() + 400)), {}}));

  // KORVANTE.LOG, keys (descriptions).
  std::vector<fx::ResultLayout> results(4);
  results[0].direction = 'S';
  results[0].name = "C:\\FILES\\GENERAL\\GAME.ZIP";
  results[0].size = 123456;
  results[1].direction = 'R';
  results[1].name = "C:\\FILES\\UPLOADS\\NEW.ZIP,PASSWORD";
  results[1].size = 40000;
  results[2].direction = 'R';
  results[2].name = "C:\\FILES\\UPLOADS\\DESC.ARC";
  results[2].description = "With its own description";
  results[2].size = 2000;
  results[3].direction = 'S';
  results[3].status = 'A';
  results[3].name = "C:\\FILES\\GENERAL\\NEWS.ARC";
  Seed("transfer_results", "mixed", JoinPieces({fx::BuildTransferResults(results), ToBytes("An upload\r\r")}));
  Seed("transfer_results", "partial",
       JoinPieces({Cat(fx::BuildTransferResults({results[1]}), Bytes(100, 'A')), ToBytes("x\r\r")}));

  // Text file: clear byte, MAIN.TXT, A.TXT, B.TXT, keys.
  Seed("text_file", "colours",
       JoinPieces({ToBytes("\x01Hello \\YEworld\\NO!\r\n\\bi\\iv\\XY \\\r\n%%A.TXT\r\nEnd\r\n\x1A junk"),
                  ToBytes("Included \\LGgreen\r\n%%B.TXT\r\n%%MISSING.TXT\r\n"), ToBytes("Deepest\r\n"),
                  {}}));
  {
    std::string many;
    for (int i = 0; i < 60; ++i) many += "Line " + std::to_string(i) + "\r\n";
    Seed("text_file", "pages", JoinPieces({Cat({0}, ToBytes(many + "%%A.TXT\n")), ToBytes(many), {}, ToBytes("  \r")}));
  }
  Seed("text_file", "self-include",
       JoinPieces({Lit("\x00%%A.TXT\r\n"), ToBytes("a\r\n%%A.TXT\r\n%%A.TXT\r\n%%A.TXT\r\n"), {}, ToBytes("\r\r")}));

  // Keys: flags, bytes.
  Seed("keys", "line", Cat({20}, ToBytes("hello\b\bp there\r\x1b[A\x1b[D\r")));
  Seed("keys", "menu", Cat({0xC8}, ToBytes("abc\r\x1b[C\x1b[C\r\x1bOB\r\rQ\x7f\r\n")));
  Seed("keys", "escapes", Cat({0x08}, Lit("\x1b\x1b[\x1b[1\x1b[Z\r\x00\x1bO\r\n\xff\xe4")));

  // korvante-check: kind byte, file.
  Seed("check", "filedir", Cat({0}, filedir));
  Seed("check", "small-records", Cat({0}, fx::BuildFileDir(w.areas, 40)));
  Seed("check", "directory", Cat({1}, Directory(w, 0)));
  Seed("check", "empty-directory", Cat({1}, fx::BuildDirectoryFile(w.directories[0], {})));
  return 0;
}
