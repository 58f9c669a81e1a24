#!/bin/sh
# A door on TCP port 2323: socat accepts each connection, forks, and runs
# korvante-door with the socket itself as standard input and output
# (nofork), so each caller gets a door process of their own.
PORT=${KORVANTE_PORT:-2323}
SCRIPT=${KORVANTE_SCRIPT:-/usr/local/lib/korvante/korvante-door}
exec socat TCP-LISTEN:"$PORT",reuseaddr,fork EXEC:"$SCRIPT",nofork
