/*
 * Checks the transmit, repeat and receive timers against the code tables, and shows that codes
 * above 15 are read as 15.
 */
#include "lon/transaction_timers.h"

#include <gtest/gtest.h>

namespace ostrane::lon {
namespace {

using std::chrono::milliseconds;

TEST(TransactionTimers, CodesFollowTheTables) {
  // Each even code doubles the one two places before it, and each odd code is half again its even
  // neighbour: code 4 is 64, code 5 is 96.
  const int transmit[16] = {16,  24,  32,  48,  64,   96,   128,  192,
                            256, 384, 512, 768, 1024, 1536, 2048, 3072};
  // Each receive value is eight times the transmit value of the same code: 3072 × 8 = 24576.
  const int receive[16] = {128,  192,  256,  384,  512,  768,   1024,  1536,
                           2048, 3072, 4096, 6144, 8192, 12288, 16384, 24576};
  for (std::uint8_t code = 0; code < 16; ++code) {
    EXPECT_EQ(TransmitTimer(code), milliseconds(transmit[code])) << int{code};
    EXPECT_EQ(RepeatTimer(code), milliseconds(transmit[code])) << int{code};
    EXPECT_EQ(ReceiveTimer(code), milliseconds(receive[code])) << int{code};
  }
}

TEST(TransactionTimers, CodesAbove15AreTakenAs15) {
  EXPECT_EQ(TransmitTimer(16), milliseconds(3072));
  EXPECT_EQ(TransmitTimer(255), milliseconds(3072));
  EXPECT_EQ(ReceiveTimer(200), milliseconds(24576));
}

}  // namespace
}  // namespace ostrane::lon
