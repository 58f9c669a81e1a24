#!/bin/sh
# Korvante on TCP port 2323: socat accepts each connection, forks, and runs
# korvante-node with the socket itself as standard input and output
# (nofork). korvante-node gives the caller the first free node of the list,
# or tells the caller that all nodes are busy; max-children keeps the
# processes to a few more than the nodes. Every caller of this port is the
# BBS's guest account (--user); callers with accounts of their own come in
# over ssh. The environment may override the values below. The shell socat
# starts for each connection (SYSTEM) puts the values in itself, so a name
# with blanks ("Demo Caller") stays one argument; \" is socat's way of
# passing a " on to it, and the node list is split at blanks.
# The umask keeps what the door creates writable by the BBS's group.
umask 007
PORT=${KORVANTE_PORT:-2323}
export LAUNCHER=${KORVANTE_LAUNCHER:-/usr/local/bin/korvante-node}
export SETTINGS=${KORVANTE_SETTINGS:-/etc/korvante/door.env}
export CALLER=${KORVANTE_CALLER:-Guest}
export DRIVES=${KORVANTE_DRIVES:-/CD}
export NODES=${KORVANTE_NODES:-/srv/bbs/node1 /srv/bbs/node2}
exec socat TCP-LISTEN:"$PORT",reuseaddr,fork,max-children=4 \
  SYSTEM:'exec \"$LAUNCHER\" --user \"$CALLER\" --env \"$SETTINGS\" --drives \"$DRIVES\" $NODES',nofork
