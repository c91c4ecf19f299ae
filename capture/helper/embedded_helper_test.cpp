/*
 * Compares the embedded bytes with the built helper file that QUORVIN_HELPER_FILE names.
 */
#include "capture/helper/embedded_helper.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace quorvin::capture {
namespace {

TEST(EmbeddedHelper, CarriesTheBuiltExecutableByteForByte) {
  std::ifstream in(QUORVIN_HELPER_FILE, std::ios::binary);
  ASSERT_TRUE(in) << QUORVIN_HELPER_FILE;
  std::vector<std::uint8_t> built((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto embedded = embedded_helper_program();
  // Sizes must match first, because std::equal reads as many bytes from built as embedded holds.
  ASSERT_EQ(embedded.size(), built.size());
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), built.begin()));
  ASSERT_GE(embedded.size(), 4u);
  EXPECT_EQ(embedded[0], 0x7f);
  EXPECT_EQ(embedded[1], 'E');
}

}  // namespace
}  // namespace quorvin::capture
