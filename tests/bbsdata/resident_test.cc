// The resident BBS's block: the signature test and the vector exchange.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/bbsdata/core_fixture.h"

namespace korvante::coretest {
namespace {

// Checks how the door finds the resident BBS's block and trades interrupt vectors with it. The
// fake machine holds both sides: its vector table and an optional block of bytes. Detection has to
// run first and decides from the signature and the block's size whether the BBS is present. An
// exchange then swaps the video and keyboard vectors with the two stored in the block, provided
// that the block's flag permits it.
constexpr uint32_t kBbsVideo = 0xC800'0123;
constexpr uint32_t kBbsKeyboard = 0xC800'0456;
constexpr uint32_t kOwnVideo = 0xF000'F065;
constexpr uint32_t kOwnKeyboard = 0xF000'E82E;

// A block as the BBS would publish it, `size` bytes long.
Bytes Block(uint8_t flag, size_t size = 200, uint8_t length = 5, const char* signature = "VORUR") {
  // The buffer is made at least 111 bytes long, so the vector at 107 to 110 can be written even
  // for a shorter block. The final resize then cuts it to the requested size.
  Bytes b(std::max<size_t>(size, 111), 0x99);
  b[0] = length;
  for (int i = 0; i < 5; ++i) b[1 + i] = static_cast<uint8_t>(signature[i]);
  b[10] = flag;
  Put32(b, 83, kBbsVideo);
  Put32(b, 107, kBbsKeyboard);
  b.resize(size);
  return b;
}

class ResidentTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fake().vectors[0x10] = kOwnVideo;
    fake().vectors[0x16] = kOwnKeyboard;
  }
  // Returns the live block and not a copy. Tests that compare before and after must copy it into a
  // value first.
  const Bytes& Published() const { return *fake_->residentBlock; }
};

TEST_F(ResidentTest, ExchangeSwapsAndSecondExchangeRestores) {
  fake().residentBlock = Block(1);
  const Bytes original = Published();
  DetectResidentBbs();
  ASSERT_TRUE(ResidentBbsPresent());

  ExchangeBbsVectors();
  EXPECT_EQ(fake().vectors[0x10], kBbsVideo);
  EXPECT_EQ(fake().vectors[0x16], kBbsKeyboard);
  EXPECT_EQ(Get32(Published(), 83), kOwnVideo);
  EXPECT_EQ(Get32(Published(), 107), kOwnKeyboard);
  // Nothing else of the block changes.
  for (size_t i = 0; i < original.size(); ++i) {
    if ((i >= 83 && i < 87) || (i >= 107 && i < 111)) continue;
    EXPECT_EQ(Published()[i], original[i]) << i;
  }

  // The block now holds the door's own vectors, so the same swap puts both sides back as they
  // were.
  ExchangeBbsVectors();
  EXPECT_EQ(fake().vectors[0x10], kOwnVideo);
  EXPECT_EQ(fake().vectors[0x16], kOwnKeyboard);
  EXPECT_EQ(Published(), original);
}

// A block that must not lead to an exchange, and whether it still counts as a BBS being present.
struct AbsentCase {
  const char* name;
  Bytes block;
  bool present;
};

class NoExchangeTest : public ResidentTest, public ::testing::WithParamInterface<AbsentCase> {};

TEST_P(NoExchangeTest, LeavesTheVectorsAlone) {
  fake().residentBlock = GetParam().block;
  const Bytes original = Published();
  DetectResidentBbs();
  EXPECT_EQ(ResidentBbsPresent(), GetParam().present);
  // The call is made even when no BBS was found, so it has to check for itself and do nothing.
  ExchangeBbsVectors();
  EXPECT_EQ(fake().vectors[0x10], kOwnVideo);
  EXPECT_EQ(fake().vectors[0x16], kOwnKeyboard);
  EXPECT_EQ(Published(), original);
}

// Presence and permission are separate: the first two cases have a valid signature but no
// exchange. Flag value 2 shows that bit 0 is what counts, not whether the byte is nonzero.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoExchangeTest,
    ::testing::Values(AbsentCase{"FlagZero", Block(0), true},
                      AbsentCase{"FlagBitZeroClear", Block(2), true},
                      AbsentCase{"WrongLengthByte", Block(1, 200, 6), false},
                      AbsentCase{"LowerCaseSignature", Block(1, 200, 5, "vorur"), false},
                      AbsentCase{"OtherSignature", Block(1, 200, 5, "VORUX"), false},
                      // Too short to hold the keyboard vector: never read past it.
                      AbsentCase{"BlockTooShort", Block(1, 110), false}),
    test::NameOfCase());

TEST_F(ResidentTest, ShortestUsableBlockWorks) {
  // The keyboard vector takes bytes 107 to 110, so 111 bytes is the smallest size that holds it.
  // The case with 110 bytes above is refused.
  fake().residentBlock = Block(1, 111);
  DetectResidentBbs();
  ASSERT_TRUE(ResidentBbsPresent());
  ExchangeBbsVectors();
  EXPECT_EQ(fake().vectors[0x16], kBbsKeyboard);
}

TEST_F(ResidentTest, NoAnswerMeansNoExchange) {
  fake().residentBlock.reset();
  DetectResidentBbs();
  EXPECT_FALSE(ResidentBbsPresent());
  ExchangeBbsVectors();
  EXPECT_EQ(fake().vectors[0x10], kOwnVideo);
  EXPECT_EQ(fake().vectors[0x16], kOwnKeyboard);
}

TEST_F(ResidentTest, FlagIsReadAtEveryExchange) {
  fake().residentBlock = Block(0);
  DetectResidentBbs();
  ExchangeBbsVectors();
  EXPECT_EQ(fake().vectors[0x10], kOwnVideo);
  (*fake().residentBlock)[10] = 1;
  // Detection is not run again, so the exchange must look at the flag in the live block and not at
  // a value remembered earlier.
  ExchangeBbsVectors();
  EXPECT_EQ(fake().vectors[0x10], kBbsVideo);
}

}  // namespace
}  // namespace korvante::coretest
