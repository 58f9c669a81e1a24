// After a transfer: each file reported, descriptions asked for, uploads
// added to their area.
#pragma once

#include "transfer/layer.h"

#include <array>
#include <cstdint>
#include <string>

#include "bbsdata/user_file.h"
#include "formats/result_file.h"

namespace korvante {

// Logs and credits the result file's files to user, reports each one, asks
// for missing descriptions and adds the uploads to the current upload area,
// then waits for a key; false (nothing shown) when there are no results.
// Ends the door on a result-file error. A description prompt that cannot be
// answered (line gone, time up, inactivity) gives a blank description and
// no further prompt; the session then ends once every file is done.
bool ProcessTransferResults(UserRecord& user);

// The text after the first comma of the name field, at most 40 characters,
// trimmed and upper-cased; empty without a comma.
std::string CommaText(const TransferResult& result);
// sizeBlocks of an uploaded file: 128-byte blocks, at least one kilobyte.
int32_t UploadBlocks(int32_t sizeBytes);

}  // namespace korvante
