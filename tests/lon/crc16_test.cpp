#include "lon/crc16.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace ostrane::lon {
namespace {

std::span<const std::uint8_t> Ascii(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc16, CheckValueOfTheCatalogue) {
  EXPECT_EQ(Crc16(Ascii("123456789")), 0xD64E);
}

TEST(Crc16, EmptyInputIsTheComplementedInitialValue) {
  EXPECT_EQ(Crc16({}), 0x0000);
}

// A frame followed by its CRC, high byte first, leaves this CRC's fixed residue (0x1D0F in the
// catalogue, before the final complement): proof that the CRC goes out high byte first and that
// a receiver may check a frame by running the CRC over all of it.
TEST(Crc16, FrameWithItsCrcLeavesTheConstantResidue) {
  for (std::string_view text : {"1", "123456789", "LonTalk frame"}) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const std::uint16_t crc = Crc16(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    bytes.push_back(static_cast<std::uint8_t>(crc));
    EXPECT_EQ(Crc16(bytes), 0xE2F0) << text;
  }
}

}  // namespace
}  // namespace ostrane::lon
