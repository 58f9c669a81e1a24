#pragma once

#include <string>

#include "bbsdata/file_areas.h"

namespace korvante {

FileArea* CurrentUploadArea();
void ShowUploadAreas();
std::string ChooseUploadArea();

}  // namespace korvante
