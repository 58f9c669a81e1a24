// BIMODEM.CFG is the transfer program's own settings record. Only the fields
// that depend on this call are rewritten; every other byte goes back exactly
// as read, because the transfer program owns them.
#include "formats/bimodem_config.h"

#include <algorithm>
#include <memory>

#include "bbsdata/block_access.h"
#include "bbsdata/bytes.h"
#include "bbsdata/config.h"
#include "platform/exit.h"
#include "platform/file_handle.h"
#include "platform/platform.h"
#include "platform/sysop_log.h"

namespace korvante {

namespace {

// Byte positions in raw, counted from 0. A text field takes kTextFieldWidth bytes from its offset,
// so the download list path fills 41 to 120 and the upload directory starts right after it at 121.
// Nothing checks these offsets at run time.
constexpr size_t kSpeedOffset = 8;
constexpr size_t kSettingOffset = 12;
constexpr size_t kDownloadListOffset = 41;
constexpr size_t kUploadDirOffset = 121;
constexpr size_t kBimodemLogOffset = 201;
constexpr size_t kSwitchOffset = 363;
constexpr size_t kWaitOffset = 375;
constexpr size_t kRejectListOffset = 394;
constexpr size_t kAbortPathOffset = 474;
constexpr size_t kPasswordOffset = 573;
constexpr size_t kTextFieldWidth = 80;

// Indexed by connectSpeed, so 5 gives 2400. The bound of 9 in PatchBimodemConfig is the last index
// here and must change along with the table.
constexpr int32_t kSpeeds[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

const char kConfigName[] = "BIMODEM.CFG";

// BIMODEM.CFG while it is patched for this call.
BimodemConfig gBimodemConfig;
// Opened by ReadBimodemConfig and left open until WriteBimodemConfig closes it, so both work on
// the same file.
FileHandle gConfigFile;

void BlankTextField(size_t offset) {
  std::fill_n(gBimodemConfig.raw.begin() + offset, kTextFieldWidth, static_cast<uint8_t>(' '));
}

// Overwrites only as many bytes as text has. The field must be blanked first, or the end of a
// longer old path would stay behind the new one. Text beyond 80 characters is cut without notice.
void PutTextField(size_t offset, const std::string& text) {
  size_t n = std::min(text.size(), kTextFieldWidth);
  std::copy_n(text.begin(), n, gBimodemConfig.raw.begin() + offset);
}

// NUL bytes are stripped as well as blanks, so a field still holding zeros reads as an empty
// string.
std::string TextFieldAt(const BimodemConfig& config, size_t offset) {
  std::string text(reinterpret_cast<const char*>(config.raw.data() + offset), kTextFieldWidth);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

[[noreturn]] void ReportFileNameError(const char* text, const std::string& name) {
  const std::string line = text + name;
  NoteEndReason(line);
  ReportLine(line);
  ExitProgram(1);
}

}  // namespace

int16_t BimodemConfig::waitSeconds() const { return GetI16(raw.data(), kWaitOffset); }
std::string BimodemConfig::downloadListPath() const {
  return TextFieldAt(*this, kDownloadListOffset);
}
std::string BimodemConfig::uploadDirectory() const { return TextFieldAt(*this, kUploadDirOffset); }
std::string BimodemConfig::rejectListPath() const { return TextFieldAt(*this, kRejectListOffset); }
std::string BimodemConfig::abortPath() const { return TextFieldAt(*this, kAbortPathOffset); }

BimodemConfig& CurrentBimodemConfig() { return gBimodemConfig; }

// Opening for reading and writing makes a file that can't be written fail here, before anything is
// patched. The report functions don't return, so code after a failed step never runs.
void ReadBimodemConfig() {
  gBimodemConfig.raw.fill(0);
  const std::string path = HomeDirectory() + kConfigName;
  if (int error = gConfigFile.Open(path, OpenMode::kReadWrite); error != dos::kOk) {
    SysopFileFailure("BIMODEM.CFG cannot be opened for reading and writing at", path, error);
    ReportOpenError(kConfigName);
  }
  if (int error = gConfigFile.ReadExactly(0, gBimodemConfig.raw.data(), kBimodemConfigSize);
      error != dos::kOk) {
    SysopFileFailure(error == dos::kShortRead ? "BIMODEM.CFG is shorter than its 739 bytes at"
                                              : "BIMODEM.CFG cannot be read at",
                     path, error);
    // A short file is left as it is; the door ends before any write, and
    // with the read error, so the close's own result adds nothing.
    (void)gConfigFile.Close();
    ReportReadError(kConfigName);
  }
}

// Changes only the copy in memory, so it belongs between ReadBimodemConfig and WriteBimodemConfig.
void PatchBimodemConfig(const FileArea& area) {
  const SystemConfig& config = Config();
  const std::string& home = HomeDirectory();
  for (size_t offset : {kDownloadListOffset, kUploadDirOffset, kBimodemLogOffset, kRejectListOffset,
                        kAbortPathOffset, kPasswordOffset}) {
    BlankTextField(offset);
  }
  PutTextField(kUploadDirOffset, area.filePath);
  PutTextField(kAbortPathOffset, area.filePath + "ABORT");
  PutTextField(kDownloadListOffset, home + "KORVANTE.DIR");
  PutTextField(kRejectListOffset, home + "KORVANTE.REJ");
  PutTextField(kPasswordOffset, home + "KORVANTE.PWD");
  PutTextField(kBimodemLogOffset, home + "BIMODEM.LOG");
  // A higher value has no entry in kSpeeds; the speed read from the file then stays.
  if (config.connectSpeed <= 9) {
    PutI32(gBimodemConfig.raw.data(), kSpeedOffset, kSpeeds[config.connectSpeed]);
  }
  PutU8(gBimodemConfig.raw.data(), kSettingOffset, config.bimodemSetting);
  // The sense is reversed: a non-zero switch is stored as 'N', zero as 'Y'.
  PutU8(gBimodemConfig.raw.data(), kSwitchOffset, config.bimodemSwitch != 0 ? 'N' : 'Y');
}

void WriteBimodemConfig() {
  // Reached without an open file when nothing was read, or on a second call, since the first one
  // closes it.
  if (!gConfigFile.IsOpen()) FatalIoError(dos::kFileNotOpen, kConfigName);
  int error = gConfigFile.WriteExactly(0, gBimodemConfig.raw.data(), kBimodemConfigSize);
  if (error != dos::kOk) {
    (void)gConfigFile.Close();  // the door ends with the write error, not the close's
    FatalIoError(error, kConfigName, "BIMODEM.CFG cannot be written at");
  }
  // A close can still report a failed write, so its result counts too.
  error = gConfigFile.Close();
  if (error != dos::kOk) FatalIoError(error, kConfigName);
}

void ReportOpenError(const std::string& name) { ReportFileNameError("Error opening ", name); }
void ReportCloseError(const std::string& name) { ReportFileNameError("Error closing ", name); }
void ReportReadError(const std::string& name) { ReportFileNameError("Error Reading ", name); }

}  // namespace korvante
