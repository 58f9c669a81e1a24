// The console layer (the string helpers of platform/text.h and
// platform/dos_path.h come with it). Output goes through the BIOS video
// calls of the screen model, which is how the caller sees the door; only the
// direct writes (the local status line) bypass it. Strings are code page 437
// bytes in std::string. Coordinates start at 1; window-relative unless named
// as screen positions.
#pragma once

#include "terminal/layer.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_path.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace korvante {

// Module start: full-screen window, cursor home, attribute 07h.
void InitConsole();
// Start-up switches direct video writes off: all output through the BIOS.
void SetDirectVideo(bool on);

// ---- output: every byte but CR, LF, BS and BEL is a glyph (code 0 a blank)
void Write(std::string_view text);  // at the cursor, in the text attribute
void WriteChar(uint8_t ch);
void WriteLine(std::string_view text = {});  // text, then CR LF
// Ends a coloured bar: attribute 0 and a code-0 glyph, so the bar's colour
// does not bleed into what follows.
void EndColourRun();

// The attribute the next glyph is written in.
uint8_t TextAttribute();
void SetTextAttribute(uint8_t attr);
// c 0-15: foreground c, blink off; 16 or more: blink, foreground c mod 16;
// the background stays.
void SetTextColor(int c);

void SetWindow(int x1, int y1, int x2, int y2);  // cursor to its top-left
void ClearWindow();             // blanks in the text attribute, cursor to the top-left
void ClearToLineEnd();          // from the cursor to the window's right edge
void MoveCursor(int x, int y);  // ignored outside the window
int CursorColumn();             // window-relative, as MoveCursor takes them
int CursorRow();
// Rows that have left the window since start: one per scroll, a whole
// window for a clear or a new window (what was on it is gone either way).
uint64_t RowsScrolled();
int WindowWidth();   // columns of the current window
int WindowHeight();  // rows of the current window

// Straight into video memory at a screen position: the local screen only.
void WriteDirect(std::string_view text, int row, int column, uint8_t attr);
void WriteDirectChars(std::string_view text, int row, int column);  // keeps attributes

// ---- keyboard
// A key is waiting, or the scan code of an extended key is still to be given.
bool KeyWaiting();
// Sleeps for a key; an extended key gives 0, then its scan code.
uint8_t ReadKeyChar();
// The BIOS keyboard read: character and scan code of one key at once.
KeyPress ReadBiosKey();
// Forgets a scan code still pending after ReadKeyChar gave an extended key's 0.
void DiscardPendingScan();
// Keeps the keys typed so far apart from whatever comes in next (before a
// child program takes the line): the reads above give them out first.
void HoldTypeAhead();

}  // namespace korvante
