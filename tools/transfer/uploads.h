// Uploads: the caller's file names vetted and made DOS 8.3 names, the data
// received into a private staging directory on the upload directory's file
// system, and each complete file linked into place without ever replacing
// one. An interrupted upload is kept in the abort path, apart for each
// caller, and taken up again when the same caller sends the same file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/transfer/results.h"
#include "tools/transfer/setup.h"
#include "zmodem/receiver.h"

namespace korvante::transfer_program {

// Partial uploads older than this are removed from the abort path.
inline constexpr int64_t kPartialKeepSeconds = 7 * 24 * 3600;

class UploadBatch : public zmodem::FileSink {
 public:
  UploadBatch(const TransferSetup& setup, ResultFile& results);
  ~UploadBatch() override;  // the staging directory goes, whatever happened
  UploadBatch(const UploadBatch&) = delete;
  UploadBatch& operator=(const UploadBatch&) = delete;

  // Makes the staging directory and clears week-old partials; false (and
  // *error) when uploads cannot be taken.
  bool Prepare(std::string* error);

  zmodem::FileAnswer OfferFile(const zmodem::FileInfo& info) override;
  bool Write(uint64_t offset, std::span<const uint8_t> data) override;
  void FileDone(const zmodem::FileReport& report) override;

  int completed() const { return completed_; }
  // The bytes of the files stored complete.
  uint64_t receivedBytes() const { return receivedBytes_; }

 private:
  struct Current {
    std::string storedName;
    std::string stagedPath;
    std::string partialPath;  // where an interruption keeps it; empty: not kept
    uint64_t announcedSize = 0;
    bool sizeKnown = false;
    int fd = -1;
    bool writeFailed = false;
    std::vector<uint8_t> pending;  // data not yet written, from pendingOffset on
    uint64_t pendingOffset = 0;
  };
  // Writes the pending data; false (and writeFailed) when the file failed.
  bool Flush();
  std::string CallerAbortDirectory() const;
  std::string PartialPathFor(const std::string& storedName, const zmodem::FileInfo& info) const;
  void RemovePartialsOlderThanAWeek();
  // Staging directories of runs killed outright (SIGKILL leaves no way to
  // clean up), once they are a day old.
  void RemoveStaleStaging();
  bool NameTaken(const std::string& storedName) const;
  void Refuse(char status, const std::string& name, uint64_t size);
  void Finish(char status, uint64_t size);

  const TransferSetup& setup_;
  ResultFile& results_;
  std::string staging_;
  std::optional<Current> current_;
  int completed_ = 0;
  uint64_t receivedBytes_ = 0;
};

}  // namespace korvante::transfer_program
