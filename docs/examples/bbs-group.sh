#!/bin/sh
# The BBS's tree shared by a group: the callers' own accounts (sshd) and the
# BBS's user (the socket front ends) are its members. The group owns every
# file and directory, its members may read and write them, others nothing,
# and the directories are setgid, so what is created there later belongs to
# the group too. Run it as root once, and again after files were copied in
# from elsewhere. The environment may override the values below.
GROUP=${KORVANTE_GROUP:-bbs-callers}
TREE=${KORVANTE_TREE:-/srv/bbs}
LOGS=${KORVANTE_LOGS:-/var/log/korvante}
set -e
mkdir -p "$LOGS"
chgrp -R "$GROUP" "$TREE" "$LOGS"
chmod -R g+rwX,o-rwx "$TREE" "$LOGS"
find "$TREE" "$LOGS" -type d -exec chmod g+s {} +
