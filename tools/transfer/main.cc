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
//   1    it could not start (no result file given, no BIMODEM.CFG)
//   100  the line was lost
//   103  the caller started nothing within the wait time
//   104  the error count was exceeded
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/dos_namespace.h"
#include "platform/sysop_log.h"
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
constexpr int kExitLineLost = 100;
constexpr int kExitNotStarted = 103;
constexpr int kExitTooManyErrors = 104;

// The caller's trailing protocol bytes after a session: quiet for this long
// means its program has finished.
constexpr int kDrainQuietMs = 400;
constexpr int kDrainMaxMs = 3000;

constexpr ProgramText kTransferText = {
    "korvante-transfer", "korvante-transfer /E0 /T <minutes> /I <result file>",
    "The door's transfer program (run as BIMODEM.COM): ZMODEM downloads and\n"
    "uploads on standard input and output. See korvante-transfer(1).\n"
    "\n"
    "Environment:\n"
    "  VORUR               the BBS home directory (DOS path)\n"
    "  KORVANTE_DRIVE_<L>  host directory of DOS drive L: (C: is / unless set)\n"
    "  KORVANTE_LOG        the sysop's log file (a host path)\n"
    "  SSH_CONNECTION      set by sshd: standard error is the caller's, so the\n"
    "                      failure lines go to the system log instead\n"
    "  KORVANTE_PROGRESS_FD  the descriptor the door reads the transfer's progress on\n"};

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

  int Run() {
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

 private:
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
      if (a == Answer::kLost) return kExitLineLost;
      if (a == Answer::kIdle) return kExitNotStarted;
      if (a == Answer::kStopped) return kExitNormal;
      if (a == Answer::kTimeUp) {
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
    SessionEnd end = RunSession(MachineOf(sender), line_, false);
    batch.RecordUnsent();
    downloadStarted_ = sender.Started();
    switch (end) {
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
    SessionEnd end = RunSession(MachineOf(receiver), line_, true);
    switch (end) {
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
    for (const std::string& refusal : batch.refusals()) Say(line_, refusal + "\n");
    if (end != SessionEnd::kEnter) {
      Say(line_, "\n" + std::to_string(batch.completed()) +
                     (batch.completed() == 1 ? " file" : " files") + " received.\n");
    }
    return kExitNormal;
  }

  CallerLine& line_;
  const TransferSetup& setup_;
  ResultFile& results_;
  const uint64_t deadlineMs_;
  bool downloadStarted_ = false;
};

int Main(int argc, char** argv) {
  // Its arguments are the door's DOS command tail; no option of its own.
  ParsedArguments commandLine;
  if (int code = ParseArguments(argc, argv, kTransferText, {}, &commandLine); code >= 0)
    return code;
  const std::vector<std::string>& args = commandLine.operands;
  CommandTail tail;
  std::string error;
  if (!ParseCommandTail(args, &tail, &error)) {
    std::fprintf(stderr, "korvante-transfer: %s\nusage: %s\n", error.c_str(), kTransferText.usage);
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
