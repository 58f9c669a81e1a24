// Files that fail on command: a wrapper around a real handle that returns a
// DOS error from the calls a script names, counts every call that reached it
// and runs the script's hooks, and a fake platform that puts the wrapper
// around the files it opens (by name, or all of them), so a test can fail,
// count or stop the files the code under test opens itself.
#pragma once

#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/fake_platform.h"
#include "platform/file_handle.h"
#include "platform/platform.h"

namespace korvante::test {

// What a FaultFile is told to fail and how often each call reached it.
// Shared with the test, so it outlives the handle (closing frees the handle).
struct FileScript {
  // Error returned by `times` calls of that kind (-1: every call), once
  // `after` calls of that kind have passed.
  struct Fault {
    int error = 0;
    int times = 0;
    int after = 0;
    bool Fire() {
      if (error == 0 || times == 0) return false;
      if (after > 0) {
        --after;
        return false;
      }
      if (times > 0) --times;
      return true;
    }
  };
  Fault openFault, readFault, writeFault, sizeFault, lockFault, closeFault;
  // A write that succeeds but takes only this many bytes (-1: all of them).
  int shortWrite = -1;
  int opens = 0, reads = 0, writes = 0, locks = 0, unlocks = 0, commits = 0, closes = 0;
  // Runs at every write once it is counted, before it reaches the file: a
  // test may throw from it to stop the code there, as a kill would.
  std::function<void()> beforeWrite;
  // Runs once, after the next size query has been answered, then is cleared:
  // another node acting at that moment.
  std::function<void()> afterSize;
};

// Passes calls through to a real handle unless the script fails them.
class FaultFile : public File {
 public:
  FaultFile(std::unique_ptr<File> inner, std::shared_ptr<FileScript> script)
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
    if (s_->beforeWrite) s_->beforeWrite();
    if (s_->writeFault.Fire()) return s_->writeFault.error;
    if (s_->shortWrite >= 0 && static_cast<uint32_t>(s_->shortWrite) < count) {
      count = static_cast<uint32_t>(s_->shortWrite);
    }
    return inner_->WriteAt(position, buffer, count, done);
  }
  int Size(uint32_t* size) override {
    if (s_->sizeFault.Fire()) return s_->sizeFault.error;
    int error = inner_->Size(size);
    if (s_->afterSize) std::exchange(s_->afterSize, nullptr)();
    return error;
  }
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
    int error = inner_->Close();
    return s_->closeFault.Fire() ? s_->closeFault.error : error;
  }

 private:
  std::unique_ptr<File> inner_;
  std::shared_ptr<FileScript> s_;
};

// Puts a FaultFile around an open handle; the script to steer it.
inline std::shared_ptr<FileScript> Script(FileHandle& handle) {
  auto script = std::make_shared<FileScript>();
  handle.Adopt(std::make_unique<FaultFile>(handle.Release(), script));
  return script;
}

// A fake platform whose opens of a scripted file name (the last component of the
// DOS path, any case), or of every file once ScriptEveryFile is called, go
// through a FaultFile; every other call is the fake's.
class FaultPlatform : public FakePlatform {
 public:
  using FakePlatform::FakePlatform;

  // The script for every open of `fileName` from now on.
  std::shared_ptr<FileScript> Script(const std::string& fileName) {
    auto& script = scripts_[Folded(fileName)];
    if (!script) script = std::make_shared<FileScript>();
    return script;
  }
  // The one script for every open from now on of a file no name's script
  // covers: to count or stop all of the code's file calls.
  std::shared_ptr<FileScript> ScriptEveryFile() {
    if (!everyFile_) everyFile_ = std::make_shared<FileScript>();
    return everyFile_;
  }

  int Open(const std::string& dosPath, OpenMode mode, std::unique_ptr<File>* out) override {
    auto found = scripts_.find(Folded(NamePart(dosPath)));
    const std::shared_ptr<FileScript>& scripted =
        found == scripts_.end() ? everyFile_ : found->second;
    if (!scripted) return FakePlatform::Open(dosPath, mode, out);
    ++scripted->opens;
    if (scripted->openFault.Fire()) return scripted->openFault.error;
    int error = FakePlatform::Open(dosPath, mode, out);
    if (error == dos::kOk) *out = std::make_unique<FaultFile>(std::move(*out), scripted);
    return error;
  }

 private:
  static std::string NamePart(const std::string& dosPath) {
    size_t cut = dosPath.find_last_of("\\:");
    return cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
  }
  static std::string Folded(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }
  std::map<std::string, std::shared_ptr<FileScript>> scripts_;
  std::shared_ptr<FileScript> everyFile_;
};

}  // namespace korvante::test
