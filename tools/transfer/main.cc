// korvante-transfer: the door's transfer program, run as BIMODEM.COM.
//
//   korvante-transfer /E0 /T <minutes> /I <result file>
//
// It reads what the door wrote for this call (BIMODEM.CFG, the download and
// reject lists), lets the caller choose downloads at a prompt, sends them
// and receives uploads with ZMODEM on its standard input and output (the
// caller's line), writes one result record per file and ends with the exit
// status the door understands:
//   0    a normal end (also at the time limit, and when the caller cancels)
//   1    it could not start (no result file given, no BIMODEM.CFG), or a
//        download file could not be read
// Each run writes one line to the sysop's log: how it ended, the files and
// bytes each way, the errors and retries, the average rate.
//   100  the line was lost
//   103  the caller started nothing within the wait time
//   104  the error count was exceeded
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_namespace.h"
#include "platform/sysop_log.h"
#include "platform/version.h"
#include "tools/transfer/downloads.h"
#include "tools/transfer/line.h"
#include "tools/transfer/prompt.h"
#include "tools/transfer/results.h"
#include "tools/transfer/session_run.h"
#include "tools/transfer/setup.h"
#include "tools/transfer/uploads.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

namespace korvante::transfer_program {

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitCannotStart = 1;
// The door reports any other non-zero end as an unknown error.
constexpr int kExitFileError = 1;
constexpr int kExitLineLost = 100;
constexpr int kExitNotStarted = 103;
constexpr int kExitTooManyErrors = 104;

// The caller's trailing protocol bytes after a session: quiet for this long
// means its program has finished.
constexpr int kDrainQuietMs = 400;
constexpr int kDrainMaxMs = 3000;

const char kUsage[] =
    "usage: korvante-transfer /E0 /T <minutes> /I <result file>\n"
    "The door's transfer program (run as BIMODEM.COM): ZMODEM downloads and\n"
    "uploads on standard input and output. See korvante-transfer(1).\n";
// What --help adds.
const char kEnvironment[] =
    "\n"
    "Environment:\n"
    "  VORUR               the BBS home directory (DOS path)\n"
    "  KORVANTE_DRIVE_<L>  host directory of DOS drive L: (C: is / unless set)\n"
    "  KORVANTE_LOG        the sysop's log file (a host path)\n";

std::string SizeText(uint64_t size) {
  return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

class Transfer {
 public:
  Transfer(CallerLine& line, const TransferSetup& setup, ResultFile& results)
      : line_(line),
        setup_(setup),
        results_(results),
        deadlineMs_(NowMs() + static_cast<uint64_t>(setup.minutes) * 60000) {}

  // Runs the transfer and writes its line to the sysop's log.
  int Run() {
    const int code = Exchange();
    LogSession(code);
    return code;
  }

 private:
  int Exchange() {
    Say(line_, "\nKorvante ZMODEM transfer: " + std::to_string(setup_.minutes) +
                   (setup_.minutes == 1 ? " minute" : " minutes") + " left.\n");
    if (setup_.minutes <= 0) {
      Say(line_, "No time is left for a transfer.\n");
      return kExitNormal;
    }
    std::vector<OfferedFile> chosen;
    if (int end = ChooseDownloads(&chosen); end >= 0) return end;
    if (!chosen.empty()) {
      if (int end = SendDownloads(std::move(chosen)); end >= 0) return end;
    }
    return ReceiveUploads();
  }

  // The session's line for the sysop.
  void LogSession(int code) const {
    const uint64_t bytes = sentBytes_ + receivedBytes_;
    const uint64_t rate = sessionMs_ == 0 ? 0 : bytes * 1000 / sessionMs_;
    SysopSessionLine("korvante-transfer: " + how_ + ", exit " + std::to_string(code) + "; sent " +
                     std::to_string(sentFiles_) + (sentFiles_ == 1 ? " file, " : " files, ") +
                     SizeText(sentBytes_) + "; received " + std::to_string(receivedFiles_) +
                     (receivedFiles_ == 1 ? " file, " : " files, ") + SizeText(receivedBytes_) +
                     "; " + std::to_string(errors_) + " errors, " + std::to_string(retries_) +
                     " retries; " + std::to_string(rate) + " bytes/s");
  }

  // Runs one ZMODEM session, and keeps its figures for the log.
  SessionEnd RunOne(zmodem::Session& session, bool enterEnds) {
    const uint64_t start = NowMs();
    const SessionEnd end = RunSession(session, line_, enterEnds);
    sessionMs_ += NowMs() - start;
    errors_ += session.stats().errors;
    retries_ += session.stats().retries;
    how_ = SessionEndName(end);
    return end;
  }

  zmodem::Options SessionOptions() const {
    zmodem::Options o;
    o.waitMs = static_cast<uint64_t>(setup_.waitSeconds) * 1000;
    uint64_t now = NowMs();
    o.timeLimitMs = deadlineMs_ > now ? deadlineMs_ - now : 1;
    return o;
  }

  // -1 to go on, else the exit status.
  int ChooseDownloads(std::vector<OfferedFile>* chosen) {
    if (setup_.offered.empty()) {
      Say(line_, "No files are offered to you for download: only uploads are possible.\n");
      return -1;
    }
    const uint64_t idleMs = static_cast<uint64_t>(setup_.waitSeconds) * 1000;
    for (;;) {
      std::string name;
      Answer a =
          ReadAnswer(line_, "File to download (Enter when done): ", idleMs, deadlineMs_, &name);
      if (a == Answer::kLost) return Ended("line lost at the prompt", kExitLineLost);
      if (a == Answer::kIdle) return Ended("no answer at the prompt", kExitNotStarted);
      if (a == Answer::kStopped) return Ended("stopped at the prompt", kExitNormal);
      if (a == Answer::kTimeUp) {
        how_ = "time limit at the prompt";
        Say(line_, "\nYour time is up.\n");
        return kExitNormal;
      }
      while (!name.empty() && name.back() == ' ') name.pop_back();
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      if (name.empty()) return -1;
      if (HasDirectory(name)) {
        Say(line_, "Give the file's name only, without a drive or directory.\n");
        continue;
      }
      std::vector<OfferedFile> found = MatchOffered(setup_.offered, name);
      if (found.empty()) {
        Say(line_, "No file matches " + name + ".\n");
        continue;
      }
      for (const OfferedFile& f : found) {
        bool already = false;
        for (const OfferedFile& c : *chosen) already = already || c.hostPath == f.hostPath;
        if (already) continue;
        Say(line_, "  " + f.dosPath + "  " + SizeText(f.size) + "\n");
        chosen->push_back(f);
      }
    }
  }

  int SendDownloads(std::vector<OfferedFile> chosen) {
    Say(line_, "Start your ZMODEM download now.\n");
    DownloadBatch batch(std::move(chosen), results_);
    zmodem::Sender sender(batch, SessionOptions());
    const SessionEnd end = RunOne(sender, false);
    batch.RecordUnsent();
    downloadStarted_ = sender.Started();
    sentFiles_ = batch.completed();
    sentBytes_ = batch.sentBytes();
    switch (end) {
      case SessionEnd::kFileError:
        SysopFailure("korvante-transfer cannot read a download", batch.unreadablePath(),
                     batch.unreadableError());
        line_.Drain(kDrainQuietMs, kDrainMaxMs);
        Say(line_, "\nA file could not be read: the download stopped. " +
                       std::to_string(batch.completed()) +
                       (batch.completed() == 1 ? " file" : " files") + " sent.\n");
        return kExitFileError;
      case SessionEnd::kLineLost: return kExitLineLost;
      case SessionEnd::kNotStarted: return kExitNotStarted;
      case SessionEnd::kTooManyErrors: return kExitTooManyErrors;
      case SessionEnd::kTimeLimit: Say(line_, "\nYour time is up.\n"); return kExitNormal;
      case SessionEnd::kStopped: return kExitNormal;
      case SessionEnd::kDone:
      case SessionEnd::kCancelled:
      case SessionEnd::kEnter: break;
    }
    line_.Drain(kDrainQuietMs, kDrainMaxMs);
    Say(line_, "\n" + std::to_string(batch.completed()) +
                   (batch.completed() == 1 ? " file" : " files") + " sent.\n");
    return -1;
  }

  int ReceiveUploads() {
    UploadBatch batch(setup_, results_);
    std::string why;
    if (!batch.Prepare(&why)) {
      Say(line_, "Uploads are not possible in this transfer.\n");
      return kExitNormal;
    }
    Say(line_, "Start your ZMODEM upload now, or press Enter to finish.\n");
    zmodem::Receiver receiver(batch, SessionOptions());
    const SessionEnd end = RunOne(receiver, true);
    receivedFiles_ = batch.completed();
    receivedBytes_ = batch.receivedBytes();
    switch (end) {
      case SessionEnd::kFileError:  // a receiver reads no file
      case SessionEnd::kLineLost: return kExitLineLost;
      case SessionEnd::kTooManyErrors: return kExitTooManyErrors;
      // Only a caller who started nothing at all waited in vain.
      case SessionEnd::kNotStarted: return downloadStarted_ ? kExitNormal : kExitNotStarted;
      case SessionEnd::kTimeLimit: Say(line_, "\nYour time is up.\n"); return kExitNormal;
      case SessionEnd::kStopped: return kExitNormal;
      case SessionEnd::kEnter:
      case SessionEnd::kDone:
      case SessionEnd::kCancelled: break;
    }
    // Also after an Enter: the LF of a CR LF must not answer the door's
    // next prompt.
    line_.Drain(kDrainQuietMs, kDrainMaxMs);
    if (end != SessionEnd::kEnter) {
      Say(line_, "\n" + std::to_string(batch.completed()) +
                     (batch.completed() == 1 ? " file" : " files") + " received.\n");
    }
    return kExitNormal;
  }

  CallerLine& line_;
  const TransferSetup& setup_;
  ResultFile& results_;
  int Ended(const char* how, int code) {
    how_ = how;
    return code;
  }

  const uint64_t deadlineMs_;
  bool downloadStarted_ = false;
  // For the sysop's log line.
  std::string how_ = "nothing transferred";
  int sentFiles_ = 0, receivedFiles_ = 0;
  uint64_t sentBytes_ = 0, receivedBytes_ = 0;
  uint64_t errors_ = 0, retries_ = 0, sessionMs_ = 0;
};

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    std::fputs(kEnvironment, stdout);
    return kExitNormal;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("korvante-transfer %s\n", KORVANTE_VERSION);
    return kExitNormal;
  }
  CommandTail tail;
  std::string error;
  if (!ParseCommandTail(args, &tail, &error)) {
    std::fprintf(stderr, "korvante-transfer: %s\n%s", error.c_str(), kUsage);
    return kExitCannotStart;
  }
  DosNamespace names;
  names.MapFromEnvironment();
  TransferSetup setup;
  if (!LoadTransferSetup(names, tail, &setup, &error)) {
    std::fprintf(stderr, "korvante-transfer: %s\n", error.c_str());
    SysopLog("korvante-transfer: " + error);
    return kExitCannotStart;
  }
  ResultFile results;
  if (!results.Create(setup.resultHostPath)) {
    const int why = errno;
    std::fprintf(stderr, "korvante-transfer: cannot write the result file %s: %s\n",
                 setup.resultHostPath.c_str(), std::strerror(why));
    SysopFailure("korvante-transfer cannot write the result file", setup.resultHostPath, why);
    return kExitCannotStart;
  }
  InstallSignalHandlers();
  CallerLine line(STDIN_FILENO, STDOUT_FILENO);
  Transfer transfer(line, setup, results);
  int code = transfer.Run();
  line.Restore();
  return code;
}

}  // namespace

}  // namespace korvante::transfer_program

int main(int argc, char** argv) { return korvante::transfer_program::Main(argc, argv); }
