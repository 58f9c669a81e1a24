// A node on the fake platform for the tests of the shared-file layer: a
// scratch directory as drive C:, the modules at their start state, and a
// file wrapper that injects DOS errors and counts the calls that reach DOS.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bbsdata/block_access.h"
#include "bbsdata/config.h"
#include "bbsdata/multitasker.h"
#include "bbsdata/record_file.h"
#include "bbsdata/resident.h"
#include "bbsdata/user_file.h"
#include "platform/exit.h"
#include "platform/fake_platform.h"
#include "platform/platform.h"
#include "bbsdata/modules.h"

namespace korvante::coretest {

using Bytes = std::vector<uint8_t>;

// What a ScriptedFile is told to fail and how often each call reached it.
// Shared with the test, so it outlives the handle (closing frees the handle).
struct FileScript {
  // Error returned by the next `times` calls of that kind (-1: every call).
  struct Fault {
    int error = 0;
    int times = 0;
    bool Fire() {
      if (error == 0 || times == 0) return false;
      if (times > 0) --times;
      return true;
    }
  };
  Fault readFault, writeFault, lockFault;
  int reads = 0, writes = 0, locks = 0, unlocks = 0, commits = 0, closes = 0;
};

// Passes calls through to a real handle unless the script fails them.
class ScriptedFile : public File {
 public:
  ScriptedFile(std::unique_ptr<File> inner, std::shared_ptr<FileScript> script)
      : inner_(std::move(inner)), s_(std::move(script)) {}

  int ReadAt(uint32_t position, void* buffer, uint32_t count, uint32_t* done) override {
    ++s_->reads;
    *done = 0;
    if (s_->readFault.Fire()) return s_->readFault.error;
    return inner_->ReadAt(position, buffer, count, done);
  }
  int WriteAt(uint32_t position, const void* buffer, uint32_t count, uint32_t* done) override {
    ++s_->writes;
    *done = 0;
    if (s_->writeFault.Fire()) return s_->writeFault.error;
    return inner_->WriteAt(position, buffer, count, done);
  }
  int Size(uint32_t* size) override { return inner_->Size(size); }
  int LockRegion(bool lock, uint32_t offset, uint32_t length) override {
    ++(lock ? s_->locks : s_->unlocks);
    if (s_->lockFault.Fire()) return s_->lockFault.error;
    return inner_->LockRegion(lock, offset, length);
  }
  int Commit() override {
    ++s_->commits;
    return inner_->Commit();
  }
  int Close() override {
    ++s_->closes;
    return inner_->Close();
  }

 protected:
  std::unique_ptr<File> inner_;
  std::shared_ptr<FileScript> s_;
};

// Puts a ScriptedFile around an open file's handle.
inline std::shared_ptr<FileScript> Script(DosFile& file) {
  auto script = std::make_shared<FileScript>();
  file.handle.Adopt(std::make_unique<ScriptedFile>(file.handle.Release(), script));
  return script;
}

// Runs body; the exit code it ended the door with, or -1 when it returned.
inline int ExitCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return -1;
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvante-bbscore-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fake_ = std::make_unique<FakePlatform>(root_);
    InstallPlatform(fake_.get());
    ResetExitHandlers();
    fake_->SetClock(DosDate{1992, 7, 4}, DosTime{10, 0, 0, 0});
    InitDataModules();
  }

  void TearDown() override {
    ResetExitHandlers();
    InitConfigModule();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  FakePlatform& fake() { return *fake_; }

  // Host path of a file under drive C:.
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

  void WriteHostFile(const std::string& relative, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
    std::ofstream out(Host(relative), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  Bytes ReadHostFile(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  uintmax_t HostFileSize(const std::string& relative) const {
    return std::filesystem::file_size(Host(relative));
  }

  // What the caller was sent, line ends as plain newlines (the caller stream
  // may add a carriage return of its own to place the cursor, and sends the
  // move after the last line only when something follows it).
  std::string Output() {
    fake_->Flush();
    std::string out = fake_->CallerOutput();
    std::erase(out, '\r');
    return out;
  }

  std::string root_;
  std::unique_ptr<FakePlatform> fake_;
};

// Little-endian helpers for building files independently of the readers.
inline void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A record file: header bytes 0-1 = 0xAB 0xCD, then `records` records whose
// bytes are fill(record number, byte index).
inline Bytes RecordFileBytes(uint16_t recordSize, int32_t firstRecordOffset, int32_t freeListHead,
                             int records, uint8_t fill = 0x11) {
  Bytes b(static_cast<size_t>(firstRecordOffset) + static_cast<size_t>(records) * recordSize, 0);
  b[0] = 0xAB;
  b[1] = 0xCD;
  Put16(b, 2, recordSize);
  Put32(b, 4, static_cast<uint32_t>(firstRecordOffset));
  Put32(b, 8, static_cast<uint32_t>(freeListHead));
  for (int n = 1; n <= records; ++n) {
    size_t at = static_cast<size_t>(firstRecordOffset) + static_cast<size_t>(n - 1) * recordSize;
    for (size_t i = 0; i < recordSize; ++i) b[at + i] = static_cast<uint8_t>(fill + n + i);
  }
  return b;
}

// Marks record n of a file built by RecordFileBytes as free, linking to next.
inline void MarkFree(Bytes& b, uint16_t recordSize, int32_t firstRecordOffset, int32_t n,
                     int32_t next) {
  size_t at = static_cast<size_t>(firstRecordOffset) + static_cast<size_t>(n - 1) * recordSize;
  b[at] = 255;
  b[at + 1] = 0;
  Put32(b, at + 2, static_cast<uint32_t>(next));
}

}  // namespace korvante::coretest
