#!/bin/sh
# Korvante for callers in a web browser on port 8023: websockify serves the
# page (--web) and joins each WebSocket to a connection on a local socket,
# where socat runs korvante-node with that connection as standard input and
# output, as socat.sh does on TCP. The page is the caller's terminal itself,
# so the line carries no telnet (KORVANTE_TELNET=0: every byte reaches the
# door and ZMODEM as sent) and the door writes UTF-8 (--charset utf8), which
# the page draws with the PC's glyphs. Only 127.0.0.1 listens: put a TLS
# reverse proxy in front for callers from elsewhere (korvante-web.nginx).
# The environment may override the values below.
PORT=${KORVANTE_WEB_PORT:-8023}
LISTEN=${KORVANTE_WEB_LISTEN:-127.0.0.1}
PAGE=${KORVANTE_WEB_PAGE:-/usr/local/share/korvante/web}
SOCKET=${KORVANTE_WEB_SOCKET:-/run/korvante/web.sock}
LAUNCHER=${KORVANTE_LAUNCHER:-/usr/local/bin/korvante-node}
SETTINGS=${KORVANTE_SETTINGS:-/etc/korvante/door.env}
CALLER=${KORVANTE_CALLER:-Guest}
DRIVES=${KORVANTE_DRIVES:-/CD}
NODES=${KORVANTE_NODES:-/srv/bbs/node1 /srv/bbs/node2}
rm -f "$SOCKET"
KORVANTE_TELNET=0 socat UNIX-LISTEN:"$SOCKET",fork,max-children=4,mode=600 \
  EXEC:"$LAUNCHER --user $CALLER --charset utf8 --env $SETTINGS --drives $DRIVES $NODES",nofork &
relay=$!
websockify --web "$PAGE" --unix-target="$SOCKET" "$LISTEN:$PORT" &
bridge=$!
trap 'kill $bridge $relay 2>/dev/null; rm -f "$SOCKET"' EXIT
trap 'exit 0' INT TERM HUP
wait $bridge
