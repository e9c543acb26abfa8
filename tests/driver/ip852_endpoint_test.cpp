#include "driver/ip852_endpoint.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

namespace ostrane::driver {
namespace {

TEST(Ip852Endpoint, ParsesAddressWithOrWithoutPort) {
  const struct {
    const char* text;
    std::optional<Ip852Endpoint> expected;
  } cases[] = {
      {"127.0.0.1", Ip852Endpoint{0x7F000001, 1628}},
      {"192.0.2.10:1629", Ip852Endpoint{0xC000020A, 1629}},
      {"0.0.0.0:0", Ip852Endpoint{0, 0}},
      {"255.255.255.255:65535", Ip852Endpoint{0xFFFFFFFF, 65535}},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.256", std::nullopt},
      {"127.0.0", std::nullopt},
      {"127.0.0.1.5", std::nullopt},
      {"127..0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:+5", std::nullopt},
      {" 127.0.0.1", std::nullopt},
      {"localhost:1628", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIp852Endpoint(c.text, kIp852DefaultPort), c.expected) << c.text;
  }
}

TEST(Ip852Endpoint, RoundTripsThroughTextAndSockaddr) {
  const Ip852Endpoint endpoint{0xC000020A, 40000};
  EXPECT_EQ(endpoint.ToString(), "192.0.2.10:40000");
  EXPECT_EQ(ParseIp852Endpoint(endpoint.ToString(), 0), endpoint);
  EXPECT_EQ(Ip852Endpoint::FromSockaddr(endpoint.ToSockaddr()), endpoint);
  EXPECT_FALSE(endpoint.IsLoopback());
  EXPECT_TRUE((Ip852Endpoint{0x7F010203, 1}.IsLoopback()));
}

}  // namespace
}  // namespace ostrane::driver
