// Source of the layout: github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/LtIpPackets.cpp,
// LtIpDevRegister::build and ::parse (field order; the name length counts the terminating
// zero, LtIpMaster.cpp doSendDevRegister); packet type 0x03 and 0x71 as Wireshark's CN/IP
// dissector (epan/dissectors/packet-cnip.c) names them.
#include "lon/cnip_device_registration.h"

#include <gtest/gtest.h>

namespace ostrane::lon {
namespace {

const Bytes kRegistration{
    0xE1, 0x00, 0x00, 0x10,              // date-time
    0x01,                                // ip flags: UDP
    0x00,                                // router type: configured
    0x02,                                // LonTalk flags: supports authentication
    0x02,                                // node type: IP node
    0x00,                                // no multicast address
    0x00,                                // 0
    0x03, 0xE8,                          // channel timeout 1000 ms
    0x00, 0x06,                          // 6 bytes of Neuron IDs
    0x06, 0x5C,                          // unicast port 1628
    0x7F, 0x00, 0x00, 0x01,              // unicast address 127.0.0.1
    0x00, 0x00, 0x00, 0x00,              // membership date-time: none yet
    0x00, 0x00, 0x00, 0x00,              // send-list date-time: none yet
    0x7F, 0x00, 0x00, 0x01,              // configuration server 127.0.0.1
    0x00, 0x00, 0x00, 0x00,              // no time server
    0x00, 0x00, 0x00, 0x00,              // no second time server
    0x06, 0x5D,                          // configuration server port 1629
    0x00, 0x00,                          // time server port
    0x00, 0x00,                          // second time server port
    0x00, 0x00,                          // 0
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06,  // Neuron ID
    0x03, 'o',  'k',  0x00,              // name length with its zero, name
};

CnipDeviceRegistration Registration() {
  CnipDeviceRegistration r;
  r.dateTime = 0xE1000010;
  r.lonTalkFlags = kCnipLonTalkFlagAuthentication;
  r.channelTimeout = 1000;
  r.unicastPort = 1628;
  r.unicastAddress = 0x7F000001;
  r.configServer = {0x7F000001, 1629};
  r.neuronIds = {{1, 2, 3, 4, 5, 6}};
  r.name = "ok";
  return r;
}

TEST(CnipDeviceRegistration, EncodesEveryFieldInOrder) {
  EXPECT_EQ(Registration().Encode(), kRegistration);
  EXPECT_EQ(kRegistration.size(), CnipDeviceRegistration::kFixedSize + 6 + 4);
  EXPECT_EQ(CnipDeviceRegistration::Decode(kRegistration), Registration());
}

TEST(CnipDeviceRegistration, MulticastEntriesFollowTheFixedPart) {
  CnipDeviceRegistration r = Registration();
  r.multicast = {{0xEFC0544C, 1628}};
  const Bytes bytes = r.Encode();
  ASSERT_EQ(bytes.size(), kRegistration.size() + 8);
  EXPECT_EQ(bytes[8], 1);  // multicast count
  EXPECT_EQ(Bytes(bytes.begin() + 48, bytes.begin() + 56),
            (Bytes{0xEF, 0xC0, 0x54, 0x4C, 0x06, 0x5C, 0x00, 0x00}));
  EXPECT_EQ(CnipDeviceRegistration::Decode(bytes), r);
}

TEST(CnipDeviceRegistration, RefusesWhatIsCutShortOrNotWholeNeuronIds) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes oddIds = kRegistration;
  oddIds[13] = 0x05;  // 5 bytes of Neuron IDs
  const Case cases[] = {
      {"fixed part cut", Bytes(kRegistration.begin(), kRegistration.begin() + 47)},
      {"name cut", Bytes(kRegistration.begin(), kRegistration.end() - 1)},
      {"no name length", Bytes(kRegistration.begin(), kRegistration.begin() + 54)},
      {"ids not whole", oddIds},
  };
  for (const Case& c : cases) EXPECT_FALSE(CnipDeviceRegistration::Decode(c.bytes)) << c.name;
}

}  // namespace
}  // namespace ostrane::lon
