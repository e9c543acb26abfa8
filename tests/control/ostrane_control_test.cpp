// The control's surface: pass-through properties with their change notices, result texts,
// events around a download, the back-reference, sizing and help texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "control_fakes.h"

namespace ostrane {
namespace {

using test::ControlFixture;
using test::RecordedEvent;

class OstraneControlTest : public ::testing::Test, protected ControlFixture {};

// --- Properties --------------------------------------------------------------------------------

struct PropertyCase {
  const char* name;
  const char* key;
  std::function<void(OstraneControl&)> write;
  std::function<bool(const OstraneControl&)> readsBack;
};

std::vector<PropertyCase> PropertyCases() {
  using C = OstraneControl;
  return {
      {"driverName", "driverName", [](C& c) { c.put_driverName("LON1"); },
       [](const C& c) { return c.get_driverName() == "LON1"; }},
      {"repeatTimer", "repeatTimer", [](C& c) { c.put_repeatTimer(20); },
       [](const C& c) { return c.get_repeatTimer() == 15; }},
      {"transmitTimer", "transmitTimer", [](C& c) { c.put_transmitTimer(-3); },
       [](const C& c) { return c.get_transmitTimer() == 0; }},
      {"retries", "retries", [](C& c) { c.put_retries(20); },
       [](const C& c) { return c.get_retries() == 15; }},
      {"NonGroupTimer", "nonGroupTimer", [](C& c) { c.put_NonGroupTimer(300); },
       [](const C& c) { return c.get_NonGroupTimer() == 300; }},
      {"NeuronId", "neuronID", [](C& c) { c.put_NeuronId("0102030405ab"); },
       [](const C& c) { return c.get_NeuronId() == "0102030405ab"; }},
      {"xifFullPathName", "xifFullPathName", [](C& c) { c.put_xifFullPathName("d.xif"); },
       [](const C& c) { return c.get_xifFullPathName() == "d.xif"; }},
      {"nxeFullPathName", "nxeFullPathName", [](C& c) { c.put_nxeFullPathName("d.nxe"); },
       [](const C& c) { return c.get_nxeFullPathName() == "d.nxe"; }},
      {"errorIfNotCompliant", "errorIfNotCompliant", [](C& c) { c.put_errorIfNotCompliant(true); },
       [](const C& c) { return c.get_errorIfNotCompliant(); }},
      {"DomainId", "domainID", [](C& c) { c.put_DomainId(" 1a "); },
       [](const C& c) { return c.get_DomainId() == " 1a "; }},
      {"authKey", "authKey", [](C& c) { c.put_authKey(""); },
       [](const C& c) { return c.get_authKey().empty(); }},
      {"nodeID", "nodeID", [](C& c) { c.put_nodeID(300); },
       [](const C& c) { return c.get_nodeID() == 300; }},
      {"subnetID", "subnetID", [](C& c) { c.put_subnetID(-7); },
       [](const C& c) { return c.get_subnetID() == -7; }},
      {"localAddressType", "localAddressType",
       [](C& c) { c.put_localAddressType(OstraneLocalAddressType_keepunchanged); },
       [](const C& c) {
         return c.get_localAddressType() == OstraneLocalAddressType_keepunchanged;
       }},
      {"firmwareForNoPatch", "firmwareForNoPatch", [](C& c) { c.put_firmwareForNoPatch(12); },
       [](const C& c) { return c.get_firmwareForNoPatch() == 12; }},
  };
}

TEST_F(OstraneControlTest, EveryWriteReachesTheEngineAndNotifiesUnderItsPersistenceKey) {
  const auto cases = PropertyCases();
  ASSERT_EQ(cases.size(), 15u);
  for (const PropertyCase& c : cases) {
    host.notices.clear();
    c.write(control);
    EXPECT_TRUE(c.readsBack(control)) << c.name;
    EXPECT_EQ(host.notices, std::vector<std::string>{c.key}) << c.name;
  }
  EXPECT_TRUE(host.events.empty());
}

TEST_F(OstraneControlTest, RefusedNeuronIdGivesNoNoticeButKeepsTheText) {
  for (const std::string& text : {std::string(24, '1'), std::string("01xx")}) {
    host.notices.clear();
    EXPECT_THROW(control.put_NeuronId(text), ControlFailure) << text;
    EXPECT_TRUE(host.notices.empty()) << text;
    EXPECT_EQ(control.get_NeuronId(), text);
  }
}

TEST_F(OstraneControlTest, FirmwareListMethodsReachTheEngineWithoutNotice) {
  control.ClearFirmwaresForPatch();
  control.AddFirmwareForPatch(130);
  control.AddFirmwareForPatch(131);
  control.RemoveFirmwareForPatch(130);
  EXPECT_EQ(OstraneControlTestAccess::Engine(control).get_firmwaresForPatch(),
            std::vector<std::int32_t>{131});
  EXPECT_TRUE(host.notices.empty());
}

TEST_F(OstraneControlTest, CoalesceWritesIsAnUnsavedExtensionThatReachesTheEngine) {
  EXPECT_FALSE(control.get_coalesceWrites());
  control.put_coalesceWrites(true);
  EXPECT_TRUE(control.get_coalesceWrites());
  EXPECT_TRUE(OstraneControlTestAccess::Engine(control).get_coalesceWrites());
  EXPECT_TRUE(host.notices.empty());  // no persistence key, so nothing for the host to save
}

// --- resultString ------------------------------------------------------------------------------

struct ResultCase {
  std::int32_t code;
  const char* text;
};

const ResultCase kResultTexts[] = {
    {2, "Driver name not set."},
    {3, "Cannot open driver."},
    {4, "Error setting local address."},
    {5, "Error setting local interface configured/online."},
    {6, "Error setting non group timer."},
    {7, "Pathname of XIF file not set."},
    {8, "Error opening or reading xif file."},
    {9, "Pathname of NXE file not set."},
    {10, "Error opening or reading NXE file."},
    {11, "Neuron ID not set."},
    {12, "Device does not respond to request."},
    {13, "Program ID in xif file and in NXE file does not match."},
    {14, "Firmware version of device is not correct."},
    {15, "Neuron Chip model of device is not correct."},
    {16, "Error reading device's program ID."},
    {17, "Device programID is not the same as XIF and NXE file."},
    {19, "Error writing memory."},
    {20, "Error updating device checksums."},
    {21, "Error setting device mode."},
    {22, "Error setting channel id."},
    {23, "Error setting device priority slots."},
    {24, "Error clearing address table."},
    {25, "Error updating network variable's configuration."},
    {27, "Error reading NXE file."},
};

// The extensions' codes: resultString gives them the empty text, get_extendedResultString their
// own (docs/extensions.md).
const ResultCase kExtensionResultTexts[] = {
    {28, "Download cancelled."},
    {29, "Error verifying device's memory."},
};

TEST_F(OstraneControlTest, ResultStringGivesTheFixedTextOfEveryCode) {
  for (const ResultCase& c : kResultTexts) {
    EXPECT_EQ(control.get_resultString(static_cast<OstraneResult>(c.code)), c.text) << c.code;
  }
}

TEST_F(OstraneControlTest, ResultStringIsEmptyOutsideTheTable) {
  for (const std::int32_t code :
       {0, 1, 28, 29, 30, 40, -1, 100, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(control.get_resultString(static_cast<OstraneResult>(code)), "") << code;
  }
}

TEST_F(OstraneControlTest, ExtendedResultStringAddsTheExtensionsTexts) {
  for (const ResultCase& c : kExtensionResultTexts) {
    EXPECT_EQ(control.get_extendedResultString(static_cast<OstraneResult>(c.code)), c.text)
        << c.code;
  }
  for (const ResultCase& c : kResultTexts) {
    EXPECT_EQ(control.get_extendedResultString(static_cast<OstraneResult>(c.code)), c.text)
        << c.code;
  }
  for (const std::int32_t code : {0, 1, 18, 26, 30, -1}) {
    EXPECT_EQ(control.get_extendedResultString(static_cast<OstraneResult>(code)),
              control.get_resultString(static_cast<OstraneResult>(code)))
        << code;
  }
}

TEST_F(OstraneControlTest, GenericResultsReadTheLastUnexpectedError) {
  EXPECT_EQ(control.get_resultString(OstraneResult_genericdownloaderror), "");
  EXPECT_EQ(control.get_resultString(OstraneResult_genericxiferror), "");

  // A fault of the driver library while the download closes the driver ends it unexpectedly.
  control.put_driverName("lon1");
  control.put_NeuronId("0102030405AB");
  control.put_xifFullPathName(OSTRANE_BINARY_DIR "/no-such-dir/device.xif");
  control.put_nxeFullPathName(OSTRANE_BINARY_DIR "/no-such-dir/device.nxe");
  library.throwOnClose = true;
  ASSERT_EQ(control.DownloadDevice(), OstraneResult_genericdownloaderror);
  library.throwOnClose = false;

  EXPECT_EQ(control.get_resultString(OstraneResult_genericdownloaderror),
            "driver library fault while closing");
  EXPECT_EQ(control.get_resultString(OstraneResult_genericxiferror),
            control.get_resultString(OstraneResult_genericdownloaderror));
}

// --- Methods, events and the back-reference ----------------------------------------------------

class DownloadTest : public OstraneControlTest {
 protected:
  void SetUp() override {
    control.put_driverName("lon1");
    control.put_localAddressType(OstraneLocalAddressType_keepunchanged);
    control.put_NeuronId("0102030405ab");
    control.put_xifFullPathName(OSTRANE_BINARY_DIR "/no-such-dir/device.xif");
    control.put_nxeFullPathName(OSTRANE_BINARY_DIR "/no-such-dir/device.nxe");
  }

  // The events of a download whose XIF file cannot be read.
  const std::vector<RecordedEvent> kUnreadableXifEvents{
      {0, 0, "Starting download of [0102030405ab] ..."},
      {0, 18, "Opening driver ..."},
      {0, 1, "Reading informations from files ...  "},
      {2, 21, "Error extracting data from xif file."},
      {0, 19, "Closing driver ..."},
  };

  void RaiseLateEvent() {
    OstraneControlTestAccess::Engine(control).RaiseDownloadEvent(0, 6, "late");
  }
};

TEST_F(DownloadTest, EventsReachTheHostDuringTheDownloadOnly) {
  EXPECT_EQ(control.DownloadDevice(), OstraneResult_errorreadingXIFfile);
  EXPECT_EQ(host.events, kUnreadableXifEvents);

  RaiseLateEvent();
  EXPECT_EQ(host.events.size(), kUnreadableXifEvents.size());
}

TEST_F(DownloadTest, FailingHandlerDoesNotStopTheDownload) {
  const std::vector<std::function<void()>> failures{
      [] { throw std::runtime_error("handler failed"); },
      [] { throw 42; },  // not even a standard exception
  };
  for (const auto& fail : failures) {
    host.events.clear();
    host.onEvent = [&](const RecordedEvent&) { fail(); };
    EXPECT_EQ(control.DownloadDevice(), OstraneResult_errorreadingXIFfile);
    EXPECT_EQ(host.events, kUnreadableXifEvents);
  }
}

TEST_F(DownloadTest, BackReferenceIsClearedWhenTheEngineThrows) {
  library.throwOnOpen = true;
  EXPECT_THROW(control.DownloadDevice(), std::runtime_error);
  const auto eventsSoFar = host.events.size();
  RaiseLateEvent();
  EXPECT_EQ(host.events.size(), eventsSoFar);
}

struct NestedCall {
  const char* name;
  std::function<void(OstraneControl&)> call;
};

// A handler that calls back in (a GUI host pumping messages inside it) must not change or close
// what the running download works with; reads and CancelDownload stay allowed.
TEST_F(DownloadTest, CallsThatChangeTheDownloadAreRefusedFromAHandler) {
  test::MapPropertyStore store;
  const std::vector<NestedCall> refused{
      {"DownloadDevice", [](OstraneControl& c) { c.DownloadDevice(); }},
      {"OpenDriver", [](OstraneControl& c) { c.OpenDriver(); }},
      {"CloseDriver", [](OstraneControl& c) { c.CloseDriver(); }},
      {"InspectDevice", [](OstraneControl& c) { c.InspectDevice(); }},
      {"DiscoverDevices", [](OstraneControl& c) { c.DiscoverDevices({}); }},
      {"InitNew", [](OstraneControl& c) { c.InitNew(); }},
      {"Load", [&](OstraneControl& c) { c.Load(store); }},
      {"retries", [](OstraneControl& c) { c.put_retries(7); }},
      {"NeuronId", [](OstraneControl& c) { c.put_NeuronId("0A0B0C0D0E0F"); }},
      {"driverName", [](OstraneControl& c) { c.put_driverName("lon2"); }},
      {"verifyImage", [](OstraneControl& c) { c.put_verifyImage(true); }},
      {"AddFirmwareForPatch", [](OstraneControl& c) { c.AddFirmwareForPatch(17); }},
  };
  for (const NestedCall& nested : refused) {
    SCOPED_TRACE(nested.name);
    host.events.clear();
    host.notices.clear();
    int refusals = 0;
    std::string text;
    host.onEvent = [&](const RecordedEvent& event) {
      if (event.code != 1) return;
      EXPECT_TRUE(control.get_downloading());
      try {
        nested.call(control);
      } catch (const ControlBusy& busy) {
        ++refusals;
        text = busy.what();
      }
    };
    EXPECT_EQ(control.DownloadDevice(), OstraneResult_errorreadingXIFfile);
    EXPECT_EQ(host.events, kUnreadableXifEvents);
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(text, std::string(nested.name) + " is refused while DownloadDevice runs");
    EXPECT_TRUE(host.notices.empty());
    EXPECT_EQ(control.get_retries(), 3);
    EXPECT_EQ(control.get_NeuronId(), "0102030405ab");
    EXPECT_FALSE(control.get_downloading());
  }
  host.onEvent = nullptr;
  control.put_retries(7);  // allowed again once the download has returned
  EXPECT_EQ(control.get_retries(), 7);
}

TEST_F(DownloadTest, EmptyNeuronIdEndsWithoutEvent) {
  control.put_NeuronId("");
  EXPECT_EQ(control.DownloadDevice(), OstraneResult_neuronIDnotset);
  EXPECT_TRUE(host.events.empty());
}

TEST_F(DownloadTest, OtherMethodsRaiseNoEvent) {
  EXPECT_EQ(control.OpenDriver(), OstraneResult_succeed);
  EXPECT_TRUE(control.get_driverOpened());
  std::int16_t model = 0;
  std::int16_t firmware = 0;
  std::string programId;
  control.ExtractXIFInformations(model, firmware, programId);
  control.ExtractNXEpid(programId);
  EXPECT_EQ(control.CloseDriver(), OstraneResult_succeed);
  EXPECT_FALSE(control.get_driverOpened());
  EXPECT_TRUE(host.events.empty());
}

TEST(OstraneControlLifeTest, DestroyingTheControlClosesAnOpenDriverSilently) {
  test::RecordingHost host;
  test::ScriptedDriverLibrary library;
  test::FakeRegistry registry;
  {
    OstraneControl control(host, library, registry);
    control.InitNew();
    control.put_driverName("lon1");
    ASSERT_EQ(control.OpenDriver(), OstraneResult_succeed);
    ASSERT_TRUE(library.open);
  }
  EXPECT_FALSE(library.open);
  EXPECT_EQ(library.calls.back(), "VkDrvClose");
  EXPECT_TRUE(host.events.empty());
}

// --- Sizing ------------------------------------------------------------------------------------

TEST_F(OstraneControlTest, AnyResizeSnapsBackToThePicture) {
  const std::pair<std::int32_t, std::int32_t> requests[] = {
      {200, 100}, {0, 0}, {65, 100}, {-5, 33}};
  for (const auto& [width, height] : requests) {
    host.extents.clear();
    control.OnResize(width, height);
    EXPECT_EQ(host.extents, (std::vector<std::pair<std::int32_t, std::int32_t>>{{65, 33}}))
        << width << " x " << height;
  }
}

TEST_F(OstraneControlTest, HostThatReportsItsOwnResizeBackIsNotCalledForever) {
  int setExtentCalls = 0;
  struct EchoingHost : test::RecordingHost {
    OstraneControl* control = nullptr;
    int* calls = nullptr;
    void SetExtent(std::int32_t width, std::int32_t height) override {
      if (++*calls > 10) return;  // a loop would be caught here rather than overflow the stack
      control->OnResize(width, height);
    }
  } echoing;
  OstraneControl control2(echoing, library, registry);
  echoing.control = &control2;
  echoing.calls = &setExtentCalls;
  control2.OnResize(1, 1);
  EXPECT_EQ(setExtentCalls, 1);
}

// --- Help texts --------------------------------------------------------------------------------

TEST(OstraneControlHelpTest, MembersCarryTheirPublishedHelpTexts) {
  const std::pair<const char*, const char*> texts[] = {
      {"availableDriverCount", "Returns number of available drivers on the machine"},
      {"availableDriverName",
       "Returns name of a driver with rank between 1 and availableDriverCount"},
      {"driverName", ""},
      {"repeatTimer", "Repeat timer (between 0 and 15 included)"},
      {"transmitTimer", "Transmit timer  (between 0 and 15 included)"},
      {"retries", "Number of retries (between 0 and 15 included)"},
      {"NonGroupTimer", ""},
      {"NeuronId", "Neuron ID (hexa form) of device to be donwloaded"},
      {"xifFullPathName", "Full path name of the xif file"},
      {"nxeFullPathName", "Full path name of the NXE file (intel format only)"},
      {"errorIfNotCompliant",
       "Flag if an error is raised if device and nxe to load have not the same programID"},
      {"DomainId", "Domain ID for local interface (hexa form)"},
      {"authKey", "Authentication key for local interfacee (hexa form)"},
      {"nodeID", "Node ID for local interface"},
      {"subnetID", "Subnet ID for local interface"},
      {"localAddressType", ""},
      {"OpenDriver", "Open driver (optional)"},
      {"CloseDriver", "Close driver"},
      {"resultString", "Returns a string for a OstraneResult value"},
      {"ExtractXIFInformations", ""},
      {"ExtractNXEpid", "Extract program ID from nxe file"},
      {"DownloadDevice", ""},
      {"firmwareForNoPatch", "Minimum version of firmware to not use patch"},
      {"AddFirmwareForPatch", "Add a firmware version in the list of the to be patched firmwares"},
      {"RemoveFirmwareForPatch",
       "Remove a firmware version in the list of the to be patched firmwares"},
      {"ClearFirmwaresForPatch", "Clear the list of the to be patched firmwares"},
      {"driverOpened", "Flag if driver is opened"},
      {"neuronid", ""},
  };
  for (const auto& [member, text] : texts) {
    EXPECT_EQ(OstraneControl::HelpText(member), text) << member;
  }
}

}  // namespace
}  // namespace ostrane
