#include "driver/ip852_definition.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "driver/driver_catalogue_fixture.h"
#include "driver/ip852_secret.h"
#include "driver/loopback_socket.h"
#include "driver/vk_status.h"
#include "lon/frame.h"
#include "lon/frame_builders.h"

namespace ostrane::driver {
namespace {

namespace fs = std::filesystem;
using test::kLoopback;

constexpr char kSecretDigits[] = "000102030405060708090a0b0c0d0e0f";
constexpr CnipSecret kSecret = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

DriverDefinition Parse(const std::string& text, const fs::path& base = "/registry/key") {
  std::string error;
  auto definition = ParseDriverDefinition(text, base, error);
  EXPECT_TRUE(definition) << error;
  return definition.value_or(DriverDefinition{});
}

// A directory for secret files, removed at the end.
class ScratchDirectory {
 public:
  ScratchDirectory() : path_(test::UniqueTestDirectory("ip852")) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path Write(const std::string& name, const std::string& content, fs::perms mode) const {
    const fs::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    fs::permissions(file, mode);
    return file;
  }

 private:
  fs::path path_;
};

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

TEST(Ip852Definition, ReadsEndpointsAndTrace) {
  const DriverDefinition definition = Parse(
      "channel = ip852\n"
      "local = 127.0.0.1:0\n"
      "peer = 192.0.2.1\n"
      "peer = 192.0.2.2:1700\n"
      "pcap = trace.pcap\n");
  ChannelSetupError error;
  auto config = ReadIp852Definition(definition, {}, error);
  ASSERT_TRUE(config) << error.text;
  EXPECT_EQ(config->local, (Ip852Endpoint{kLoopback, 0}));
  EXPECT_EQ(config->peers, (std::vector<Ip852Endpoint>{{0xC0000201, 1628}, {0xC0000202, 1700}}));
  EXPECT_EQ(config->pcapPath, fs::path("/registry/key/trace.pcap"));
  EXPECT_FALSE(config->secret);

  // The host's trace option wins over the definition's.
  config = ReadIp852Definition(definition, {.pcapPath = "/tmp/host.pcap"}, error);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->pcapPath, fs::path("/tmp/host.pcap"));
}

TEST(Ip852Definition, LocalDefaultsToEveryAddressOnTheIp852Port) {
  ChannelSetupError error;
  const auto config = ReadIp852Definition(Parse("channel = ip852\npeer = 10.0.0.1\n"), {}, error);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->local, (Ip852Endpoint{0, 1628}));
  EXPECT_EQ(config->escrowTime, 200u);
}

TEST(Ip852Definition, ReadsTheEscrowTime) {
  ChannelSetupError error;
  for (const auto& [text, value] : {std::pair{"0", 0u}, {"75", 75u}, {"5000", 5000u}}) {
    const auto config = ReadIp852Definition(
        Parse(std::string("channel = ip852\npeer = 10.0.0.1\nescrow-time = ") + text + "\n"), {},
        error);
    ASSERT_TRUE(config) << error.text;
    EXPECT_EQ(config->escrowTime, value);
  }
}

TEST(Ip852Definition, RefusesBrokenDefinitionsNamingTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"channel = ip852\npeer = 10.0.0.1\ndevices = x.def\n",
       "line 3: 'devices' is not a setting of channel type 'ip852'"},
      {"channel = ip852\npeer = router.example\n", "line 2: 'peer' needs an IPv4 address"},
      {"channel = ip852\npeer = 10.0.0.1:70000\n", "line 2: 'peer' needs an IPv4 address"},
      {"channel = ip852\nlocal = 0.0.0.0:1\nlocal = 0.0.0.0:2\npeer = 10.0.0.1\n",
       "line 3: 'local' needs to be given once"},
      {"channel = ip852\nlocal = 127.0.0.1:0\n", "needs at least one 'peer' line"},
      {"channel = ip852\npeer = 10.0.0.1\nsecret-file = a\nsecret-file = b\n",
       "line 4: 'secret-file' needs to be given once"},
      {"channel = ip852\npeer = 10.0.0.1\nescrow-time = 5001\n",
       "line 3: 'escrow-time' needs milliseconds from 0 to 5000"},
      {"channel = ip852\npeer = 10.0.0.1\nescrow-time = -1\n",
       "line 3: 'escrow-time' needs milliseconds from 0 to 5000"},
  };
  for (const auto& c : cases) {
    ChannelSetupError error;
    EXPECT_FALSE(ReadIp852Definition(Parse(c.text), {}, error)) << c.text;
    EXPECT_EQ(error.status, kVkStatusBadDefinition) << c.text;
    EXPECT_NE(error.text.find(c.error), std::string::npos) << error.text;
  }
}

TEST(Ip852Secret, ReadsThirtyTwoHexDigitsFromAPrivateFile) {
  const ScratchDirectory scratch;
  std::string error;
  const auto secret = ReadCnipSecretFile(
      scratch.Write("secret", "00010203 04050607\r\n08090A0B0c0d0e0f\n", kOwnerOnly), error);
  ASSERT_TRUE(secret) << error;
  EXPECT_EQ(*secret, kSecret);
}

TEST(Ip852Secret, RefusesFilesOthersCanReachOrThatHoldNoSecret) {
  const ScratchDirectory scratch;
  const struct {
    const char* content;
    fs::perms mode;
    const char* error;
  } cases[] = {
      {kSecretDigits, kOwnerOnly | fs::perms::group_read | fs::perms::others_read,
       "accessible to group or others (mode 0644); make it private with chmod 600"},
      {kSecretDigits, kOwnerOnly | fs::perms::group_read, "(mode 0640)"},
      {kSecretDigits, kOwnerOnly | fs::perms::others_write, "(mode 0602)"},
      {"000102030405060708090a0b0c0d0e0", kOwnerOnly, "exactly 32 hexadecimal digits"},
      {"000102030405060708090a0b0c0d0e0f0", kOwnerOnly, "exactly 32 hexadecimal digits"},
      {"000102030405060708090a0b0c0d0e0g", kOwnerOnly, "exactly 32 hexadecimal digits"},
      {"secret = 000102030405060708090a0b0c0d0e0f", kOwnerOnly, "exactly 32 hexadecimal digits"},
      {"", kOwnerOnly, "exactly 32 hexadecimal digits"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path file = scratch.Write("secret" + std::to_string(n++), c.content, c.mode);
    std::string error;
    EXPECT_FALSE(ReadCnipSecretFile(file, error)) << c.content;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    // Not a single pair of the digits shows, whatever the file held.
    EXPECT_EQ(error.find("0a0b"), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(
      ReadCnipSecretFile(scratch.Write("dir-is-not", "", kOwnerOnly).parent_path(), error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_FALSE(ReadCnipSecretFile("/nonexistent/secret", error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  // A FIFO without a writer would hold the open for ever; /dev/zero never ends.
  const fs::path fifo = scratch.Write("fifo-placeholder", "", kOwnerOnly).parent_path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
    EXPECT_FALSE(ReadCnipSecretFile(path, error)) << path;
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
}

// The driver library opens an ip852 driver of the catalogue and carries a request to a peer
// that the test plays with a plain socket, which answers as a device would.
class Ip852Driver : public ::testing::Test {
 protected:
  void Install(const std::string& extra) {
    catalogue_.Install("lon1", "channel = ip852\nlocal = " + local_.ToString() +
                                   "\npeer = " + device_.endpoint().ToString() + "\n" + extra);
  }
  void WriteSecret(fs::perms mode) {
    catalogue_.WriteDriverFile("lon1", "key", kSecretDigits);
    fs::permissions(catalogue_.DriverDirectory("lon1") / "key", mode);
  }

  test::CatalogueDirectory catalogue_;
  test::LoopbackSocket device_;
  Ip852Endpoint local_{kLoopback, test::FreeLoopbackPort()};
  LonDriverLibrary library_{catalogue_.registry()};
};

TEST_F(Ip852Driver, RefusesASecretFileOthersCanRead) {
  WriteSecret(kOwnerOnly | fs::perms::group_read | fs::perms::others_read);
  Install("secret-file = key\n");
  EXPECT_EQ(library_.VkDrvOpen("lon1"), kVkStatusChannelFailed);
  EXPECT_NE(library_.lastOpenError().find("line 4: secret file"), std::string::npos)
      << library_.lastOpenError();
  EXPECT_NE(library_.lastOpenError().find("chmod 600"), std::string::npos);
  EXPECT_FALSE(library_.isOpen());
}

TEST_F(Ip852Driver, CarriesARequestToTheNeuronIdAndItsResponseBack) {
  WriteSecret(kOwnerOnly);
  Install("secret-file = key\n");
  ASSERT_EQ(library_.VkDrvOpen("lon1"), kVkSuccess) << library_.lastOpenError();

  // The test's device: reads the request, answers it from 0/0 in a secure packet of its own.
  const std::array<std::uint8_t, 6> id = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
  const std::uint8_t readProgramId[] = {0x01, 0x00, 0x0D, 0x08};
  std::uint8_t responseCode = 0;
  std::int32_t responseLength = 0;
  std::array<std::uint8_t, 32> response{};
  lon::Bytes seen;
  auto answer = [&] {
    const auto datagram = device_.Receive();
    if (!datagram) return;
    const lon::CnipDatagram decoded = lon::DecodeDatagram(*datagram);
    if (decoded.packets.size() != 1) return;
    const lon::CnipPacket& packet = decoded.packets[0];
    if (!packet.digest || !CnipDigestMatches(packet.Encode(), kSecret, *packet.digest)) {
      return;
    }
    seen = packet.payload;
    const auto request = lon::Frame::Decode(packet.payload);
    if (!request) return;
    const std::uint8_t apdu[] = {0x2D, 0x9F, 0xFF, 0xFF, 0x05, 0x01, 0x0A, 0x04, 0x01};
    // Stamped with the request's time: a device whose clock is in step with ours.
    lon::CnipPacket reply = lon::CnipPacket::Data(
        lon::MakeResponseFrame(*request, {}, apdu).Encode(), 77, 0, packet.timestamp);
    reply.flags = lon::kCnipFlagSecurity;
    reply.digest = ComputeCnipDigest(reply.Encode(), kSecret);
    lon::Bytes bytes;
    reply.AppendTo(bytes);
    device_.SendTo(local_, bytes);
  };
  std::thread answering(answer);
  const std::int16_t status =
      library_.VkMsgSendNID_RTFAR(0, kVkServiceRequestResponse, 0, 3, 0, 10, 0, id, 0x6D,
                                  readProgramId, 0, 0, 200, responseCode, responseLength, response);
  answering.join();

  EXPECT_EQ(status, kVkSuccess);
  EXPECT_EQ(responseCode, 0x2D);
  ASSERT_EQ(responseLength, 8);
  EXPECT_EQ(response[0], 0x9F);
  const auto request = lon::Frame::Decode(seen);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, lon::PduKind::kRequest);
  EXPECT_EQ(request->address.form, lon::AddressForm::kNeuronId);
  EXPECT_EQ(request->address.neuronId, id);
  EXPECT_EQ(request->apdu, (lon::Bytes{0x6D, 0x01, 0x00, 0x0D, 0x08}));
  EXPECT_EQ(library_.VkDrvClose(), kVkSuccess);
}

}  // namespace
}  // namespace ostrane::driver
