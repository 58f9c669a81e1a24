// The platform's file calls over a DOS namespace of host directories: what
// the host and the fake platform share, since both keep real files.
#pragma once

#include "platform/layer.h"

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dos_namespace.h"
#include "platform/platform.h"

namespace korvante {

// Opens the host file dosPath names; a DOS error number, 0 when open.
int OpenInNamespace(const DosNamespace& names, const std::string& dosPath, OpenMode mode,
                    std::unique_ptr<File>* out);
// An ordinary file only; *size gets its size (cut to 32 bits).
int FindFileInNamespace(const DosNamespace& names, const std::string& dosPath, uint32_t* size);
// A directory is never removed (access denied, as DOS answers).
int RemoveInNamespace(const DosNamespace& names, const std::string& dosPath);
// The host file a DOS path names; empty when it names none.
std::string HostPathInNamespace(const DosNamespace& names, const std::string& dosPath);

}  // namespace korvante
