// The usb channel of the driver library against the emulated interface on a pseudo-terminal:
// the tty, the link, Layer 5 mode and the calls the engine makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "driver/lon_driver_library.h"
#include "driver/vk_status.h"
#include "driver_catalogue_fixture.h"
#include "sim/nm_codes.h"
#include "usb_pty_emulator.h"

namespace ostrane::driver {
namespace {

using test::PtyEmulator;

constexpr std::array<std::uint8_t, 6> kDemo = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

class UsbChannelTest : public ::testing::Test {
 protected:
  void Install(const std::string& device, const std::string& extra = "") {
    catalogue.Install("usb0", "channel = usb\ndevice = " + device + "\n" + extra);
  }
  std::int16_t QueryStatus(LonDriverLibrary& library, std::uint8_t& code,
                           std::vector<std::uint8_t>& data) {
    data.assign(256, 0);
    std::int32_t length = 0;
    const auto status = library.VkMsgSendNID_RTFAR(0, 3, 0, 3, 0, 6, 0, kDemo, sim::kQueryStatus,
                                                   {}, 0, 0, 200, code, length, data);
    data.resize(static_cast<std::size_t>(std::max(length, 0)));
    return status;
  }

  // Update Domain of the interface's own node: domain 2A, subnet 1, node 126, a key.
  std::int16_t UpdateLocalDomain(LonDriverLibrary& library, std::uint8_t& code) {
    const std::vector<std::uint8_t> domain = {0,    0x2A, 0,    0,    0,    0,    0,    1,
                                              0x7E, 1,    0xA7, 0xC3, 0xA7, 0xC3, 0xA7, 0xC3};
    std::int32_t length = 0;
    std::vector<std::uint8_t> response(64);
    return library.VkMsgSendLocal(3, sim::kUpdateDomain, domain, 200, code, length, response);
  }

  void RequestsReachTheDevice(sim::InterfaceLink link, const std::string& setting, bool byName);
  void SwitchOrRefuse(sim::InterfaceLink link, const std::string& setting);

  test::CatalogueDirectory catalogue;
};

// Over either link; a MIP/U61 interface is known by its FTDI tty's name when no setting names
// its link (here a link named ttyUSB0 to the pseudo-terminal).
TEST_F(UsbChannelTest, RequestsReachTheDeviceThroughTheInterface) {
  const struct {
    const char* what;
    sim::InterfaceLink link;
    std::string setting;
    bool byName;
  } links[] = {
      {"u50", sim::InterfaceLink::kU50, "", false},
      {"u61", sim::InterfaceLink::kU61, "link = u61\n", false},
      {"u61 by the tty's name", sim::InterfaceLink::kU61, "", true},
      {"older name of the setting", sim::InterfaceLink::kU61, "family = u61\n", false},
  };
  for (const auto& l : links) {
    SCOPED_TRACE(l.what);
    RequestsReachTheDevice(l.link, l.setting, l.byName);
  }
}

void UsbChannelTest::RequestsReachTheDevice(sim::InterfaceLink link, const std::string& setting,
                                            bool byName) {
  PtyEmulator emulator({}, link);
  const std::filesystem::path named = std::filesystem::temp_directory_path() /
                                      ("ostrane-usb-" + std::to_string(::getpid())) / "ttyUSB0";
  if (byName) {
    std::filesystem::create_directories(named.parent_path());
    std::filesystem::remove(named);
    std::filesystem::create_symlink(emulator.slavePath(), named);
  }
  Install(byName ? named.string() : emulator.slavePath(), setting);
  LonDriverLibrary library(catalogue.registry());
  ASSERT_EQ(library.VkDrvOpen("usb0"), kVkSuccess) << library.lastOpenError();

  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;
  ASSERT_EQ(QueryStatus(library, code, data), kVkSuccess);
  EXPECT_EQ(code, 0x31);
  ASSERT_EQ(data.size(), 15u);
  EXPECT_EQ(data[12], 16) << "firmware of the demo device";

  // The interface's own node: Update Domain then Set Node Mode configured, then its Neuron ID.
  std::uint8_t localCode = 0;
  std::int32_t localLength = 0;
  std::vector<std::uint8_t> response(64);
  ASSERT_EQ(UpdateLocalDomain(library, localCode), kVkSuccess);
  EXPECT_EQ(localCode, sim::SuccessCode(sim::kUpdateDomain));
  ASSERT_EQ(library.VkMsgSendLocal(3, sim::kReadMemory, std::vector<std::uint8_t>{1, 0, 0, 6}, 200,
                                   localCode, localLength, response),
            kVkSuccess);
  EXPECT_EQ(localLength, 6);
  EXPECT_TRUE(std::equal(response.begin(), response.begin() + 6,
                         sim::MipEmulator::kDefaultNeuronId.begin()));

  // A device nobody has: no response, after the interface's retries.
  std::int32_t length = 0;
  const std::array<std::uint8_t, 6> nobody = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(library.VkMsgSendNID_RTFAR(0, 3, 0, 1, 0, 2, 0, nobody, sim::kQueryStatus, {}, 0, 0,
                                       200, code, length, response),
            kVkStatusNoResponse);
  EXPECT_EQ(library.VkDrvClose(), kVkSuccess);
  const sim::MipEmulator& mip = emulator.StopAndInspect();
  EXPECT_EQ(mip.counters().transactions, 2u);
  EXPECT_EQ(mip.counters().localMessages, 2u);
  EXPECT_EQ(mip.counters().droppedFrames, 0u) << "a frame the interface could not use";
  if (byName) std::filesystem::remove_all(named.parent_path());
}

// -v and --log: the library shows every LDV frame exchanged with the interface, keys blanked.
TEST_F(UsbChannelTest, ALinkObserverSeesEveryMessageWithoutTheKey) {
  PtyEmulator emulator;
  Install(emulator.slavePath());
  std::vector<std::pair<bool, lon::LdvFrame>> seen;
  DriverOptions options;
  options.linkObserver = [&seen](bool outgoing, const lon::LdvFrame& frame, lon::Micros) {
    seen.emplace_back(outgoing, frame);
  };
  LonDriverLibrary library(catalogue.registry(), options);
  ASSERT_EQ(library.VkDrvOpen("usb0"), kVkSuccess) << library.lastOpenError();
  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;
  ASSERT_EQ(QueryStatus(library, code, data), kVkSuccess);
  std::uint8_t localCode = 0;
  ASSERT_EQ(UpdateLocalDomain(library, localCode), kVkSuccess);
  EXPECT_EQ(library.VkDrvClose(), kVkSuccess);

  bool statusOut = false;
  bool statusAnswer = false;
  bool domainOut = false;
  for (const auto& [outgoing, frame] : seen) {
    if (!frame.IsMessage() || frame.data.empty()) continue;
    statusOut |= outgoing && frame.data[0] == sim::kQueryStatus;
    statusAnswer |= !outgoing && frame.data[0] == 0x31;
    if (outgoing && frame.data[0] == sim::kUpdateDomain) {
      domainOut = true;
      ASSERT_EQ(frame.data.size(), 17u);
      EXPECT_EQ(std::vector<std::uint8_t>(frame.data.begin() + 11, frame.data.end()),
                std::vector<std::uint8_t>(6, 0))
          << "the key is blanked";
    }
  }
  EXPECT_TRUE(statusOut);
  EXPECT_TRUE(statusAnswer);
  EXPECT_TRUE(domainOut);
}

TEST_F(UsbChannelTest, ALayer2InterfaceIsSwitchedOrRefused) {
  for (const auto link : {sim::InterfaceLink::kU50, sim::InterfaceLink::kU61}) {
    SCOPED_TRACE(link == sim::InterfaceLink::kU61 ? "u61" : "u50");
    const std::string setting = link == sim::InterfaceLink::kU61 ? "link = u61\n" : "";
    SwitchOrRefuse(link, setting);
  }
}

void UsbChannelTest::SwitchOrRefuse(sim::InterfaceLink link, const std::string& setting) {
  {
    PtyEmulator emulator({.startInLayer2 = true}, link);
    Install(emulator.slavePath(), setting);
    LonDriverLibrary library(catalogue.registry());
    ASSERT_EQ(library.VkDrvOpen("usb0"), kVkSuccess) << library.lastOpenError();
    library.VkDrvClose();
    EXPECT_TRUE(emulator.StopAndInspect().layer5());
  }
  PtyEmulator stubborn({.startInLayer2 = true, .refuseLayerSwitch = true}, link);
  Install(stubborn.slavePath(), setting);
  LonDriverLibrary library(catalogue.registry());
  EXPECT_EQ(library.VkDrvOpen("usb0"), kVkStatusChannelFailed);
  EXPECT_NE(library.lastOpenError().find("Layer 2"), std::string::npos) << library.lastOpenError();
  EXPECT_FALSE(library.isOpen());
}

TEST_F(UsbChannelTest, OpenFailuresSayWhatToDo) {
  const int before = OpenDescriptors();
  LonDriverLibrary library(catalogue.registry());
  const struct {
    const char* what;
    std::string definition;
    std::int16_t status;
    const char* says;
  } cases[] = {
      {"missing tty", "device = /dev/ttyACM-ostrane-none\n", kVkStatusChannelFailed, "plugged in"},
      {"not a tty", "device = /dev/null\n", kVkStatusChannelFailed, "not a tty"},
      {"no device", "baud = 115200\n", kVkStatusBadDefinition, "needs 'device"},
      {"bad family", "device = /dev/ttyACM0\nfamily = u99\n", kVkStatusBadDefinition, "u50 or u61"},
      {"unknown setting", "device = /dev/ttyACM0\npeer = 1.2.3.4\n", kVkStatusBadDefinition,
       "not a setting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    catalogue.Install("usb0", "channel = usb\n" + c.definition);
    EXPECT_EQ(library.VkDrvOpen("usb0"), c.status);
    EXPECT_NE(library.lastOpenError().find(c.says), std::string::npos) << library.lastOpenError();
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(UsbChannelTest, ABusyTtyAndASilentOneAreTold) {
  PtyEmulator emulator;
  Install(emulator.slavePath());
  LonDriverLibrary first(catalogue.registry());
  ASSERT_EQ(first.VkDrvOpen("usb0"), kVkSuccess) << first.lastOpenError();
  LonDriverLibrary second(catalogue.registry());
  EXPECT_EQ(second.VkDrvOpen("usb0"), kVkStatusChannelFailed);
  EXPECT_NE(second.lastOpenError().find("busy"), std::string::npos) << second.lastOpenError();
  first.VkDrvClose();
  // Closed, the tty is free again: the exclusive flag went with the descriptor.
  ASSERT_EQ(second.VkDrvOpen("usb0"), kVkSuccess) << second.lastOpenError();
  second.VkDrvClose();

  // An interface that does not come out of its slow start in time.
  PtyEmulator slow({.slowStart = std::chrono::seconds(10)});
  Install(slow.slavePath());
  const int before = OpenDescriptors();
  EXPECT_EQ(first.VkDrvOpen("usb0"), kVkStatusChannelFailed);
  EXPECT_NE(first.lastOpenError().find("does not answer its link resync"), std::string::npos)
      << first.lastOpenError();
  EXPECT_EQ(OpenDescriptors(), before);
}

// Each fault of the interface, alone: the call still succeeds once, or fails as it should.
TEST_F(UsbChannelTest, FaultSweep) {
  const struct {
    const char* what;
    sim::MipFaults faults;
    std::int16_t status;  // of the second Query Status
  } cases[] = {
      {"reject storm", {.rejectRequests = 20}, kVkSuccess},
      {"lost byte", {.loseOutputByte = 40}, kVkSuccess},
      {"changed byte", {.changeOutputByte = 45}, kVkSuccess},
      {"broken messages", {.failMessages = 3}, kVkSuccess},
      {"unsolicited messages", {.unsolicited = 3}, kVkSuccess},
      {"old firmware", {.oldFirmware = true}, kVkSuccess},
      {"uplink reset mid-transaction, as a short command",
       {.resetAtTransaction = 2},
       kVkStatusNoResponse},
      {"uplink reset mid-transaction, as a message",
       {.resetAtTransaction = 2, .resetAsMessage = true},
       kVkStatusNoResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyEmulator emulator(c.faults);
    Install(emulator.slavePath());
    LonDriverLibrary library(catalogue.registry());
    ASSERT_EQ(library.VkDrvOpen("usb0"), kVkSuccess) << library.lastOpenError();
    std::uint8_t code = 0;
    std::vector<std::uint8_t> data;
    EXPECT_EQ(QueryStatus(library, code, data), kVkSuccess);
    EXPECT_EQ(QueryStatus(library, code, data), c.status);
    EXPECT_EQ(QueryStatus(library, code, data), kVkSuccess) << "and the next call goes through";
    library.VkDrvClose();
    EXPECT_EQ(emulator.StopAndInspect().counters().transactions, 3u);
  }
}

TEST_F(UsbChannelTest, TheRawLogHoldsEveryByte) {
  PtyEmulator emulator;
  const std::string log = (std::filesystem::path(::testing::TempDir()) /
                           ("ostrane_usb_raw_" + std::to_string(::getpid()) + ".log"))
                              .string();
  std::filesystem::remove(log);
  Install(emulator.slavePath(), "raw-log = " + log + "\n");
  {
    LonDriverLibrary library(catalogue.registry());
    ASSERT_EQ(library.VkDrvOpen("usb0"), kVkSuccess) << library.lastOpenError();
  }
  std::ifstream in(log);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // The resync and its answer, a plain CpNull [G p.25], open every session.
  EXPECT_NE(first.find("> 7E 07 00 7B"), std::string::npos) << first;
  EXPECT_NE(second.find("< 7E 00 00 82"), std::string::npos) << second;
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace ostrane::driver
