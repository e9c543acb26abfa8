// Downloads through a USB network interface: the demo image loaded by OstraneControl and our
// driver library, over a `usb` driver, into the ostrane-device program serving the demo device
// behind its emulated interface on a pseudo-terminal (--usb-pty), in another process. The
// in-process download into the simulated device gives the reference event stream and memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/fault_sweep.h"
#include "system/ip852_download_fixture.h"

namespace ostrane::test {
namespace {

class UsbDownload : public Ip852DownloadFixture {
 protected:
  void SetUp() override {
    if (!DeviceProgramBuilt()) GTEST_SKIP() << DeviceProgramPath() << " was not built";
  }

  // Starts the program behind its emulated interface (on the link named) and installs "usb0" on
  // its tty.
  bool StartUsbDevice(const std::vector<std::string>& faults = {},
                      const std::string& link = "u50") {
    std::vector<std::string> arguments = {"--definition",     kDemoDevices, "--usb-pty",
                                          "--usb-link",       link,         "--dump-memory",
                                          dumpFile().string()};
    for (const std::string& fault : faults) {
      arguments.push_back("--usb-fault");
      arguments.push_back(fault);
    }
    if (!device_.Start(arguments, scratch_ / "device.log")) {
      ADD_FAILURE() << "cannot start " << DeviceProgramPath();
      return false;
    }
    const auto line = device_.ReadLine();
    const std::string prefix = "usb-pty ";
    if (!line || line->rfind(prefix, 0) != 0) {
      ADD_FAILURE() << "the device program did not announce its tty:\n" << device_.StderrText();
      return false;
    }
    catalogue_.Install("usb0", "channel = usb\ndevice = " + line->substr(prefix.size()) +
                                   "\nlink = " + link + "\n");
    return true;
  }

  // The events of the in-process download; ReferenceMemory runs it.
  std::vector<std::int32_t> ReferenceEvents() {
    catalogue_.Install("events", "channel = sim\ndevices = " + kDemoDevices + "\n");
    driver::LonDriverLibrary library(catalogue_.registry());
    EventHost host;
    EXPECT_EQ(Download(library, "events", host), 0);
    return host.codes;
  }
};

// Over each link: the same events and the same device memory as the in-process download.
TEST_F(UsbDownload, LoadsTheDemoImageThroughThePseudoTerminal) {
  const struct {
    std::string link;
    std::string linkLine;   // the summary line of the emulated link
    std::string errorName;  // its count of bytes it could not take
  } cases[] = {
      {"u50", "usb link ", "checksum-errors"},
      {"u61", "usb link u61 ", "frame-errors"},
  };
  const std::vector<std::int32_t> reference = ReferenceEvents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_TRUE(StartUsbDevice({}, c.link));
    const int descriptorsBefore = sweep::OpenDescriptors();
    driver::LonDriverLibrary library(catalogue_.registry());
    EventHost host;
    ASSERT_EQ(Download(library, "usb0", host), 0) << library.lastOpenError();
    EXPECT_FALSE(library.isOpen());
    EXPECT_EQ(sweep::OpenDescriptors(), descriptorsBefore) << "the tty was left open";
    EXPECT_EQ(host.codes, reference);
    ASSERT_EQ(device_.Stop(), 0) << device_.StderrText();
    EXPECT_TRUE(ReadBinaryFile(dumpFile()) == ReferenceMemory())
        << "memory differs from the in-process download";
    // One transaction per request the device received: no request was lost or repeated.
    EXPECT_EQ(device_.Counter("usb interface ", "transactions"),
              device_.Counter("device demo 0102030405AB ", "requests"))
        << device_.StderrText();
    EXPECT_EQ(device_.Counter("usb interface ", "failed"), 0);
    EXPECT_EQ(device_.Counter("usb interface ", "dropped"), 0) << device_.StderrText();
    EXPECT_EQ(device_.Counter(c.linkLine, c.errorName), 0) << device_.StderrText();
  }
}

// The interface's own faults, one per download: each is survived by the link's or the engine's
// retries, or fails the download with the result of the stage it hits; the tty is closed after
// each and the device ends as the in-process download leaves it when the download succeeded.
TEST_F(UsbDownload, TheInterfacesFaultsAreSurvivedOrFailTheirStage) {
  // A write in the middle of the image, by its index among the device's requests (one network
  // transaction each).
  std::uint64_t middleWrite = 0;
  {
    std::vector<std::uint64_t> writes;
    for (const sweep::Point& p : sweep::RunBaseline().points) {
      if (p.stage == tDownloadCodeEvent_writememory && p.code == 0x6E) writes.push_back(p.k);
    }
    ASSERT_FALSE(writes.empty());
    middleWrite = writes[writes.size() / 2];
  }
  const std::string resetInImage = "reset-at=" + std::to_string(middleWrite);
  const struct {
    std::string fault;
    OstraneResult result;
  } cases[] = {
      {"lose-byte=30", OstraneResult_succeed},       // an answer code packet
      {"change-byte=200", OstraneResult_succeed},    // inside an upward message
      {"fail=3", OstraneResult_succeed},             // CpFail: messages sent again
      {"reject=3", OstraneResult_succeed},           // CpMsgReject: asked again
      {"slow-start=600", OstraneResult_succeed},     // the resync is repeated until it answers
      {"layer2", OstraneResult_succeed},             // switched to Layer 5 at the open
      {"reset-at=1", OstraneResult_succeed},         // the first status query is asked again
      {resetInImage, OstraneResult_errwritememory},  // that write's answer never comes
  };
  const std::vector<std::uint8_t> reference = ReferenceMemory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(StartUsbDevice({c.fault}));
    const int descriptorsBefore = sweep::OpenDescriptors();
    driver::LonDriverLibrary library(catalogue_.registry());
    EventHost host;
    EXPECT_EQ(Download(library, "usb0", host), c.result) << library.lastOpenError();
    EXPECT_FALSE(library.isOpen());
    EXPECT_EQ(sweep::OpenDescriptors(), descriptorsBefore) << "the tty was left open";
    ASSERT_FALSE(host.codes.empty());
    EXPECT_EQ(host.codes.back(), c.result == OstraneResult_succeed ? 17 : 19);
    ASSERT_EQ(device_.Stop(), 0) << device_.StderrText();
    if (c.result == OstraneResult_succeed) {
      EXPECT_TRUE(ReadBinaryFile(dumpFile()) == reference);
    }
  }
}

}  // namespace
}  // namespace ostrane::test
