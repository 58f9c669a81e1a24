// The list of files added to the file areas since the caller's previous call.
#pragma once

#include "newfiles/layer.h"

#include "bbsdata/user_file.h"

namespace korvante {

// The whole list with its title and closing pause; its pauses may end the
// session as WaitForKey does, a damaged directory only ends its own area.
void NewFilesList(const UserRecord& user);
// The scan and its rows, paged for the caller; "No new files were added
// since your last logon..." when it lists nothing.
void ScanNewFiles(const UserRecord& user);

}  // namespace korvante
