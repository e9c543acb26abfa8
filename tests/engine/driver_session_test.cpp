// Preparing the driver library, opening the interface with the local node's set-up, closing it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/c_network.h"
#include "fake_driver_library.h"
#include "recording_event_target.h"

namespace ostrane {
namespace {

using fake::FakeCall;
using fake::FakeCallKind;
using fake::FakeDriverLibrary;
using fake::FakeReply;
using K = FakeCallKind;
using Bytes = std::vector<std::uint8_t>;

// Each test gets a fresh library, recorder and engine; the engine is declared last, so it is built
// after the two it uses and destroyed before them.
class DriverSessionTest : public ::testing::Test {
 protected:
  DriverSessionTest() {
    library.sendsNeedOpenDriver = true;
    events.onEvent = [this] { return library.calls().size(); };
    network.put_control(&events);
    network.put_driverName("LON1");
    network.put_NonGroupTimer(8);
  }
  // Detaches the recorder before the members end, so nothing the engine does while being destroyed
  // reaches it.
  ~DriverSessionTest() override { network.put_control(nullptr); }

  void UseLocalAddress() {
    network.put_localAddressType(OstraneLocalAddressType_mustbeset);
    network.put_DomainId("4A");
    network.put_subnetID(3);
    network.put_nodeID(126);
    network.put_authKey("0102030405FF");
  }

  // Opens from a closed driver and forgets the calls that took.
  void OpenAndForget(bool bManual) {
    // ASSERT_EQ here ends only this helper on failure, not the calling test, which then goes on
    // with whatever state the open left.
    ASSERT_EQ(network.OpenDriver(bManual), OstraneResult_succeed);
    // Clearing the recorded calls and events lets the test check only what its own next step does.
    library.ClearCalls();
    events.events.clear();
  }

  FakeDriverLibrary library;
  fake::RecordingEventTarget events;
  // The engine keeps the library it is given and works through it, so the library must outlive it.
  cNetwork network{library};
};

TEST_F(DriverSessionTest, LibraryIsPreparedOnceWhateverComesAfter) {
  network.InitDriverLibrary();
  network.InitDriverLibrary();
  network.OpenDriver(true);
  network.CloseDriver();

  // A second prepare and a later open or close add no further preparation calls.
  EXPECT_EQ(library.Count(K::SetLdvDllName), 1u);
  EXPECT_EQ(library.Count(K::InitMemoryInternal), 1u);
  EXPECT_EQ(library.calls()[0].kind, K::SetLdvDllName);
  EXPECT_EQ(library.calls()[0].text, "ldv_32.dll");
  EXPECT_EQ(library.calls()[1].kind, K::InitMemoryInternal);
}

TEST_F(DriverSessionTest, OpenRunsItsStepsInOrderAndAnnouncesItselfFirst) {
  UseLocalAddress();
  // Two queued messages make the drain call MsgReceive three times: once for each message and once
  // more to find the queue empty.
  library.pendingMessages = 2;

  EXPECT_EQ(network.OpenDriver(false), OstraneResult_succeed);

  EXPECT_EQ(library.Kinds(),
            (std::vector<K>{K::SetLdvDllName, K::InitMemoryInternal, K::DrvOpen, K::SendLocal,
                            K::SetNonGroupTimer, K::SendLocal, K::SendLocal, K::MsgReceive,
                            K::MsgReceive, K::MsgReceive}));
  const auto& calls = library.calls();
  EXPECT_EQ(calls[2].text, "LON1");
  EXPECT_EQ(calls[3].messageCode, nm::kUpdateDomain);
  EXPECT_EQ(calls[3].serviceType, kVkServiceRequestResponse);
  // Byte 1 is the domain 0x4A, byte 7 is subnet 3, and byte 8 is 0xFE, which is node 126 (0x7E)
  // with its top bit set. Byte 9 is 1, and the six key bytes follow from byte 10.
  EXPECT_EQ(calls[3].data, (Bytes{0, 0x4A, 0, 0, 0, 0, 0, 3, 0xFE, 1, 1, 2, 3, 4, 5, 0xFF}));
  EXPECT_EQ(calls[4].channel, 1);
  // The timer value 8 comes from the fixture's constructor.
  EXPECT_EQ(calls[4].timer, 8);
  EXPECT_EQ(calls[5].messageCode, nm::kSetNodeMode);
  EXPECT_EQ(calls[5].serviceType, kVkServiceAcknowledged);
  EXPECT_EQ(calls[5].data, (Bytes{3, 4}));
  EXPECT_EQ(calls[6].data, Bytes{1});

  // The event comes after the library's preparation, before the driver is touched.
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0], (fake::RecordedEvent{0, 18, "Opening driver ...", 2}));
  EXPECT_TRUE(network.get_driverOpened());
  // An open with bManual false is not a host open, so openedByHost stays false.
  EXPECT_FALSE(network.get_openedByHost());
  EXPECT_TRUE(library.isOpen());
}

TEST_F(DriverSessionTest, HostOpenRaisesNoEventAndIsRemembered) {
  EXPECT_EQ(network.OpenDriver(true), OstraneResult_succeed);
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(network.get_driverOpened());
  EXPECT_TRUE(network.get_openedByHost());
}

TEST_F(DriverSessionTest, DownloadOpenOfAnOpenDriverDoesNothing) {
  OpenAndForget(true);
  // A driver opened by the host is left as it is, and it is still marked as opened by the host.
  EXPECT_EQ(network.OpenDriver(false), OstraneResult_succeed);
  EXPECT_TRUE(library.calls().empty());
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(network.get_openedByHost());
}

TEST_F(DriverSessionTest, HostOpenOfAnOpenDriverClosesAndRedoesTheSetUp) {
  UseLocalAddress();
  OpenAndForget(false);

  EXPECT_EQ(network.OpenDriver(true), OstraneResult_succeed);

  // The library was already prepared, so only close, reopen and the set-up run again; with nothing
  // queued, the drain receives once.
  EXPECT_EQ(library.Kinds(),
            (std::vector<K>{K::DrvClose, K::DrvOpen, K::SendLocal, K::SetNonGroupTimer,
                            K::SendLocal, K::SendLocal, K::MsgReceive}));
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(network.get_openedByHost());
  EXPECT_TRUE(network.get_driverOpened());
}

TEST_F(DriverSessionTest, CloseClosesAnOpenDriverOnlyAndKeepsWhoOpenedIt) {
  EXPECT_EQ(network.CloseDriver(), OstraneResult_succeed);
  // Closing a driver that was never opened makes no library call.
  EXPECT_TRUE(library.calls().empty());

  OpenAndForget(true);
  EXPECT_EQ(network.CloseDriver(), OstraneResult_succeed);
  EXPECT_EQ(library.Kinds(), std::vector<K>{K::DrvClose});
  EXPECT_FALSE(network.get_driverOpened());
  // Closing clears driverOpened but leaves openedByHost as it was.
  EXPECT_TRUE(network.get_openedByHost());
  EXPECT_TRUE(events.events.empty());

  EXPECT_EQ(network.CloseDriver(), OstraneResult_succeed);
  EXPECT_EQ(library.Count(K::DrvClose), 1u);
}

// The engine here has its own library and no event target; destroying the engine alone must close
// the driver.
TEST_F(DriverSessionTest, EndOfTheEngineClosesAnOpenDriver) {
  FakeDriverLibrary own;
  {
    cNetwork engine(own);
    engine.put_driverName("LON1");
    ASSERT_EQ(engine.OpenDriver(true), OstraneResult_succeed);
  }
  EXPECT_FALSE(own.isOpen());
  EXPECT_EQ(own.calls().back().kind, K::DrvClose);
}

TEST_F(DriverSessionTest, WithoutLocalAddressTypeOneNoUpdateDomainIsSent) {
  for (std::int32_t type : {0, 2, -1}) {
    SCOPED_TRACE(type);
    // Closing first makes each type start from a closed driver.
    network.CloseDriver();
    library.ClearCalls();
    network.put_localAddressType(type);
    network.put_DomainId("not hex");  // never looked at
    // Subnet 1000, node -5 and the key would all fail validation, so this case shows they are
    // never checked when the type is not the one that sets an address.
    network.put_subnetID(1000);
    network.put_nodeID(-5);
    network.put_authKey("");

    EXPECT_EQ(network.OpenDriver(true), OstraneResult_succeed);
    for (const FakeCall& call : library.Sends()) EXPECT_NE(call.messageCode, nm::kUpdateDomain);
    // Only the two Set Node Mode requests remain, and the empty key is not replaced by the
    // default.
    EXPECT_EQ(library.Sends().size(), 2u);
    EXPECT_EQ(network.get_authKey(), "");
  }
}

TEST_F(DriverSessionTest, EmptyAuthKeyIsReplacedByTheDefaultKeyInTheSetting) {
  UseLocalAddress();
  network.put_authKey("");
  EXPECT_EQ(network.OpenDriver(true), OstraneResult_succeed);
  const Bytes record = library.Sends().at(0).data;
  // Bytes 10 onward of the record hold the key; the replacement is also written back to the
  // setting as twelve hex digits.
  EXPECT_EQ(Bytes(record.begin() + 10, record.end()), (Bytes{0xA7, 0xC3, 0xA7, 0xC3, 0xA7, 0xC3}));
  EXPECT_EQ(network.get_authKey(), "A7C3A7C3A7C3");
}

TEST_F(DriverSessionTest, DefaultKeyStaysEvenWhenTheOpenFailsLater) {
  UseLocalAddress();
  network.put_authKey("");
  // The default key is stored before the timer step fails, so the failure does not undo it.
  library.nonGroupTimerStatus = 3;
  EXPECT_EQ(network.OpenDriver(true), OstraneResult_errsettingnongrouptimer);
  EXPECT_EQ(network.get_authKey(), "A7C3A7C3A7C3");
}

TEST_F(DriverSessionTest, EmptyDriverNameOrRefusedOpenLeaveNothingOpen) {
  network.put_driverName("");
  // A host-less open raises its opening event before it checks the name, so code 18 is recorded
  // even though DrvOpen is never reached.
  EXPECT_EQ(network.OpenDriver(false), OstraneResult_drivernamenotset);
  EXPECT_EQ(library.Count(K::DrvOpen), 0u);
  EXPECT_EQ(events.Codes(), std::vector<std::int32_t>{18});

  network.put_driverName("LON1");
  library.drvOpenStatus = 7;
  EXPECT_EQ(network.OpenDriver(true), OstraneResult_cannotopendriver);
  // A refused DrvOpen is the last call: nothing was opened, so nothing is closed, and the host
  // open adds no event.
  EXPECT_EQ(library.calls().back().kind, K::DrvOpen);
  EXPECT_FALSE(network.get_driverOpened());
  EXPECT_EQ(events.events.size(), 1u);
}

TEST_F(DriverSessionTest, AFailingSetUpStepClosesTheDriverAgain) {
  struct Case {
    const char* name;
    std::function<void(cNetwork&, FakeDriverLibrary&)> arrange;
    OstraneResult result;
    std::size_t sends;  // requests sent before the failure showed
    bool timerCalled;
  };
  const Case cases[] = {
      {"Update Domain refused",
       [](cNetwork&, FakeDriverLibrary& l) { l.script = {FakeReply::Rejected(nm::kUpdateDomain)}; },
       OstraneResult_errsettinglocaladdress, 1, false},
      {"subnet beyond a byte", [](cNetwork& n, FakeDriverLibrary&) { n.put_subnetID(256); },
       OstraneResult_errsettinglocaladdress, 0, false},
      {"negative node", [](cNetwork& n, FakeDriverLibrary&) { n.put_nodeID(-1); },
       OstraneResult_errsettinglocaladdress, 0, false},
      {"domain not hexadecimal", [](cNetwork& n, FakeDriverLibrary&) { n.put_DomainId("4G"); },
       OstraneResult_errsettinglocaladdress, 0, false},
      {"key too short", [](cNetwork& n, FakeDriverLibrary&) { n.put_authKey("0102"); },
       OstraneResult_errsettinglocaladdress, 0, false},
      {"timer refused", [](cNetwork&, FakeDriverLibrary& l) { l.nonGroupTimerStatus = 1; },
       OstraneResult_errsettingnongrouptimer, 1, true},
      {"timer beyond a byte", [](cNetwork& n, FakeDriverLibrary&) { n.put_NonGroupTimer(256); },
       OstraneResult_errsettingnongrouptimer, 1, false},
      {"negative timer", [](cNetwork& n, FakeDriverLibrary&) { n.put_NonGroupTimer(-1); },
       OstraneResult_errsettingnongrouptimer, 1, false},
      {"configured state not delivered",
       [](cNetwork&, FakeDriverLibrary& l) {
         // The script answers requests in order: Update Domain succeeds, and the next request gets
         // no reply.
         l.script = {FakeReply::Ok(nm::kUpdateDomain), FakeReply::Silent()};
       },
       OstraneResult_errchangelocalmode, 2, true},
      {"online mode not delivered",
       [](cNetwork&, FakeDriverLibrary& l) {
         l.script = {FakeReply::Ok(nm::kUpdateDomain), FakeReply::Ok(nm::kSetNodeMode),
                     FakeReply::Silent()};
       },
       OstraneResult_errchangelocalmode, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriverLibrary lib;
    fake::RecordingEventTarget recorder;
    cNetwork engine(lib);
    engine.put_control(&recorder);
    engine.put_driverName("LON1");
    engine.put_localAddressType(OstraneLocalAddressType_mustbeset);
    engine.put_DomainId("4A");
    engine.put_authKey("0102030405FF");
    c.arrange(engine, lib);

    EXPECT_EQ(engine.OpenDriver(false), c.result);
    EXPECT_FALSE(engine.get_driverOpened());
    EXPECT_FALSE(lib.isOpen());
    // Every failing step leads to exactly one close, and that close is the last call, with no
    // drain before it.
    EXPECT_EQ(lib.calls().back().kind, K::DrvClose);
    EXPECT_EQ(lib.Count(K::DrvClose), 1u);
    EXPECT_EQ(lib.Sends().size(), c.sends);
    EXPECT_EQ(lib.Count(K::SetNonGroupTimer), c.timerCalled ? 1u : 0u);
    EXPECT_EQ(lib.Count(K::MsgReceive), 0u);
    EXPECT_EQ(recorder.Codes(), std::vector<std::int32_t>{18});

    // The next open starts from a closed driver: no further close before it opens.
    lib.script.clear();
    lib.nonGroupTimerStatus = kVkSuccess;
    engine.put_subnetID(1);
    engine.put_nodeID(1);
    engine.put_DomainId("4A");
    engine.put_authKey("0102030405FF");
    engine.put_NonGroupTimer(0);
    lib.ClearCalls();
    EXPECT_EQ(engine.OpenDriver(false), OstraneResult_succeed);
    // The first call is DrvOpen: the failed open already closed the driver, and the library is not
    // prepared again.
    EXPECT_EQ(lib.calls().at(0).kind, K::DrvOpen);
    EXPECT_TRUE(engine.get_driverOpened());
    engine.put_control(nullptr);
  }
}

TEST_F(DriverSessionTest, StaleMessagesAreDrainedButNotWithoutEnd) {
  library.pendingMessages = 5;
  EXPECT_EQ(network.OpenDriver(true), OstraneResult_succeed);
  // Five queued messages give six receives, the last one finding the queue empty.
  EXPECT_EQ(library.Count(K::MsgReceive), 6u);
  EXPECT_EQ(library.pendingMessages, 0);

  library.endlessMessages = true;
  library.ClearCalls();
  EXPECT_EQ(network.OpenDriver(true), OstraneResult_succeed);
  // A queue that never empties is read at most 1024 times, and the open still succeeds.
  EXPECT_EQ(library.Count(K::MsgReceive), 1024u);
  EXPECT_TRUE(network.get_driverOpened());
}

}  // namespace
}  // namespace ostrane
