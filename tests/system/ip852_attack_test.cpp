// Attacks on the IP-852 channel from outside, kept as regression tests: a recorded secured
// download replayed to a device program and to the tool, an on-path proxy without the secret
// that withholds an answer and hands it in later, a flood of refused datagrams during a
// download to an absent device, and a flood while the device program is told to stop. Every
// flood is bounded in count and time and stays on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "driver/lon_driver_library.h"
#include "driver/pcap_file.h"
#include "lon/cnip_packet.h"
#include "lon/frame.h"
#include "lon/frame_builders.h"
#include "system/ip852_download_fixture.h"

namespace ostrane::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Sends one datagram over and over from its own socket until told to stop, for at most
// `longest` and `most` datagrams.
class Flood {
 public:
  Flood(const LoopbackSocket& from, driver::Ip852Endpoint to, lon::Bytes datagram,
        milliseconds longest = milliseconds(20'000), long most = 20'000'000)
      : thread_([this, &from, to, datagram = std::move(datagram), longest, most] {
          const auto end = steady_clock::now() + longest;
          for (long i = 0; i < most && !stop_ && steady_clock::now() < end; ++i) {
            try {
              from.SendTo(to, datagram);
              ++sent_;
            } catch (const std::runtime_error&) {
              std::this_thread::yield();
            }
          }
          over_ = true;
        }) {}
  ~Flood() { Stop(); }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool over() const { return over_; }
  long sent() const { return sent_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> over_{false};
  std::atomic<long> sent_{0};
  std::thread thread_;
};

// A data packet whose frame has a wrong CRC: refused after the full decoding.
lon::Bytes DamagedDatagram() {
  const std::uint8_t queryStatus[] = {0x51};
  lon::Bytes frame = lon::MakeRequestFrame(lon::Address::ToNeuronId({1, 126}, {0, 0, 0, 0, 0, 1}),
                                           lon::Domain{}, 1, queryStatus)
                         .Encode();
  frame.back() ^= 0xFF;
  lon::Bytes datagram;
  lon::CnipPacket::Data(frame, 0x5EED, 0).AppendTo(datagram);
  return datagram;
}

// The request or response a datagram of one packet carries; nothing for anything else.
std::optional<lon::Frame> FrameOf(const lon::Bytes& datagram) {
  const lon::CnipDatagram decoded = lon::DecodeDatagram(datagram);
  if (decoded.packets.size() != 1) return std::nullopt;
  return lon::Frame::Decode(decoded.packets[0].payload);
}

// Sits between the tool and the device program, holding no secret: it can only pass, drop
// and delay signed datagrams. It withholds the device's answer to one Write Memory request
// (the tool retries and gets a fresh answer), and when a later Write Memory request uses the
// same 4-bit transaction ID, it drops that request and hands the tool the withheld answer.
class WithholdingProxy {
 public:
  static constexpr std::uint8_t kWriteMemory = 0x6E;  // network management code
  static constexpr int kWritesPassedFirst = 3;

  void Start(driver::Ip852Endpoint tool, driver::Ip852Endpoint device) {
    thread_ = std::thread([this, tool, device] { Run(tool, device); });
  }
  ~WithholdingProxy() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The side the tool lists as its peer, and the side the device program lists.
  driver::Ip852Endpoint toolSide() const { return toolSide_.endpoint(); }
  driver::Ip852Endpoint deviceSide() const { return deviceSide_.endpoint(); }
  bool handedIn() const { return handedIn_; }

 private:
  void Run(driver::Ip852Endpoint tool, driver::Ip852Endpoint device) {
    const auto end = steady_clock::now() + milliseconds(60'000);
    while (!stop_ && steady_clock::now() < end) {
      if (auto request = toolSide_.Receive(milliseconds(2))) FromTool(*request, device, tool);
      if (auto answer = deviceSide_.Receive(milliseconds(2))) FromDevice(*answer, tool);
    }
  }

  void FromTool(const lon::Bytes& datagram, driver::Ip852Endpoint device,
                driver::Ip852Endpoint tool) {
    const auto frame = FrameOf(datagram);
    const bool write = frame && frame->kind == lon::PduKind::kRequest && !frame->apdu.empty() &&
                       frame->apdu[0] == kWriteMemory;
    if (write && withheld_ && !handedIn_ && frame->tid == withheldTid_ &&
        frame->apdu != withheldRequest_) {
      // A new write reusing the TID: it never reaches the device; the old answer stands in.
      toolSide_.SendTo(tool, *withheld_);
      handedIn_ = true;
      return;
    }
    if (write && frame->apdu != lastWrite_) {
      lastWrite_ = frame->apdu;
      lastWriteTid_ = frame->tid;
      ++writes_;
    }
    deviceSide_.SendTo(device, datagram);
  }

  void FromDevice(const lon::Bytes& datagram, driver::Ip852Endpoint tool) {
    const auto frame = FrameOf(datagram);
    if (!withheld_ && writes_ >= kWritesPassedFirst && frame &&
        frame->kind == lon::PduKind::kResponse && frame->tid == lastWriteTid_) {
      withheld_ = datagram;
      withheldTid_ = frame->tid;
      withheldRequest_ = lastWrite_;
      return;
    }
    toolSide_.SendTo(tool, datagram);
  }

  LoopbackSocket toolSide_, deviceSide_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> handedIn_{false};
  std::thread thread_;
  // The proxy thread's own.
  int writes_ = 0;
  lon::Bytes lastWrite_;
  std::uint8_t lastWriteTid_ = 0;
  std::optional<lon::Bytes> withheld_;
  std::uint8_t withheldTid_ = 0;
  lon::Bytes withheldRequest_;
};

class Ip852Attack : public Ip852DownloadFixture {
 protected:
  void SetUp() override {
    if (!DeviceProgramBuilt()) GTEST_SKIP() << DeviceProgramPath() << " was not built";
  }

  std::string SecretFile() {
    const std::string path = (scratch_ / "channel.secret").string();
    std::ofstream(path) << "000102030405060708090a0b0c0d0e0f\n";
    ::chmod(path.c_str(), 0600);
    return path;
  }

  void InstallTool(const driver::Ip852Endpoint& peer, const std::string& extra) {
    catalogue_.Install("lon1", "channel = ip852\nlocal = " + tool_.ToString() +
                                   "\npeer = " + peer.ToString() + "\n" + extra);
  }
};

TEST_F(Ip852Attack, ARecordedSecuredDownloadReplayedGetsNoAnswerAndNoSuccess) {
  const std::string secret = SecretFile();
  const std::filesystem::path trace = scratch_ / "recorded.pcap";
  ASSERT_TRUE(StartDevice({"--secret-file", secret, "--quiet"}));
  InstallTool(deviceEndpoint_, "secret-file = " + secret + "\npcap = " + trace.string() + "\n");
  {
    driver::LonDriverLibrary library(catalogue_.registry());
    EventHost host;
    ASSERT_EQ(Download(library, "lon1", host), 0) << library.lastOpenError();
  }
  EXPECT_EQ(device_.Stop(), 0);
  std::vector<lon::Bytes> requests, answers;
  for (const PcapRecord& record : ReadPcapFile(trace).records) {
    (record.DestinationPort() == tool_.port ? answers : requests).push_back(record.UdpPayload());
  }
  ASSERT_GT(requests.size(), 10u);
  ASSERT_GT(answers.size(), 10u);
  // Past the timestamp window (1000 ms), where a device or tool that restarted meets it.
  std::this_thread::sleep_for(milliseconds(1100));

  // The device side: a device program that restarted gets the tool's recorded requests.
  DeviceProcess restarted;
  ASSERT_TRUE(restarted.Start({"--definition", kDemoDevices, "--port", "0", "--peer",
                               tool_.ToString(), "--secret-file", secret, "--quiet"},
                              scratch_ / "restarted.log"));
  const auto listening = restarted.WaitListening();
  ASSERT_TRUE(listening) << restarted.StderrText();
  {
    const LoopbackSocket replayer(tool_.port);
    for (const lon::Bytes& request : requests) replayer.SendTo(*listening, request);
    EXPECT_FALSE(replayer.Receive(milliseconds(500))) << "the device answered a replay";
  }
  EXPECT_EQ(restarted.Stop(), 0);
  EXPECT_EQ(restarted.Counter("ip852 ", "stale-timestamps"),
            static_cast<long long>(requests.size()))
      << restarted.StderrText();
  EXPECT_EQ(restarted.Counter("ip852 ", "frames-received"), 0);
  EXPECT_EQ(restarted.Counter("device demo 0102030405AB ", "answers-sent"), 0);

  // The tool side: no device, but the recorded answers come back to every request.
  const LoopbackSocket replayer;
  InstallTool(replayer.endpoint(), "secret-file = " + secret + "\n");
  std::atomic<bool> downloadOver{false};
  std::thread replay([&] {
    const auto end = steady_clock::now() + milliseconds(30'000);
    while (!downloadOver && steady_clock::now() < end) {
      if (!replayer.Receive(milliseconds(50))) continue;
      for (const lon::Bytes& answer : answers) replayer.SendTo(tool_, answer);
    }
  });
  driver::LonDriverLibrary library(catalogue_.registry());
  EventHost host;
  const OstraneResult result = Download(library, "lon1", host);
  downloadOver = true;
  replay.join();
  EXPECT_NE(result, 0) << "a replay made a download succeed";
  EXPECT_EQ(std::count(host.codes.begin(), host.codes.end(), tDownloadCodeEvent_downloadend), 0);
}

TEST_F(Ip852Attack, AWithheldAnswerHandedInLaterLeavesNoHoleBehindASuccess) {
  const std::string secret = SecretFile();
  WithholdingProxy proxy;
  ASSERT_TRUE(StartDeviceProgram({"--definition", kDemoDevices, "--port", "0", "--peer",
                                  proxy.deviceSide().ToString(), "--secret-file", secret,
                                  "--dump-memory", dumpFile().string(), "--quiet"}));
  proxy.Start(tool_, deviceEndpoint_);
  InstallTool(proxy.toolSide(), "secret-file = " + secret + "\n");
  driver::LonDriverLibrary library(catalogue_.registry());
  EventHost host;
  const OstraneResult result = Download(library, "lon1", host);
  proxy.Stop();
  EXPECT_EQ(device_.Stop(), 0) << device_.StderrText();
  ASSERT_TRUE(proxy.handedIn()) << "the attack never came to its second step";
  if (result != 0) return;  // a failure is a sound end
  // A success must have every byte right.
  EXPECT_TRUE(ReadBinaryFile(dumpFile()) == ReferenceMemory()) << "a success with holes";
}

TEST_F(Ip852Attack, ADownloadToAnAbsentDeviceEndsAtItsTimeoutsUnderAFlood) {
  // The absent device's own address floods the tool with damaged frames for up to 20 s: the
  // download must fail when its timers say, while the flood still runs.
  const LoopbackSocket flooder;
  InstallTool(flooder.endpoint(), "");
  Flood flood(flooder, tool_, DamagedDatagram());
  driver::LonDriverLibrary library(catalogue_.registry());
  EventHost host;
  const OstraneResult result = Download(library, "lon1", host);
  const bool floodStillRunning = !flood.over();
  flood.Stop();
  EXPECT_NE(result, 0);
  EXPECT_TRUE(floodStillRunning) << "the download lasted as long as the flood";
  EXPECT_GT(flood.sent(), 0);
}

TEST_F(Ip852Attack, TheDeviceProgramStopsOnSigtermUnderAFlood) {
  ASSERT_TRUE(StartDevice({"--quiet"}));
  const LoopbackSocket peer(tool_.port);
  Flood flood(peer, deviceEndpoint_, DamagedDatagram(), milliseconds(10'000));
  std::this_thread::sleep_for(milliseconds(200));
  // Given 3 s before it is killed: far more than it needs, far less than the flood lasts.
  EXPECT_EQ(device_.Stop(milliseconds(3000)), 0) << "killed: SIGTERM went unheard";
  EXPECT_FALSE(flood.over());
  flood.Stop();
  EXPECT_GT(device_.Counter("ip852 ", "bad-crc"), 0) << device_.StderrText();
}

}  // namespace
}  // namespace ostrane::test
