// The upload area of a transfer: the list of areas the caller may upload to
// and the prompt that picks one.
#pragma once

#include "transfer/layer.h"

#include <string>

#include "bbsdata/file_areas.h"
#include "bbsdata/user_file.h"

namespace korvante {

// The area chosen at the last prompt, looked up in the current area list;
// nullptr when none was chosen or it is gone from the list.
FileArea* CurrentUploadArea();
// Lists the areas the user may upload to, pausing at each full page.
void ShowUploadAreas(const UserRecord& user);
// Asks until a usable area is named or the answer is empty; returns the answer.
std::string ChooseUploadArea(const UserRecord& user);

}  // namespace korvante
