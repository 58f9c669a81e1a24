#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Uses sudo when not run as root.
set -euo pipefail

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
command -v tmux >/dev/null 2>&1 || missing+=(tmux)
command -v python3 >/dev/null 2>&1 || missing+=(python3)  # bench/run
# The deployment tests run the guide's front ends (they skip one that is missing).
command -v socat >/dev/null 2>&1 || missing+=(socat)
command -v xinetd >/dev/null 2>&1 || missing+=(xinetd)
# The web page: node and npm build it and drive its tests, websockify is its
# bridge and Debian's chromium the browser of the tests, nginx the TLS proxy
# in front of it there.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
command -v websockify >/dev/null 2>&1 || missing+=(websockify)
command -v chromium >/dev/null 2>&1 || missing+=(chromium)
command -v nginx >/dev/null 2>&1 || missing+=(nginx)  # the guide's TLS proxy, run by the tests
command -v openssl >/dev/null 2>&1 || missing+=(openssl)  # their certificate
if command -v dpkg-query >/dev/null 2>&1; then
  # socat, telnet and netcat-openbsd: the end-to-end tests of the door on a socket;
  # openssh-server and openssh-client: the guide's sshd front end, with a real ssh;
  # clang-format keeps the style (tools/check-format.sh);
  # clang and its runtime libraries (libFuzzer, sanitizers) build the fuzz targets;
  # zlib gives the ZMODEM library its CRC-32; lrzsz is the peer of its tests.
  for p in libgtest-dev libgmock-dev googletest libbenchmark-dev libvterm-dev socat telnet \
    netcat-openbsd openssh-server openssh-client clang clang-format libclang-rt-14-dev zlib1g-dev lrzsz; do
    installed "$p" || missing+=("$p")
  done
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "install-build-deps.sh: missing packages (${missing[*]}) and not root; install them first" >&2
      exit 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q < /dev/null
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" < /dev/null
fi


# The page's npm packages, at the versions web/package-lock.json pins; again
# whenever the lock file is newer than what was installed from it.
web="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/web"
if [ ! -f "$web/node_modules/.package-lock.json" ] ||
   [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  echo "Installing the web page's npm packages (npm ci in $web)"
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
fi
