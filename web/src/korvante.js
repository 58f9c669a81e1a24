// The caller's side of the door in a browser: the terminal (xterm.js) on a
// WebSocket to the bridge in front of korvante-node, and ZMODEM (zmodem.js)
// for the transfer program's downloads and uploads. The bytes on the socket
// are the door's own line: UTF-8 text out (the node runs the door with
// KORVANTE_CHARSET=utf8), keys in, and ZMODEM's binary frames both ways.
'use strict';

(function () {
  const statusLine = document.getElementById('status');
  const transferBox = document.getElementById('transfer');
  const transferWhat = document.getElementById('transfer-what');
  const transferName = document.getElementById('transfer-name');
  const transferBar = document.getElementById('transfer-bar');
  const transferFigures = document.getElementById('transfer-figures');
  const transferCancel = document.getElementById('transfer-cancel');
  const uploadBox = document.getElementById('upload');
  const uploadFiles = document.getElementById('upload-files');
  const uploadNone = document.getElementById('upload-none');
  const dropZone = document.getElementById('drop-zone');

  // The colours of a PC's text screen, which the door's colour numbers mean.
  const theme = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55',
    brightYellow: '#ffff55', brightBlue: '#5555ff', brightMagenta: '#ff55ff',
    brightCyan: '#55ffff', brightWhite: '#ffffff',
  };
  const term = new Terminal({
    cols: 80,
    rows: 25,
    theme,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
    fontSize: 16,
    // Box characters and blocks join without gaps as on the PC's screen.
    lineHeight: 1,
    customGlyphs: true,
    drawBoldTextInBrightColors: true,
    screenReaderMode: true,
    scrollback: 0,
  });
  term.open(document.getElementById('terminal'));
  // The WebGL renderer draws box characters and blocks itself; without
  // WebGL the terminal keeps its DOM renderer and the font's glyphs.
  try {
    const webgl = new WebglAddon.WebglAddon();
    webgl.onContextLoss(() => webgl.dispose());
    term.loadAddon(webgl);
  } catch (e) {
    // The DOM renderer stays.
  }
  term.focus();

  function say(text, lost) {
    statusLine.textContent = text;
    statusLine.classList.toggle('lost', !!lost);
  }

  const url = new URL('websockify', window.location.href);
  url.protocol = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(url.href, ['binary']);
  socket.binaryType = 'arraybuffer';
  const encoder = new TextEncoder();
  let session = null; // the ZMODEM session in progress
  // An upload session with no file under way: a ZRINIT now is the BBS's
  // receiver repeating itself while it waits.
  let uploadIdle = false;
  let closing = false;

  function send(octets) {
    if (socket.readyState === WebSocket.OPEN) socket.send(new Uint8Array(octets));
  }

  // ---- transfers
  function sizeText(n) {
    if (n >= 1048576) return (n / 1048576).toFixed(1) + ' MB';
    if (n >= 1024) return (n / 1024).toFixed(1) + ' KB';
    return n + ' bytes';
  }

  // One file's progress: name, bytes so far of the whole, and the rate.
  function showProgress(what, name, done, total, started) {
    transferBox.hidden = false;
    transferWhat.textContent = what;
    transferName.textContent = name;
    transferBar.max = total > 0 ? total : 1;
    transferBar.value = Math.min(done, transferBar.max);
    const seconds = Math.max((performance.now() - started) / 1000, 0.001);
    transferFigures.textContent = sizeText(done) + ' of ' + sizeText(total) + ', ' +
        sizeText(Math.round(done / seconds)) + '/s';
  }

  function endTransferView() {
    transferBox.hidden = true;
    uploadBox.hidden = true;
    uploadFiles.value = '';
    term.focus();
  }

  function saveDownload(name, payloads) {
    const blob = new Blob(payloads.map((p) => new Uint8Array(p)),
        { type: 'application/octet-stream' });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  function receiveFiles(zsession) {
    zsession.on('offer', (offer) => {
      const details = offer.get_details();
      const started = performance.now();
      let done = 0;
      const payloads = [];
      showProgress('Downloading', details.name, 0, details.size || 0, started);
      offer.on('input', (octets) => {
        payloads.push(octets);
        done += octets.length;
        showProgress('Downloading', details.name, done, details.size || done, started);
      });
      offer.accept().then(() => {
        saveDownload(details.name, payloads);
        say('Downloaded ' + details.name + ' (' + sizeText(done) + ').');
      }, () => {});
    });
    zsession.start();
  }

  function sendFiles(zsession, files) {
    uploadBox.hidden = true;
    uploadIdle = false;
    let started = performance.now();
    const sent = new Map();
    Zmodem.Browser.send_files(zsession, files, {
      on_offer_response(file, xfer) {
        started = performance.now();
        sent.set(file, 0);
        if (!xfer) say('The BBS did not take ' + file.name + '.');
        else showProgress('Uploading', file.name, 0, file.size, started);
      },
      on_progress(file, xfer, piece) {
        sent.set(file, (sent.get(file) || 0) + piece.length);
        showProgress('Uploading', file.name, sent.get(file), file.size, started);
      },
      on_file_complete(file) {
        say('Uploaded ' + file.name + ' (' + sizeText(file.size) + ').');
      },
    }).then(() => {
      uploadIdle = true;
      return zsession.close();
    }).catch(() => {});
  }

  function offerUpload(zsession) {
    uploadIdle = true;
    uploadBox.hidden = false;
    uploadFiles.focus();
    say('The BBS waits for your upload.');
    const pick = (files) => {
      if (session !== zsession || !files || files.length === 0) return;
      sendFiles(zsession, Array.from(files));
    };
    uploadFiles.onchange = () => pick(uploadFiles.files);
    dropZone.ondragover = (e) => {
      e.preventDefault();
      dropZone.classList.add('over');
    };
    dropZone.ondragleave = () => dropZone.classList.remove('over');
    dropZone.ondrop = (e) => {
      e.preventDefault();
      dropZone.classList.remove('over');
      pick(e.dataTransfer.files);
    };
    uploadNone.onclick = () => {
      if (session !== zsession) return;
      uploadBox.hidden = true;
      zsession.close().catch(() => {});
    };
  }

  // A hex header that starts a ZMODEM session ("**", ZDLE, "B", 14 hex
  // digits, CR, LF or LF with its high bit, an XON) reaches the terminal with
  // the text before it; it is no text for the caller. With `type` (its two
  // hex digits) only headers of that frame type are taken out.
  function withoutHexHeaders(octets, type) {
    const out = [];
    const isHex = (c) => (c >= 0x30 && c <= 0x39) || (c >= 0x61 && c <= 0x66);
    for (let i = 0; i < octets.length; ++i) {
      if (octets[i] === 0x2a && octets[i + 1] === 0x2a && octets[i + 2] === 0x18 &&
          octets[i + 3] === 0x42 && i + 18 <= octets.length &&
          octets.slice(i + 4, i + 18).every(isHex) &&
          (type === undefined || (octets[i + 4] === type.charCodeAt(0) &&
                                  octets[i + 5] === type.charCodeAt(1)))) {
        let j = i + 18;
        if (octets[j] === 0x0d) ++j;
        if (octets[j] === 0x0a || octets[j] === 0x8a) ++j;
        if (octets[j] === 0x11) ++j;
        i = j - 1;
        continue;
      }
      out.push(octets[i]);
    }
    return out;
  }

  const sentry = new Zmodem.Sentry({
    to_terminal(octets) {
      term.write(new Uint8Array(withoutHexHeaders(octets)));
    },
    sender: send,
    on_retract() {},
    on_detect(detection) {
      const zsession = detection.confirm();
      session = zsession;
      zsession.on('session_end', () => {
        if (session === zsession) session = null;
        endTransferView();
      });
      if (zsession.type === 'receive') receiveFiles(zsession);
      else offerUpload(zsession);
    },
  });

  // After the page gave a session up, the data the BBS sent before it heard
  // the cancel is still on the way (as much as the line held): it is neither
  // text for the terminal (binary garbage, and escape sequences the terminal
  // would answer as typed keys) nor a session. It is dropped until the line
  // has been quiet this long: the transfer program waits for the line to go
  // quiet itself before it says anything more.
  const kStaleQuietMs = 250;
  let staleTimer = null;
  function dropStaleStream() {
    clearTimeout(staleTimer);
    staleTimer = setTimeout(() => {
      staleTimer = null;
    }, kStaleQuietMs);
  }

  transferCancel.addEventListener('click', () => {
    if (!session) return;
    const zsession = session;
    session = null;
    try {
      zsession.abort();
    } catch (e) {
      // Already ended.
    }
    dropStaleStream();
    endTransferView();
    say('Transfer cancelled.');
  });

  // ---- the line
  socket.addEventListener('open', () => say('Connected.'));
  socket.addEventListener('message', (event) => {
    if (staleTimer !== null) {
      dropStaleStream();
      return;
    }
    try {
      // zmodem.js takes no ZRINIT it did not ask for (it throws); the
      // receiver's repeats while the caller picks files are dropped.
      if (session && session.type === 'send' && uploadIdle) {
        sentry.consume(withoutHexHeaders(Array.from(new Uint8Array(event.data)), '01'));
      } else {
        sentry.consume(event.data);
      }
    } catch (e) {
      // A ZMODEM stream the page cannot follow: the session is given up (the
      // transfer program hears the cancel) and the terminal goes on.
      const zsession = session;
      session = null;
      endTransferView();
      dropStaleStream();
      if (zsession) {
        try {
          zsession.abort();
        } catch (ignored) {
          // Already ended.
        }
      }
      say('The transfer broke off: ' + (e && e.message ? e.message : e), true);
    }
  });
  socket.addEventListener('close', () => {
    if (closing) return;
    session = null;
    endTransferView();
    term.options.disableStdin = true;
    say('The connection to the BBS was lost. Reload the page to call again.', true);
  });
  // Keys go to the door, never into a ZMODEM session's stream; Enter while
  // the BBS waits for an upload that has not started is "Upload nothing", as
  // the transfer program's prompt says.
  // Keys typed in one moment (a paste, keys typed ahead) go in one message,
  // so the door reads them together as from a modem.
  let typed = [];
  function sendKey(data) {
    if (typed.length === 0) {
      queueMicrotask(() => {
        send(typed);
        typed = [];
      });
    }
    typed.push(...encoder.encode(data));
  }
  term.onData((data) => {
    if (!session) sendKey(data);
    else if (data === '\r' && !uploadBox.hidden) uploadNone.click();
  });
  // Closing the tab hangs up.
  window.addEventListener('pagehide', () => {
    closing = true;
    socket.close();
  });
})();
