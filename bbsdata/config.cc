// CONFIG.SL2 (this node's settings and the call in progress) and NODES.SL2.
#include "bbsdata/config.h"

#include <algorithm>
#include <vector>

#include "bbsdata/block_access.h"
#include "bbsdata/bytes.h"
#include "bbsdata/node_lock.h"
#include "bbsdata/record_file.h"
#include "platform/dos_path.h"
#include "platform/exit.h"
#include "platform/host_failure.h"
#include "platform/multitasker.h"
#include "platform/sysop_log.h"

namespace korvante {
namespace {

constexpr int16_t kMinConfigVersion = 200;
constexpr int kShortRead = dos::kShortRead;

struct ConfigModule {
  SystemConfig config;
  std::array<uint8_t, kNodeRecordSize> nodeRecord{};
  int16_t currentNode = 0;
  int16_t nodeCount = 0;
  std::string homeDirectory;
  DosFile configFile;
  DosFile nodesFile;
  bool configOpen = false;
  bool nodesOpen = false;
  int nodesError = 0;       // why NODES.SL2 did not open after CONFIG.SL2 loaded
  bool configRead = false;  // CONFIG.SL2 was found, opened and read
};

ConfigModule gConfigModule;

[[noreturn]] void VersionMismatch(const std::string& path, const std::string& why) {
  SysopLog("CONFIG.SL2 of another layout at " + CurrentPlatform().HostPath(path) + ": " + why +
           " (run the BBS's CONFIG program)");
  ReportLine("Version mismatch -- Please run CONFIG program");
  CloseBbsFiles();
  ExitProgram(1);
}

// Opens `path` as NODES.SL2; the DOS error (0 when it opened), and *why the
// host's reason when it did not.
int OpenNodes(const std::string& path, std::string* why) {
  ConfigModule& m = gConfigModule;
  m.nodesFile.path = path;
  int error = OpenDosFile(m.nodesFile);
  // The first place tried (the data directory) names the failure.
  if (m.nodesError == 0) m.nodesError = error;
  if (error != dos::kOk) *why = HostFailureText(path, error);
  return error;
}

bool LoadConfig() {
  ConfigModule& m = gConfigModule;
  NormalizeDirectory(m.homeDirectory);
  const std::string path = m.homeDirectory + "CONFIG.SL2";
  uint32_t size = 0;
  if (int error = CurrentPlatform().FindFile(path, &size); error != dos::kOk) {
    // A directory the door may not search hides the file: that is a
    // permission to fix, not a wrong VORUR.
    SysopFileFailure(error == dos::kAccessDenied
                         ? "CONFIG.SL2 cannot be opened for reading and writing at"
                         : "CONFIG.SL2 not found at",
                     path, error);
    return false;
  }
  if (size != kSystemConfigSize) {
    VersionMismatch(
        path, std::to_string(size) + " bytes instead of " + std::to_string(kSystemConfigSize));
  }

  m.configFile.path = path;
  if (int error = OpenDosFile(m.configFile); error != dos::kOk) {
    SysopFileFailure("CONFIG.SL2 cannot be opened for reading and writing at", path, error);
    return false;
  }
  m.configOpen = true;

  m.config = SystemConfig{};
  int error = m.configFile.handle.ReadExactly(0, m.config.raw.data(), kSystemConfigSize);
  if (error != dos::kOk) FatalIoError(error, path);
  DecodeSystemConfig(m.config);

  SetMultinodeLocking(m.config.nodeCount > 1);
  SetDelayMethod(m.config.delayMethod);
  if (m.config.configVersion < kMinConfigVersion) {
    VersionMismatch(path, "layout version " + std::to_string(m.config.configVersion) +
                              ", at least " + std::to_string(kMinConfigVersion) + " needed");
  }
  m.configRead = true;
  m.currentNode = m.config.nodeNumber;
  SetSysopLogNode(m.currentNode);
  m.nodeCount = m.config.nodeCount;
  return true;
}

// Appends zero bytes to NODES.SL2 until it holds records 0 to last: one
// record (or the rest of a partial one) per append, at the true end of the
// file as it is at that moment, the size read again before each. An append
// never writes below the end, so a record another writer put there (with or
// without the node file's lock) is never written over, nor the start of one.
void GrowNodesFile(int32_t last) {
  ConfigModule& m = gConfigModule;
  if (last < 0) return;  // a node count below 0 asks for no record
  const uint32_t wanted = static_cast<uint32_t>(last + 1) * kNodeRecordSize;
  if (FileSize(m.nodesFile) >= wanted) return;
  DosFile appender;
  appender.path = m.nodesFile.path;
  if (const int error = OpenDosFile(appender, OpenMode::kAppend); error != dos::kOk) {
    FileError(m.nodesFile, FileOperation::kWrite, error);
  }
  const std::vector<uint8_t> zeros(kNodeRecordSize, 0);
  for (uint32_t size = FileSize(appender); size < wanted; size = FileSize(appender)) {
    const uint32_t piece = kNodeRecordSize - size % kNodeRecordSize;
    if (const int error = appender.handle.AppendExactly(zeros.data(), piece); error != dos::kOk) {
      FileError(m.nodesFile, FileOperation::kWrite, error);
    }
  }
  CloseDosFile(appender);
}

// Records 0 to nodeCount must exist; a node count beyond the nodes a record
// position can name is cut there. They are added under the node file's lock,
// which keeps this door's nodes from growing it at once; a lock that cannot
// be had is reported and the growth still made, as it would be on a single
// node, since the growth itself never writes over another writer's bytes.
void AppendMissingNodeRecords() {
  ConfigModule& m = gConfigModule;
  const int32_t last = std::min<int32_t>(m.nodeCount, kHighestNode);
  const int lockError = LockRegion(true, m.nodesFile, kNodeFileLockOffset, kNodeFileLockLength);
  if (lockError != dos::kOk) ReportLockError(m.nodesFile, FileOperation::kLock, lockError);
  GrowNodesFile(last);
  if (lockError == dos::kOk) {
    if (int error = LockRegion(false, m.nodesFile, kNodeFileLockOffset, kNodeFileLockLength);
        error != dos::kOk) {
      ReportLockError(m.nodesFile, FileOperation::kUnlock, error);
    }
  }
}

bool LoadNodes() {
  ConfigModule& m = gConfigModule;
  m.nodesError = 0;
  std::string inData, inHome;
  if (OpenNodes(m.config.dataPath + "NODES.SL2", &inData) != dos::kOk &&
      OpenNodes(m.homeDirectory + "NODES.SL2", &inHome) != dos::kOk) {
    m.nodesFile.path = m.config.dataPath + "NODES.SL2";
    SysopLog("NODES.SL2 cannot be opened for reading and writing at " + inData + ", nor at " +
             inHome);
    return false;
  }
  m.nodesError = 0;
  m.nodesOpen = true;

  AppendMissingNodeRecords();

  if (m.currentNode < 0 || m.currentNode > kHighestNode) {
    // No record of the node file can be this node's.
    FileError(m.nodesFile, FileOperation::kRead, kShortRead);
  }
  ReadBlock(m.nodesFile, m.nodeRecord.data(),
            static_cast<uint32_t>(m.currentNode) * kNodeRecordSize, kNodeRecordSize);
  return true;
}

}  // namespace

void DecodeSystemConfig(SystemConfig& c) {
  const uint8_t* r = c.raw.data();
  c.systemName = GetPString(r, 0, 56);
  c.nodeNumber = GetI16(r, 57);
  c.nodeCount = GetI16(r, 59);
  c.configVersion = GetI16(r, 61);
  c.dataPath = GetPString(r, 155, 45);
  c.textPath = GetPString(r, 293, 45);
  c.logFileName = GetPString(r, 431, 45);
  c.uploadDigestText = GetPString(r, 569, 45);
  c.currentUserNumber = GetI32(r, 616);
  c.logonHour = GetU8(r, 684);
  c.logonMinute = GetU8(r, 685);
  c.lastCallDate = PackedDate{GetU8(r, 686), GetU8(r, 687), GetU8(r, 688)};
  c.connectSpeed = GetU8(r, 691);
  c.ansiGraphics = GetU8(r, 693);
  c.timeLimit = GetI16(r, 695);
  c.statusFlagA = GetU8(r, 698);
  c.statusFlagN = GetU8(r, 699);
  c.statusFlagC = GetU8(r, 700);
  c.statusFlagS = GetU8(r, 701);
  c.bimodemSetting = GetU8(r, 709);
  c.bimodemSwitch = GetU8(r, 810);
  c.delayMethod = GetU8(r, 816);
  c.inactivityTimeout = GetU8(r, 1167);
  c.normalColor = GetU8(r, 2147);
  c.barForeground = GetU8(r, 2148);
  c.barBackground = GetU8(r, 2149);
  c.dataColor = GetU8(r, 2151);
  c.titleColor = GetU8(r, 2152);
  c.subtitleColor = GetU8(r, 2153);
  c.alertColor = GetU8(r, 2154);
  c.highlightColor = GetU8(r, 2156);
  c.promptColor = GetU8(r, 2157);
  c.statusFlagI = GetU8(r, 5922);
}

void InitConfigModule() {
  ConfigModule& m = gConfigModule;
  CloseDosFile(m.configFile);
  CloseDosFile(m.nodesFile);
  m = ConfigModule{};
}

const SystemConfig& Config() { return gConfigModule.config; }
SystemConfig& MutableConfig() { return gConfigModule.config; }
const std::array<uint8_t, kNodeRecordSize>& NodeRecord() { return gConfigModule.nodeRecord; }
int16_t CurrentNode() { return gConfigModule.currentNode; }

bool ConfigLoaded() { return gConfigModule.configRead; }

const std::string& HomeDirectory() { return gConfigModule.homeDirectory; }
void SetHomeDirectory(const std::string& dir) { gConfigModule.homeDirectory = dir; }

int NodesFileError(std::string* path) {
  *path = gConfigModule.nodesFile.path;
  return gConfigModule.nodesError;
}

bool LoadBbsFiles() {
  gConfigModule.nodesError = 0;
  bool loaded = LoadConfig();
  // Before NODES.SL2 is grown: a door turned away from a busy node writes nothing.
  if (loaded) TakeNodeLock(gConfigModule.homeDirectory, gConfigModule.currentNode);
  loaded = loaded && LoadNodes();
  if (!loaded) CloseBbsFiles();
  return loaded;
}

void CloseBbsFiles() {
  ConfigModule& m = gConfigModule;
  if (m.configOpen) CloseDosFile(m.configFile);
  if (m.nodesOpen) CloseDosFile(m.nodesFile);
}

void NormalizeDirectory(std::string& path) { path = WithBackslash(path); }

}  // namespace korvante
