// KORVANTE.LOG, one 256-byte record per file the transfer program handled,
// and the pass that logs and credits the completed ones.
#include "transfer/result_log.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "bbsdata/block_access.h"
#include "bbsdata/bytes.h"
#include "bbsdata/config.h"
#include "bbsdata/user_file.h"
#include "platform/file_handle.h"
#include "platform/platform.h"
#include "platform/sysop_log.h"
#include "platform/text.h"
#include "terminal/console.h"
#include "transfer/bimodem_config.h"
#include "transfer/run_state.h"

namespace korvante {

namespace {

constexpr size_t kNameOffset = 9;
constexpr size_t kNameWidth = 79;
constexpr size_t kStatusOffset = 88;
constexpr size_t kDescriptionOffset = 89;
constexpr size_t kDescriptionWidth = 80;
constexpr size_t kSizeOffset = 245;

const char kResultsName[] = "KORVANTE.LOG";

FileHandle gResults;

// Always two digits, so the log keeps its columns even for a date or time
// from the remote side that no clock can show.
std::string TwoDigits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

// Kilobytes of a byte sum: anything between 1 and 1023 bytes counts as one.
int32_t Kilobytes(int64_t bytes) {
  if (bytes > 0 && bytes < 1024) bytes = 1024;
  return static_cast<int32_t>(std::min<int64_t>(bytes / 1024, INT32_MAX));
}

// Said once per transfer, where the sysop looks when there is a sysop's log
// and otherwise on the caller's screen: the crediting goes on either way.
void ReportBbsLogFailure(const std::string& path, const char* what, int error) {
  SysopFileFailure(std::string("BBS log ") + what + " (lines of this transfer left out) at", path,
                   error);
  if (SysopLogConfigured()) return;
  SetTextColor(Config().alertColor);
  WriteLine("Error writing BBS log...");
}

// The BBS log, opened for appending (created when missing). Each line goes
// to the file's true end in one write, so lines of nodes logging at the same
// moment never land on one another. A log that cannot be opened or written
// never stops the crediting: the failure is reported once and the lines are
// left out.
class BbsLog {
 public:
  explicit BbsLog(const std::string& path) : path_(path) {
    int error = file_.Open(path, OpenMode::kAppend);
    if (error != dos::kOk) Fail("cannot open", error);
  }
  void AppendLine(const std::string& text) {
    if (!file_.IsOpen()) return;
    std::string line = text + "\r\n";
    int error = file_.AppendExactly(line.data(), static_cast<uint32_t>(line.size()));
    if (error != dos::kOk) {
      (void)file_.Close();
      Fail("cannot write", error);
    }
  }
  void Close() {
    if (!file_.IsOpen()) return;
    int error = file_.Close();
    if (error != dos::kOk) Fail("cannot close", error);
  }

 private:
  void Fail(const char* what, int error) {
    if (reported_) return;
    reported_ = true;
    ReportBbsLogFailure(path_, what, error);
  }
  std::string path_;
  FileHandle file_;
  bool reported_ = false;
};

}  // namespace

uint8_t TransferResult::day() const { return raw[0]; }
uint8_t TransferResult::month() const { return raw[1]; }
uint16_t TransferResult::year() const { return GetU16(raw.data(), 2); }
uint8_t TransferResult::seconds() const { return raw[5]; }
uint8_t TransferResult::minutes() const { return raw[6]; }
uint8_t TransferResult::hour() const { return raw[7]; }
char TransferResult::direction() const { return static_cast<char>(raw[8]); }
std::string TransferResult::nameField() const {
  return std::string(reinterpret_cast<const char*>(raw.data() + kNameOffset), kNameWidth);
}
char TransferResult::status() const { return static_cast<char>(raw[kStatusOffset]); }
std::string TransferResult::descriptionField() const {
  return std::string(reinterpret_cast<const char*>(raw.data() + kDescriptionOffset),
                     kDescriptionWidth);
}
int32_t TransferResult::size() const { return GetI32(raw.data(), kSizeOffset); }

std::string ShortFileName(const TransferResult& result) {
  std::string field = WithoutControlChars(result.nameField());
  // A forward slash ends a directory too: the short name never carries one,
  // whichever separator the remote side used.
  size_t cut = field.find_last_of("\\:/");
  std::string rest = cut == std::string::npos ? field : field.substr(cut + 1);
  size_t dot = rest.find('.');
  std::string base = rest.substr(0, std::min<size_t>(dot, rest.size())).substr(0, 8);
  std::string extension = dot == std::string::npos ? std::string() : rest.substr(dot, 4);
  return UpperCase(TrimBlanks(base + extension));
}

std::string TransferLogLine(const TransferResult& result, const std::string& userName) {
  std::string line = TwoDigits(result.year() % 100) + TwoDigits(result.month()) +
                     TwoDigits(result.day()) + " " + TwoDigits(result.hour()) +
                     TwoDigits(result.minutes()) + " ";
  if (result.direction() == 'S') line += "D/L ";
  if (result.direction() == 'R') line += "U/L ";
  return line + PadRight(ShortFileName(result), 13) + userName;
}

std::string TransferResultsPath() { return HomeDirectory() + kResultsName; }

bool OpenTransferResults() {
  if (gResults.Open(TransferResultsPath(), OpenMode::kReadWrite) != dos::kOk) return false;
  uint32_t size = 0;
  if (gResults.Size(&size) != dos::kOk || size < kTransferResultSize) {
    (void)gResults.Close();
    return false;
  }
  return true;
}

bool ReadTransferResult(uint32_t n, TransferResult& result) {
  if (!gResults.IsOpen()) return false;
  uint32_t size = 0;
  int error = gResults.Size(&size);
  if (error != dos::kOk) FatalIoError(error, kResultsName);
  // A trailing partial record is not a result.
  if (n >= size / kTransferResultSize) return false;
  error = gResults.ReadExactly(n * kTransferResultSize, result.raw.data(), kTransferResultSize);
  if (error != dos::kOk) FatalIoError(error, kResultsName);
  return true;
}

void LogAndCreditTransfers(UserRecord& user) {
  const SystemConfig& config = Config();
  // With no log file named, stdout is the caller's connection: the lines are
  // left out rather than shown to the caller.
  std::unique_ptr<BbsLog> log;
  if (!config.logFileName.empty()) log = std::make_unique<BbsLog>(config.logFileName);

  int64_t downloadBytes = 0;
  int64_t uploadBytes = 0;
  UserCredits credits;
  TransferResult result;
  for (uint32_t n = 0; ReadTransferResult(n, result); ++n) {
    if (result.status() != ' ') continue;
    // A negative size from the remote side never takes credit away.
    int64_t size = std::max<int32_t>(result.size(), 0);
    if (result.direction() == 'S') {
      ++credits.downloadCount;
      downloadBytes += size;
    } else if (result.direction() == 'R') {
      ++credits.uploadCount;
      uploadBytes += size;
    }
    if (log) log->AppendLine(TransferLogLine(result, user.userName()));
  }
  if (log) log->Close();

  credits.downloadKilobytes = Kilobytes(downloadBytes);
  credits.uploadKilobytes = Kilobytes(uploadBytes);
  RunState& run = CurrentRun();
  run.downloadedK = SaturatingAdd(run.downloadedK, credits.downloadKilobytes);
  run.uploadedK = SaturatingAdd(run.uploadedK, credits.uploadKilobytes);
  // Added to the record as stored now, so another node's change to it in the
  // meantime is kept; the caller's copy is refreshed from it.
  CreditUser(user, config.currentUserNumber, credits);
}

void CloseTransferResults() {
  if (!gResults.IsOpen()) return;
  if (gResults.Close() != dos::kOk) ReportCloseError(kResultsName);
}

}  // namespace korvante
