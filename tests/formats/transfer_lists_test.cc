// The transfer lists as the transfer program reads them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/transfer_lists.h"

namespace korvante {
namespace {

TEST(TransferListLinesTest, OneDirectoryALine) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"C:\\A\\\r\nD:\\B\\\r\n", {"C:\\A\\", "D:\\B\\"}},
      {"C:\\A\\\nD:\\B\\", {"C:\\A\\", "D:\\B\\"}},  // bare LF, no last line end
      {"\r\n  \r\nC:\\A\\  \r\n", {"C:\\A\\"}},      // empty lines, blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(TransferListLines(c.bytes), c.lines);
  }
}

}  // namespace
}  // namespace korvante
