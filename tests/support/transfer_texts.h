// The transfer program's own texts that the tests of a transfer wait for,
// written once as korvante-transfer says them to the caller.
#pragma once

namespace korvante::test {

inline constexpr const char* kDownloadPrompt = "File to download (Enter when done): ";
inline constexpr const char* kStartDownload = "Start your ZMODEM download now.";
inline constexpr const char* kStartUpload =
    "Start your ZMODEM upload now, or press Enter to finish.";

}  // namespace korvante::test
