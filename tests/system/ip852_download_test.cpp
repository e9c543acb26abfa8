#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "driver/lon_driver_library.h"
#include "lon/cnip_packet.h"
#include "lon/frame_builders.h"
#include "system/ip852_download_fixture.h"

namespace ostrane::test {
namespace {

constexpr std::uint32_t kStateByte = 0xF015;  // read-only byte 21: the loader sets the state

class Ip852Download : public Ip852DownloadFixture {
 protected:
  void SetUp() override {
    if (!DeviceProgramBuilt()) GTEST_SKIP() << DeviceProgramPath() << " was not built";
  }

  // Stops the program and checks what a finished download must have left in its memory.
  void StopAndCheckMemory() {
    EXPECT_EQ(device_.Stop(), 0) << device_.StderrText();
    const std::vector<std::uint8_t> memory = ReadBinaryFile(dumpFile());
    ASSERT_EQ(memory.size(), 0x10000u) << "one device, 64 KiB";

    // Every image byte at its address, later records over earlier ones; a one-byte first
    // record goes in last.
    std::vector<ImageRecord> records = ReadImageRecords(kDemoNxe);
    ASSERT_FALSE(records.empty());
    if (records.front().data.size() == 1)
      std::rotate(records.begin(), records.begin() + 1, records.end());
    std::map<std::uint32_t, std::uint8_t> image;
    for (const ImageRecord& record : records) {
      for (std::size_t i = 0; i < record.data.size(); ++i)
        image[record.address + i] = record.data[i];
    }
    ASSERT_FALSE(image.empty());
    for (const auto& [address, value] : image) {
      if (address == kStateByte) continue;
      ASSERT_EQ(memory[address], value) << "address " << std::hex << address;
    }
    // The patched record's first three bytes are back.
    EXPECT_EQ(memory[0xFBC0], 0x41);
    EXPECT_EQ(memory[0xFBC1], 0xBF);
    EXPECT_EQ(memory[0xFBC2], 0x40);
    const std::vector<std::uint8_t> programId(memory.begin() + 0xF00D, memory.begin() + 0xF015);
    EXPECT_EQ(programId,
              (std::vector<std::uint8_t>{0x9F, 0xFF, 0xFF, 0x05, 0x01, 0x0A, 0x04, 0x01}));
    // All 64 KiB as the same download leaves the in-process device: configuration, tables,
    // state and checksums included.
    EXPECT_TRUE(memory == ReferenceMemory()) << "memory differs from the in-process download";
  }
};

TEST_F(Ip852Download, LoadsTheDemoImageIntoTheDeviceProgram) {
  ASSERT_TRUE(StartDevice());
  driver::LonDriverLibrary library(catalogue_.registry());
  EventHost host;
  ASSERT_EQ(Download(library, "lon1", host), 0) << library.lastOpenError();
  StopAndCheckMemory();
  const std::string log = device_.StderrText();
  EXPECT_NE(log.find("rx " + tool_.ToString() + " SPDU request"), std::string::npos) << log;
  EXPECT_NE(log.find("tx SPDU response"), std::string::npos) << log;
  EXPECT_EQ(device_.Counter("ip852 ", "duplicates"), 0);
  EXPECT_EQ(device_.Counter("device demo 0102030405AB ", "corrupt-frames"), 0);
}

// A tool on a new port each run is a new member to the device, which counts its packets to it
// from 0 again in the session it kept; the driver's state file still holds the old count.
TEST_F(Ip852Download, ARunOnANewPortHearsTheDeviceCountingAfresh) {
  ASSERT_TRUE(StartDeviceProgram({"--definition", kDemoDevices, "--port", "0",
                                  "--peer-any-loopback", "--dump-memory", dumpFile().string()}));
  catalogue_.Install(
      "lon1", "channel = ip852\nlocal = 127.0.0.1:0\npeer = " + deviceEndpoint_.ToString() + "\n");
  for (int run = 1; run <= 2; ++run) {
    driver::LonDriverLibrary library(catalogue_.registry());
    EventHost host;
    ASSERT_EQ(Download(library, "lon1", host), 0) << "run " << run;
    ASSERT_TRUE(std::filesystem::exists(catalogue_.DriverDirectory("lon1") / "ip852-state"));
  }
  StopAndCheckMemory();
}

TEST_F(Ip852Download, SucceedsThroughRetriesWhenTheDeviceLosesDatagrams) {
  // A lost datagram leaves a gap that each end holds the next ones for, escrow-time long: on
  // a link where nothing overtakes, a short escrow keeps a loss on both sides of one
  // transaction within its retries, as a default of 200 ms would not with a 64 ms timer.
  ASSERT_TRUE(
      StartDevice({"--drop-share", "0.1", "--seed", "7", "--escrow-time", "20", "--quiet"}));
  catalogue_.Install("lon1", "channel = ip852\nlocal = " + tool_.ToString() +
                                 "\npeer = " + deviceEndpoint_.ToString() + "\nescrow-time = 20\n");
  driver::LonDriverLibrary library(catalogue_.registry());
  EventHost host;
  ASSERT_EQ(Download(library, "lon1", host), 0);
  StopAndCheckMemory();
  EXPECT_GT(device_.Counter("ip852 ", "lost-sent"), 0) << device_.StderrText();
  EXPECT_GT(device_.Counter("ip852 ", "lost-received"), 0) << device_.StderrText();
  // Requests repeated after a lost answer were recognised, not carried out twice.
  EXPECT_GT(device_.Counter("device demo 0102030405AB ", "duplicates"), 0);
}

// While the image goes in, the test sends the device datagrams it must refuse: from a port that
// is not its peer, then from a peer: a replayed sequence number, a frame with a wrong CRC, a
// packet whose size field runs past the datagram.
TEST_F(Ip852Download, IgnoresStrangersAndDamagedPacketsDuringTheDownload) {
  LoopbackSocket injector, stranger;
  ASSERT_TRUE(StartDevice({"--peer", injector.endpoint().ToString()}));
  const std::uint8_t queryStatus[] = {0x51};
  // For another device, so that even the accepted packet changes nothing.
  const lon::Bytes frame =
      lon::MakeRequestFrame(lon::Address::ToNeuronId({1, 126}, {0, 0, 0, 0, 0, 1}), lon::Domain{},
                            1, queryStatus)
          .Encode();
  const auto datagram = [](const lon::Bytes& payload, std::uint32_t sequence) {
    lon::Bytes bytes;
    lon::CnipPacket::Data(payload, 0x5EED, sequence).AppendTo(bytes);
    return bytes;
  };
  lon::Bytes badCrc = frame;
  badCrc.back() ^= 0xFF;
  lon::Bytes oversized = datagram(frame, 2);
  oversized[1] += 8;

  bool injected = false;
  EventHost host;
  host.onEvent = [&](std::int32_t code) {
    if (injected || code != tDownloadCodeEvent_writememory) return;
    injected = true;
    stranger.SendTo(deviceEndpoint_, datagram(frame, 0));
    injector.SendTo(deviceEndpoint_, datagram(frame, 0));
    injector.SendTo(deviceEndpoint_, datagram(frame, 0));
    injector.SendTo(deviceEndpoint_, datagram(badCrc, 1));
    injector.SendTo(deviceEndpoint_, oversized);
  };
  driver::LonDriverLibrary library(catalogue_.registry());
  ASSERT_EQ(Download(library, "lon1", host), 0);
  ASSERT_TRUE(injected);
  StopAndCheckMemory();
  EXPECT_EQ(device_.Counter("ip852 ", "not-from-peer"), 1) << device_.StderrText();
  EXPECT_EQ(device_.Counter("ip852 ", "duplicates"), 1);
  EXPECT_EQ(device_.Counter("ip852 ", "bad-crc"), 1);
  EXPECT_EQ(device_.Counter("ip852 ", "malformed-datagrams"), 1);
  EXPECT_EQ(device_.Counter("ip852 ", "sessions-started"), 2) << "the tool's and the injector's";
}

TEST_F(Ip852Download, DeviceProgramRefusesAnUnusableStart) {
  if (!DeviceProgramBuilt()) GTEST_SKIP();
  // A FIFO without a writer would hold the start with SIGTERM unheard; /dev/zero never ends.
  const std::string fifo = (scratch_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string error;
  } cases[] = {
      {{"--definition", kDemoDevices, "--port", "0"},
       64,
       "--peer, --peer-any-loopback or --config-server"},
      {{"--definition", kDemoDevices, "--port", "0", "--config-server", "127.0.0.1:1"},
       1,
       "sent no channel membership within 3000 ms"},
      {{"--definition", kDemoDevices, "--port", "0", "--peer", "localhost"}, 64, "--peer"},
      {{"--definition", kDemoDevices, "--peer-any-loopback", "--drop-share", "2"},
       64,
       "--drop-share"},
      {{"--definition", (scratch_ / "none.def").string(), "--peer-any-loopback", "--port", "0"},
       1,
       "none.def: cannot be read"},
      {{"--definition", fifo, "--peer-any-loopback", "--port", "0"},
       1,
       fifo + ": cannot be read: not a regular file"},
      {{"--definition", "/dev/zero", "--peer-any-loopback", "--port", "0"},
       1,
       "/dev/zero: cannot be read: not a regular file"},
      {{"--definition", kDemoDevices, "--peer-any-loopback", "--port", "0", "--secret-file", fifo},
       1,
       "not a regular file"},
      {{"--definition", kDemoDevices, "--peer-any-loopback", "--port", "0", "--secret-file",
        "/dev/zero"},
       1,
       "not a regular file"},
  };
  for (const auto& c : cases) {
    DeviceProcess process;
    ASSERT_TRUE(process.Start(c.arguments, scratch_ / "refused.log"));
    EXPECT_FALSE(process.WaitListening());  // ends without a listening line
    EXPECT_EQ(process.Stop(std::chrono::milliseconds(5000)), c.status);
    EXPECT_NE(process.StderrText().find(c.error), std::string::npos) << process.StderrText();
  }
}

}  // namespace
}  // namespace ostrane::test
