// CONFIG.SL2 (this node's settings and the call in progress) and NODES.SL2.
#pragma once

#include "bbsdata/layer.h"

#include <array>
#include <cstdint>
#include <string>

#include "bbsdata/dates.h"

namespace korvante {

// CONFIG.SL2 is one record of this size; NODES.SL2 one record per node.
inline constexpr uint32_t kSystemConfigSize = 6858;
inline constexpr uint32_t kNodeRecordSize = 128;
// A node record's position is formed in 16 bits: nodes 0-255 only.
inline constexpr int32_t kHighestNode = 255;
// The region of NODES.SL2 whose lock serialises the nodes' appends of
// missing records: the record after the last one a node number can name,
// so the lock holds up no read or write of a node record.
inline constexpr uint32_t kNodeFileLockOffset = (kHighestNode + 1) * kNodeRecordSize;
inline constexpr uint32_t kNodeFileLockLength = kNodeRecordSize;

// CONFIG.SL2: decoded from the raw record; raw keeps every byte as read.
// The numbers are the fields' offsets.
struct SystemConfig {
  std::array<uint8_t, kSystemConfigSize> raw{};

  std::string systemName;         // 0, up to 56
  int16_t nodeNumber = 0;         // 57
  int16_t nodeCount = 0;          // 59
  int16_t configVersion = 0;      // 61
  std::string dataPath;           // 155, up to 45
  std::string textPath;           // 293
  std::string logFileName;        // 431
  std::string uploadDigestText;   // 569
  int32_t currentUserNumber = 0;  // 616
  uint8_t logonHour = 0;          // 684
  uint8_t logonMinute = 0;        // 685
  PackedDate lastCallDate;        // 686
  uint8_t connectSpeed = 0;       // 691
  uint8_t ansiGraphics = 0;       // 693
  int16_t timeLimit = 0;          // 695
  uint8_t statusFlagA = 0;        // 698
  uint8_t statusFlagN = 0;        // 699
  uint8_t statusFlagC = 0;        // 700
  uint8_t statusFlagS = 0;        // 701
  uint8_t bimodemSetting = 0;     // 709
  uint8_t bimodemSwitch = 0;      // 810
  uint8_t delayMethod = 0;        // 816
  uint8_t inactivityTimeout = 0;  // 1167
  uint8_t normalColor = 0;        // 2147
  uint8_t barForeground = 0;      // 2148
  uint8_t barBackground = 0;      // 2149
  uint8_t dataColor = 0;          // 2151
  uint8_t titleColor = 0;         // 2152
  uint8_t subtitleColor = 0;      // 2153
  uint8_t alertColor = 0;         // 2154
  uint8_t highlightColor = 0;     // 2156
  uint8_t promptColor = 0;        // 2157
  uint8_t statusFlagI = 0;        // 5922

  uint8_t barAttribute() const {  // the bar's colours as one text attribute
    return static_cast<uint8_t>(barForeground + 16 * barBackground);
  }
};

void DecodeSystemConfig(SystemConfig& config);  // fills the fields from raw

// Module start: nothing open, config zero, home directory empty.
void InitConfigModule();
const SystemConfig& Config();   // as LoadBbsFiles read it
SystemConfig& MutableConfig();  // for start-up and tests
// This node's record of NODES.SL2, as read at load.
const std::array<uint8_t, kNodeRecordSize>& NodeRecord();
int16_t CurrentNode();  // the configuration's node number, once loaded

// The BBS home directory: VORUR with a trailing backslash, or empty.
const std::string& HomeDirectory();
void SetHomeDirectory(const std::string& dir);

// Opens and reads CONFIG.SL2 and NODES.SL2 (grown to the node count); false
// when either is missing or cannot be opened. Ends the door on a CONFIG.SL2
// of the wrong layout (exit code 1) or a read or write error (exit code 2).
bool LoadBbsFiles();
// After a LoadBbsFiles that read CONFIG.SL2 but found no NODES.SL2: the DOS
// error of the open in the data directory and that path; 0 otherwise.
int NodesFileError(std::string* path);
void CloseBbsFiles();  // closes whichever of the two is open
// True once CONFIG.SL2 was found, opened and read (NODES.SL2 aside).
bool ConfigLoaded();
void NormalizeDirectory(std::string& path);  // adds the trailing backslash (WithBackslash)

}  // namespace korvante
