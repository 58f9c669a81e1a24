// A node on the fake platform for the tests of the shared-file layer: a
// scratch directory as drive C:, the modules at their start state, and the
// kit's failing files (tests/support/fault_file.h): a FaultPlatform that
// scripts the files the code opens, and a FaultFile on the files the tests open.
#pragma once

#include <gtest/gtest.h>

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
#include "bbsdata/modules.h"
#include "bbsdata/record_file.h"
#include "bbsdata/resident.h"
#include "bbsdata/user_file.h"
#include "platform/exit.h"
#include "platform/fake_platform.h"
#include "platform/multitasker.h"
#include "platform/platform.h"
#include "tests/support/test_kit.h"

namespace korvante::coretest {

using Bytes = std::vector<uint8_t>;

using test::ExitCodeOf;
using test::FaultFile;
using test::FileScript;

// Puts a FaultFile around an open file's handle.
inline std::shared_ptr<FileScript> Script(DosFile& file) { return test::Script(file.handle); }

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartNode();
    fake_->SetClock(DosDate{1992, 7, 4}, DosTime{10, 0, 0, 0});
  }

  // The fake platform over the scratch directory and the modules at their
  // start state, the clock left as the fake starts it.
  void StartNode() {
    root_ = dir_.path();
    ASSERT_FALSE(root_.empty());
    fake_ = std::make_unique<test::FaultPlatform>(root_);
    InstallPlatform(fake_.get());
    ResetExitHandlers();
    InitDataModules();
  }

  void TearDown() override {
    ResetExitHandlers();
    InitConfigModule();
  }

  test::FaultPlatform& fake() { return *fake_; }

  // Host path of a file under drive C:.
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

  void WriteHostFile(const std::string& relative, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
    std::ofstream out(Host(relative), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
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

  test::TempDir dir_{"korvante-bbscore"};
  std::string root_;
  std::unique_ptr<test::FaultPlatform> fake_;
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
