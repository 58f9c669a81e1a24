#pragma once

#include "newfiles/layer.h"

#include "bbsdata/user_file.h"

namespace korvante {

void NewFilesList(const UserRecord& user);
void ScanNewFiles(const UserRecord& user);

}  // namespace korvante
