// The reference for the door's new-files list end to end: the least a
// program must do to give the caller the same list. It reads each area's
// directory file with one pread per entry along the date list (newest
// first, as long as the entries are new), writes the same row for each,
// pauses with "--more--" where the door pauses (PageFull, the page length)
// and waits for the caller's key, and ends with the ENTER prompt: the same
// bytes as the door sends a plain-text caller. Output is buffered and
// flushed before each wait, as the door's is.
//
//   new_files_reference DATADIR AREAS PAGELENGTH YY MM DD
//
// The areas are DATADIR/AREA000.SL2 onwards. It waits for one key before it
// starts, so that a driver times the list alone.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kRecordSize = 256;

char gOut[1 << 16];
size_t gUsed = 0;

void Flush() {
  size_t done = 0;
  while (done < gUsed) {
    ssize_t n = write(1, gOut + done, gUsed - done);
    if (n <= 0) std::exit(1);
    done += static_cast<size_t>(n);
  }
  gUsed = 0;
}

void Put(const char* text, size_t length) {
  if (gUsed + length > sizeof gOut) Flush();
  std::memcpy(gOut + gUsed, text, length);
  gUsed += length;
}
void Put(const char* text) { Put(text, std::strlen(text)); }

// The caller's screen: a window of kWindowRows rows above the status line.
// The page starts at the row the cursor is on when the caller presses a key
// (or at the top after a clear) and moves up as the window scrolls.
constexpr int kWindowRows = 24;
int gRow = 1;      // the cursor's row in the window
int gPageTop = 1;  // the page's first row; above the window once scrolled off

void WaitKey() {
  Flush();
  char key;
  if (read(0, &key, 1) != 1) std::exit(0);  // the caller is gone
  gPageTop = gRow;
}

// One row down; at the window's bottom the window scrolls instead. A line
// start needs no CR (the door sends none).
void LineEnd() {
  if (gUsed > 0 && gOut[gUsed - 1] == '\r') {
    Put("\n", 1);
  } else {
    Put("\r\n", 2);
  }
  if (gRow < kWindowRows) {
    ++gRow;
  } else {
    --gPageTop;
  }
}

// The screen's page rule, asked before each line: a line end now would
// scroll the page's first line away unseen. The door counts the rows a line
// takes, its wraps included; the rows written here are narrower than the
// screen, so each takes one.
bool PageFull() { return gRow >= kWindowRows && gPageTop <= 1; }

void MorePrompt(int& counter) {
  Put("--more--");
  WaitKey();
  Put("\r        \r");
  counter = 0;
}

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Days from a fixed origin, the year byte read with the century window.
long DayNumber(const uint8_t* date) {
  long year = date[0] >= 100 ? 1900 + date[0] : date[0] >= 80 ? 1900 + date[0] : 2000 + date[0];
  long month = date[1], day = date[2];
  if (month < 1 || month > 12 || day == 0) return -1;
  static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  long leap = (month > 2 && year % 4 == 0) ? 1 : 0;
  return year * 365 + (year - 1) / 4 + kBefore[month - 1] + leap + day;
}

void PutNumber(long n, size_t width) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  size_t length = static_cast<size_t>(end - digits);
  for (size_t i = length; i < width; ++i) Put(" ", 1);
  Put(digits, length);
}

// The row the door writes: name, status mark, size in K with a tenth,
// downloads, date and description.
void PutRow(const uint8_t* e) {
  size_t nameLength = e[17] > 12 ? 12 : e[17];
  Put(reinterpret_cast<const char*>(e + 18), nameLength);
  for (size_t i = nameLength; i < 12; ++i) Put(" ", 1);
  Put(e[214] != 0 ? "*" : e[211] != 0 ? "+" : " ", 1);
  uint32_t blocks = U32(e + 194);
  static const char kTenths[8] = {'0', '1', '2', '4', '5', '6', '8', '9'};
  char size[24];
  auto end = std::to_chars(size, size + 16, blocks >> 3).ptr;
  *end++ = '.';
  *end++ = kTenths[blocks & 7];
  size_t length = static_cast<size_t>(end - size);
  for (size_t i = length; i < 7; ++i) Put(" ", 1);
  Put(size, length);
  Put("K", 1);
  PutNumber(static_cast<int32_t>(U32(e + 207)), 5);
  Put("  ", 2);
  PutNumber(e[205], 2);
  char dayAndYear[] = {
      '-', static_cast<char>('0' + e[206] % 100 / 10), static_cast<char>('0' + e[206] % 10),
      '-', static_cast<char>('0' + e[204] % 100 / 10), static_cast<char>('0' + e[204] % 10)};
  Put(dayAndYear, sizeof dayAndYear);
  Put("  ", 2);
  size_t descriptionLength = e[30] > 40 ? 40 : e[30];
  Put(reinterpret_cast<const char*>(e + 31), descriptionLength);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: new_files_reference DATADIR AREAS PAGELENGTH YY MM DD\n");
    return 2;
  }
  const std::string dataDir = argv[1];
  const int areas = std::atoi(argv[2]);
  const int pageLength = std::atoi(argv[3]);
  const uint8_t lastCall[3] = {static_cast<uint8_t>(std::atoi(argv[4])),
                               static_cast<uint8_t>(std::atoi(argv[5])),
                               static_cast<uint8_t>(std::atoi(argv[6]))};
  const long lastCallDay = DayNumber(lastCall);
  WaitKey();

  Put("\f\rNew Files List");  // the clear, then the title
  LineEnd();
  LineEnd();
  // The heading bar, and the blank that ends its colour run.
  Put(" Filename   St  Size  D/Ls  Date      Description                              ");
  LineEnd();
  Put(std::string(78, '-').c_str());
  LineEnd();
  int counter = 1;
  uint8_t header[12 + kRecordSize];
  uint8_t entry[kRecordSize];
  for (int a = 0; a < areas; ++a) {
    char name[32];
    std::snprintf(name, sizeof name, "/AREA%03d.SL2", a);
    int fd = open((dataDir + name).c_str(), O_RDONLY);
    if (fd < 0) continue;
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
      close(fd);
      continue;
    }
    const uint32_t first = U32(header + 4);
    uint32_t r = U32(header + 12 + 4);
    bool heading = false;
    while (r != 0) {
      if (pread(fd, entry, kRecordSize, first + (r - 1) * kRecordSize) !=
          static_cast<ssize_t>(kRecordSize))
        break;
      if (entry[0] == 255 || DayNumber(entry + 204) < lastCallDay || entry[204] <= 79) break;
      if (!heading) {
        if (PageFull()) MorePrompt(counter);
        LineEnd();
        if (PageFull()) MorePrompt(counter);
        Put("Searching [");
        Put(name + 1, 7);
        Put("]");
        LineEnd();
        counter += 2;
        heading = true;
      }
      if (PageFull()) MorePrompt(counter);
      PutRow(entry);
      LineEnd();
      // The caller's page length pauses after a row; 0 asks for no count.
      if (++counter >= pageLength && pageLength != 0) MorePrompt(counter);
      r = U32(entry + 13);
    }
    close(fd);
  }
  LineEnd();
  Put("Press [ENTER]:");
  WaitKey();
  Flush();
  return 0;
}
