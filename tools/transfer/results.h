// The result file named after /I: one 256-byte record per file offered,
// sent or received, each written whole as soon as the file's end is known,
// so a program that is stopped later still leaves the records so far.
#pragma once

#include <cstdint>
#include <string>

namespace korvante::transfer_program {

class ResultFile {
 public:
  ResultFile() = default;
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  // Creates the file anew (records of an earlier run never stay in it).
  bool Create(const std::string& hostPath);
  // direction 'S' (sent to the caller) or 'R' (received); status ' ', 'A'
  // or 'D'; name the file's DOS path. The time is now. False when the
  // record could not be written whole.
  bool Add(char direction, char status, const std::string& name, uint64_t size);
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = true;
};

}  // namespace korvante::transfer_program
