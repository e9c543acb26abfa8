#include "driver/local_node.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrane::driver {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr lon::NeuronId kHostId = {0x0F, 0x05, 0x7A, 0x00, 0x00, 0x01};
constexpr std::uint8_t kRequest = 3;
constexpr std::uint8_t kAcknowledged = 0;

// Update Domain data: index, ID(6), subnet, node | 0x80, length, key(6).
Bytes UpdateDomainData(std::uint8_t index, Bytes id, std::uint8_t subnet, std::uint8_t node,
                       std::uint8_t length) {
  Bytes data = {index};
  id.resize(6, 0);
  data.insert(data.end(), id.begin(), id.end());
  data.insert(data.end(), {subnet, static_cast<std::uint8_t>(node | 0x80), length});
  data.insert(data.end(), {0xA7, 0xC3, 0xA7, 0xC3, 0xA7, 0xC3});
  return data;
}

class LocalNodeTest : public ::testing::Test {
 protected:
  LocalNode::Answer Send(std::uint8_t code, const Bytes& data, std::uint8_t service = kRequest) {
    return node.Handle(service, code, data);
  }

  LocalNode node{kHostId};
};

TEST_F(LocalNodeTest, AFreshNodeHasNoDomainAndSendsFromZeroInTheEmptyDomain) {
  const auto answer = Send(0x6A, {0});
  ASSERT_TRUE(answer.responded);
  EXPECT_EQ(answer.code, 0x2A);
  ASSERT_EQ(answer.data.size(), 15u);
  EXPECT_EQ(answer.data[8], 0xFF) << "an entry never written reads back as unused";
  EXPECT_FALSE(node.configured());
  EXPECT_EQ(node.SourceAddress(), (lon::SubnetNode{0, 0}));
  EXPECT_EQ(node.SourceDomain(), lon::Domain{});
}

TEST_F(LocalNodeTest, UpdateDomainIsReadBackAndAddressesTheNodeOnceConfigured) {
  const Bytes update = UpdateDomainData(0, {0x4A, 0x01, 0x02}, 3, 17, 3);
  EXPECT_EQ(Send(0x63, update).code, 0x23);

  const auto query = Send(0x6A, {0});
  EXPECT_EQ(query.code, 0x2A);
  EXPECT_EQ(query.data, Bytes(update.begin() + 1, update.end()));
  EXPECT_EQ(node.SourceAddress(), (lon::SubnetNode{0, 0})) << "not configured yet";

  EXPECT_EQ(Send(0x6C, {3, 4}).code, 0x2C);
  EXPECT_TRUE(node.configured());
  EXPECT_EQ(node.SourceAddress(), (lon::SubnetNode{3, 17}));
  const std::uint8_t id[] = {0x4A, 0x01, 0x02};
  EXPECT_EQ(node.SourceDomain(), lon::Domain::FromBytes(id));
}

TEST_F(LocalNodeTest, RefusesDomainEntriesThatCannotAddressIt) {
  const Bytes good = UpdateDomainData(0, {0x00}, 1, 127, 1);
  ASSERT_EQ(Send(0x63, good).code, 0x23);

  const std::vector<Bytes> refused = {
      UpdateDomainData(1, {0x00}, 1, 127, 1),  // only entry 0
      UpdateDomainData(0, {0x00}, 0, 127, 1),  // subnet 0
      UpdateDomainData(0, {0x00}, 1, 0, 1),    // node 0
      UpdateDomainData(0, {0x00}, 1, 127, 2),  // no such domain length
      Bytes(good.begin(), good.end() - 1),     // one byte short
  };
  for (const Bytes& data : refused) {
    EXPECT_EQ(Send(0x63, data).code, 0x03);
  }
  EXPECT_EQ(Send(0x6A, {0}).data, Bytes(good.begin() + 1, good.end())) << "entry changed";
}

TEST_F(LocalNodeTest, SetNodeModeChangesStateAndModeOrFails) {
  EXPECT_EQ(Send(0x6C, {0}).code, 0x2C);
  EXPECT_FALSE(node.online());
  EXPECT_EQ(Send(0x6C, {1}).code, 0x2C);
  EXPECT_TRUE(node.online());

  for (const Bytes& data : {Bytes{}, Bytes{3, 5}, Bytes{3}, Bytes{1, 0}, Bytes{7}}) {
    EXPECT_EQ(Send(0x6C, data).code, 0x0C);
  }
  EXPECT_FALSE(node.configured());
}

TEST_F(LocalNodeTest, AcknowledgedServiceCarriesTheCommandOutWithoutAResponse) {
  const auto answer = Send(0x6C, {3, 4}, kAcknowledged);
  EXPECT_FALSE(answer.responded);
  EXPECT_TRUE(node.configured());
}

TEST_F(LocalNodeTest, ReadMemoryReadsItsOwnReadOnlyStructure) {
  const auto id = Send(0x6D, {1, 0x00, 0x00, 6});
  EXPECT_EQ(id.code, 0x2D);
  EXPECT_EQ(id.data, Bytes(kHostId.begin(), kHostId.end()));
  EXPECT_EQ(Send(0x6D, {1, 0x00, 0x06, 1}).data, Bytes{LocalNode::kHostModel});
  EXPECT_EQ(Send(0x6D, {1, 0x00, 24, 2}).data, (Bytes{0xBB, 0xBB}));
  EXPECT_EQ(Send(0x6D, {1, 0x00, 45, 1}).code, 0x2D);

  for (const Bytes& data : {Bytes{1, 0x00, 45, 2}, Bytes{1, 0x01, 0x00, 1}, Bytes{2, 0, 0, 1},
                            Bytes{0, 0, 0, 1}, Bytes{1, 0, 0, 0}, Bytes{1, 0, 0}}) {
    EXPECT_EQ(Send(0x6D, data).code, 0x0D);
  }
}

TEST_F(LocalNodeTest, OtherMessagesGetTheirFailureResponse) {
  EXPECT_EQ(Send(0x51, {}).code, 0x11);
  EXPECT_EQ(Send(0x6E, {0, 0, 0, 1, 0, 0}).code, 0x0E);
  EXPECT_EQ(Send(0x66, {0, 0, 0, 0, 0, 0}).code, 0x06);
}

TEST_F(LocalNodeTest, NonGroupTimerTakesFourBitCodes) {
  EXPECT_TRUE(node.SetNonGroupTimer(15));
  EXPECT_EQ(node.nonGroupTimer(), 15);
  EXPECT_FALSE(node.SetNonGroupTimer(16));
  EXPECT_EQ(node.nonGroupTimer(), 15);
}

}  // namespace
}  // namespace ostrane::driver
