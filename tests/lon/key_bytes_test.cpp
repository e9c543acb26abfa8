// Keys masked in trace lines and raw logs: the Update Domain request and the Query Domain answer
// (domain entry: ID[6], subnet, node, flags and ID length, key[6]; izot/lon-stack-dx
// include/izot/lon_types.h), in a decoded frame and anywhere in a link message.
#include "lon/key_bytes.h"

#include <gtest/gtest.h>

#include "lon/frame.h"
#include "lon/frame_builders.h"
#include "lon/usb_link.h"

namespace ostrane::lon {
namespace {

// Update Domain of domain index 0: code 0x63, index 0, ID 2A (length 1), subnet 1, node 0x80|126,
// flags with ID length 1, then the key 01..06 as entry bytes 9..14.
const Bytes kUpdateDomain = {0x63, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                             0xFE, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
// Its Query Domain answer: code 0x2A and the entry.
const Bytes kQueryDomainAnswer = {0x2A, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                                  0xFE, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const Bytes kKey = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

TEST(KeyBytes, FindsTheKeyOfEachMessageThatCarriesOne) {
  const struct {
    const char* name;
    Bytes apdu;
    bool response;
    std::optional<std::size_t> offset;
  } cases[] = {
      {"UpdateDomain", kUpdateDomain, false, 11},
      {"QueryDomainAnswer", kQueryDomainAnswer, true, 10},
      {"UpdateDomainCutShort", Bytes(kUpdateDomain.begin(), kUpdateDomain.end() - 1), false,
       std::nullopt},
      {"UpdateDomainAsAnAnswerCode", kUpdateDomain, true, std::nullopt},
      {"ReadMemory", {0x6D, 0x01, 0x00, 0x0D, 0x08}, false, std::nullopt},
      {"Empty", {}, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyOffset(c.apdu, c.response), c.offset) << c.name;
}

TEST(KeyBytes, FrameDescriptionsShowNoKeyByte) {
  const Address to = Address::ToNeuronId({1, 126}, {0, 0, 0, 0, 0, 1});
  const Frame request = MakeRequestFrame(to, Domain{}, 3, kUpdateDomain);
  const std::string requestText = request.Describe();
  EXPECT_NE(requestText.find("apdu 63 00 2A 00 00 00 00 00 01 FE 01 ** ** ** ** ** **"),
            std::string::npos)
      << requestText;
  Frame answer = request;
  answer.kind = PduKind::kResponse;
  answer.apdu = kQueryDomainAnswer;
  const std::string answerText = answer.Describe();
  EXPECT_NE(answerText.find("apdu 2A 2A 00 00 00 00 00 01 FE 01 ** ** ** ** ** **"),
            std::string::npos)
      << answerText;
}

TEST(KeyBytes, RawLinkBytesShowNoKeyPlainOrStuffed) {
  // A key byte equal to the link's flag goes out doubled: both forms are masked.
  Bytes withFlag = kUpdateDomain;
  withFlag[13] = kLinkFlag;
  Bytes message = {0x12, 0x34};
  message.insert(message.end(), withFlag.begin(), withFlag.end());
  const auto keys = UpdateDomainKeysIn(message);
  ASSERT_EQ(keys.size(), 1u);
  const Bytes stuffed = DoubleFlags(message);
  const Bytes stuffedKey = DoubleFlags(keys[0]);
  const std::string text = HexTextWithout(stuffed, {keys[0], stuffedKey});
  EXPECT_EQ(text.find("01 02 7E"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("01 ** ** ** ** ** ** **")) << text;  // six bytes and the doubling
  EXPECT_EQ(HexTextWithout(kKey, {}), "01 02 03 04 05 06");
}

}  // namespace
}  // namespace ostrane::lon
