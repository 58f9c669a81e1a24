// The door on a Linux host: files through the DOS drive map, the caller on
// standard input and output (or, in local mode, the sysop's terminal), the
// local clock, child programs by fork and exec. No resident BBS and no
// multitasker exist here, so those calls answer "none".
#pragma once

#include "platform/layer.h"

#include <termios.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/caller_stream.h"
#include "platform/child_process.h"
#include "platform/dos_namespace.h"
#include "platform/key_decoder.h"
#include "platform/local_screen.h"
#include "platform/node_publisher.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/telnet.h"

namespace korvante {

class HostPlatform : public Platform {
 public:
  HostPlatform(int argc, char** argv);
  ~HostPlatform() override;
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  int Open(const std::string& dosPath, OpenMode mode, std::unique_ptr<File>* out) override;
  int FindFile(const std::string& dosPath, uint32_t* size) override;
  int Remove(const std::string& dosPath) override;
  std::string HostPath(const std::string& dosPath) override;
  std::unique_ptr<File> InheritedFile(const std::string& variable,
                                      const std::string& dosPath) override;
  std::string DosPathOfHost(const std::string& hostPath) override;
  int CurrentDrive() override;
  std::string CurrentDirectory() override;
  std::string ProgramPath() override;
  std::optional<std::string> GetEnv(const std::string& name) override;
  std::string Argument(int n) override;
  DosVersion Version() override;
  DosTime TimeOfDay() override;
  DosDate Date() override;
  void SetDate(const DosDate& date) override;
  TimerReading ReadTimer() override;
  uint8_t TickByte() override;
  void Idle(int ticks) override;
  uint8_t DoubleDosQuery() override;
  uint8_t DesqviewQuery() override;
  void DoubleDosCall(uint8_t ah, uint8_t al) override;
  void DesqviewPause() override;
  uint32_t GetVector(uint8_t number) override;
  void SetVector(uint8_t number, uint32_t farPointer) override;
  uint8_t* ResidentBlock(size_t* length) override;
  bool KeyAvailable() override;
  KeyPress ReadKey() override;
  bool CarrierLost() override;
  Screen& screen() override;
  void Flush() override;
  std::string FindProgram(const std::string& name) override;
  ExecResult Execute(const std::string& programPath, const std::vector<std::string>& args) override;
  void SetCallerAnsi(bool ansi) override;
  bool CallerUtf8() override { return callerUtf8_; }
  void BeginEcho() override;
  void EndEcho() override;
  void CallerScreenReset() override;
  void ReleaseCallerScreen() override;
  void SendToCallerProgram(std::string_view bytes) override;
  void AbandonCallerOutput() override;
  void PublishNode(const std::string& homeDirectory) override;
  [[noreturn]] void Exit(int code) override;

 private:
  void WriteOut(std::string_view bytes);
  void WriteRaw(std::string_view bytes);
  void ReadInput();
  void CheckCarrier();
  void LoseCarrier();
  void TakeTerminal();
  void GiveTerminalBack();
  void ReleaseScreens();
  void ResolveEscape();

  std::vector<std::string> args_;
  DosNamespace names_;
  std::string programPath_;
  std::array<uint32_t, 256> vectors_{};
  Screen screen_;
  CallerStream caller_;
  std::unique_ptr<LocalScreen> local_;
  KeyDecoder keys_;
  std::unique_ptr<NodePublisher> publisher_;  // the watch socket, once the node is ours
  ScreenChanges screenChanges_;               // observes the screen while publishing
  std::unique_ptr<TelnetProtocol> telnet_;    // set when the connection speaks telnet
  int inFd_ = 0;
  int outFd_ = 1;
  int ttyFd_ = -1;  // the controlling terminal opened for local mode
  bool haveSavedTerminal_ = false;
  struct termios savedTerminal_ {};
  bool callerUtf8_ = false;  // KORVANTE_CHARSET=utf8
  bool inputClosed_ = false;
  bool carrierLost_ = false;
  bool outputAbandoned_ = false;  // the caller took nothing until a limit ended the session
  int64_t escapeDeadlineMs_ = 0;  // when a pending ESC becomes the Escape key
  // When KeyAvailable last found the line empty; see KeyAvailable.
  bool emptyInputSeen_ = false;
  int64_t emptyInputSeenNs_ = 0;
};

}  // namespace korvante
