// The name an upload is stored under: the caller's name for a file made a
// DOS 8.3 name, or refused. The transfer program decides with it before it
// takes any data.
#pragma once

#include "formats/layer.h"

#include <optional>
#include <string>

namespace korvante {

// The DOS 8.3 name an upload is stored under: letters upper-cased, every
// character but A-Z 0-9 _ - made '_', the last full stop starting the
// extension (8 and 3 characters at most), no leading '-'. nullopt when the
// name is refused: empty, with a drive or directory (so also an absolute
// path), "." or "..", a dot file, control characters, a DOS device name.
std::optional<std::string> StoredUploadName(const std::string& sent);
// What a refused name is recorded and shown as: its last part in 8.3 form
// (leading full stops made '_'), so the caller sees the name with its
// extension and no separator or control character of the caller's reaches
// the door; never empty.
std::string RefusedUploadName(const std::string& sent);

}  // namespace korvante
