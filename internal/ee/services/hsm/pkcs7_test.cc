/*
 * Checks the padding functions with 16-byte blocks: first round trips at lengths around the block
 * boundaries, then malformed input, which has to be refused and left unchanged.
 */
#include "internal/ee/services/hsm/pkcs7.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvarine::hsm {
namespace {

cipher::SecretBytes Bytes(std::vector<uint8_t> b) { return cipher::SecretBytes(b); }

TEST(Pkcs7Test, PadsToWholeBlocksWithTheLengthAsEachByte) {
  for (size_t size : {0, 1, 15, 16, 17, 31, 32}) {
    // 0xee lies outside the pad values 1 to 16, so data cannot pass for padding.
    std::vector<uint8_t> data(size, 0xee);
    cipher::SecretBytes padded = Pkcs7Pad(data, 16);
    const size_t pad = 16 - size % 16;
    ASSERT_EQ(padded.size(), size + pad) << size;
    for (size_t i = size; i < padded.size(); ++i) EXPECT_EQ(padded.data()[i], pad) << size;
    ASSERT_TRUE(Pkcs7Unpad(padded, 16)) << size;
    EXPECT_EQ(padded, cipher::SecretBytes(data)) << size;
  }
}

TEST(Pkcs7Test, RefusesMalformedPaddingAndLeavesTheDataAlone) {
  std::vector<uint8_t> block(16, 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"not whole blocks", std::vector<uint8_t>(17, 1)},
      {"last byte 0", std::vector<uint8_t>(16, 0)},
      {"last byte above the block", std::vector<uint8_t>(32, 17)},
      {"pad bytes disagree",
       [&] {
         auto b = block;
         // The last byte says 4, so bytes 12 to 15 are the padding; this spoils the first of them,
         // the one furthest from the end.
         b[12] = 5;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    cipher::SecretBytes data = Bytes(c.data);
    EXPECT_FALSE(Pkcs7Unpad(data, 16)) << c.name;
    EXPECT_EQ(data, Bytes(c.data)) << c.name;
  }
  // A block of sixteen 16s is the padding of empty data.
  cipher::SecretBytes full = Bytes(std::vector<uint8_t>(16, 16));
  ASSERT_TRUE(Pkcs7Unpad(full, 16));
  EXPECT_TRUE(full.empty());
}

}  // namespace
}  // namespace kolvarine::hsm
