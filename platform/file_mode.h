// The modes of the files and directories the programs create. Callers of
// their own accounts share the BBS's tree through a group, so every new file
// gets what the process's umask allows (from 0666, directories from 0777),
// and a file replaced by a new one keeps the group and mode it had.
#pragma once

#include "platform/layer.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace korvante {

// The mode a file the process creates gets from open(..., 0666): 0666 less
// the umask.
mode_t NewFileMode();
// The same for a directory made with mkdir(..., 0777).
mode_t NewDirectoryMode();

// Gives the open file fd the group and permission bits of `like` (a stat of
// the file it is to replace), and its owner too when the process is root.
// 0, or the errno of what failed; a group the process is no member of is
// left as it is (the file is still replaced, with the mode kept).
int TakeOwnershipOf(int fd, const struct stat& like);

}  // namespace korvante
