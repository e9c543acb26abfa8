// The driver catalogue: cRegistries over a registry, and the control's availableDriverCount and
// availableDriverName read through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "control/c_registries.h"
#include "control_fakes.h"
#include "platform/directory_registry.h"

namespace ostrane {
namespace {

using test::ControlFixture;
using test::FakeRegistry;

// TearDown checks that every key opened during a test was closed again, including the tests whose
// reads fail.
class DriverCatalogueTest : public ::testing::Test, protected ControlFixture {
 protected:
  // After every read nothing opened for it may stay open.
  void TearDown() override { EXPECT_TRUE(registry.openKeys.empty()); }
};

TEST_F(DriverCatalogueTest, NoDriverKeyMeansNoDrivers) {
  // The LonWorks key exists without DeviceDrivers below it, which must read as an empty list, not
  // an error.
  registry.AddKey({"HKEY_LOCAL_MACHINE", "SOFTWARE", "LonWorks"});
  EXPECT_EQ(control.get_availableDriverCount(), 0);
  EXPECT_EQ(control.get_availableDriverName(1), "");
}

TEST_F(DriverCatalogueTest, EmptyRegistryMeansNoDrivers) {
  EXPECT_EQ(control.get_availableDriverCount(), 0);
  EXPECT_EQ(control.get_availableDriverName(1), "");
}

TEST_F(DriverCatalogueTest, DriversAreListedInTheRegistryOrderFromRankOne) {
  registry.AddDriver("LON1");
  registry.AddDriver("ip852");
  EXPECT_EQ(control.get_availableDriverCount(), 2);
  EXPECT_EQ(control.get_availableDriverName(1), "LON1");
  EXPECT_EQ(control.get_availableDriverName(2), "ip852");
  // Ranks run from 1; zero, negative ranks, one past the end and the largest int32 all give an
  // empty name.
  for (const std::int32_t rank : {0, 3, -1, std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(control.get_availableDriverName(rank), "") << rank;
  }
}

TEST_F(DriverCatalogueTest, LeadingBlanksGoTrailingBlanksStay) {
  registry.AddDriver("  lead");
  registry.AddDriver("trail  ");
  // Leading blanks of a key name are stripped, trailing ones are kept.
  EXPECT_EQ(control.get_availableDriverName(1), "lead");
  EXPECT_EQ(control.get_availableDriverName(2), "trail  ");
}

TEST_F(DriverCatalogueTest, DriversOfOtherRootKeysAreNotListed) {
  // Only drivers under HKEY_LOCAL_MACHINE are counted.
  registry.AddKey({"HKEY_CURRENT_USER", "SOFTWARE", "LonWorks", "DeviceDrivers", "mine"});
  EXPECT_EQ(control.get_availableDriverCount(), 0);
}

TEST_F(DriverCatalogueTest, EveryReadLooksAtTheRegistryAfresh) {
  registry.AddDriver("LON1");
  EXPECT_EQ(control.get_availableDriverCount(), 1);
  // Nothing is cached between reads, so a driver added after the first count is seen by the next
  // read.
  registry.AddDriver("LON2");
  EXPECT_EQ(control.get_availableDriverCount(), 2);
  EXPECT_EQ(control.get_availableDriverName(2), "LON2");
}

TEST_F(DriverCatalogueTest, LowestRankFailsWithOverflowTowardsTheHost) {
  registry.AddDriver("LON1");
  try {
    // The lowest int32 rank throws a ControlFailure that mentions overflow, instead of returning
    // an empty name.
    control.get_availableDriverName(std::numeric_limits<std::int32_t>::min());
    FAIL() << "the rank before the lowest one does not exist";
  } catch (const ControlFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("overflow"), std::string::npos);
  }
}

// A key that cannot be opened as the control asks (all access) is as good as missing, and the
// lowest rank, which cannot be lowered, is judged only once the keys are open.
TEST_F(DriverCatalogueTest, RefusedKeyMeansNoDriversAndNoOverflow) {
  registry.AddDriver("LON1");
  for (const char* refused :
       {"HKEY_LOCAL_MACHINE\\SOFTWARE", "HKEY_LOCAL_MACHINE\\SOFTWARE\\LonWorks",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\LonWorks\\DeviceDrivers"}) {
    // Each of the three keys on the path is refused in turn, and each refusal must give the same
    // empty result.
    registry.deniedKeys = {refused};
    EXPECT_EQ(control.get_availableDriverCount(), 0) << refused;
    EXPECT_EQ(control.get_availableDriverName(1), "") << refused;
    // The refused open ends the read before the rank is judged, so the lowest rank yields an empty
    // name here.
    EXPECT_EQ(control.get_availableDriverName(std::numeric_limits<std::int32_t>::min()), "")
        << refused;
  }
  // Refused keys report nothing to the host.
  EXPECT_TRUE(host.events.empty());
  registry.deniedKeys.clear();
  // Once the keys open again, the same rank throws again.
  EXPECT_THROW(control.get_availableDriverName(std::numeric_limits<std::int32_t>::min()),
               ControlFailure);
}

TEST_F(DriverCatalogueTest, UnreadableListFailsTowardsTheHostAndClosesItsKeys) {
  registry.AddDriver("LON1");
  // With listing denied, both reads throw, and TearDown still checks that the keys opened before
  // the failure were closed.
  registry.enumerateStatus = kRegistryAccessDenied;
  EXPECT_THROW(control.get_availableDriverCount(), ControlFailure);
  EXPECT_THROW(control.get_availableDriverName(1), ControlFailure);
}

TEST_F(DriverCatalogueTest, BlankDriverNameFailsTowardsTheHost) {
  // A name made only of blanks would be empty after trimming, and it throws instead of being
  // listed.
  registry.AddDriver("   ");
  EXPECT_THROW(control.get_availableDriverCount(), ControlFailure);
}

TEST(DriverCatalogueOnDirectoriesTest, BuiltInDriverIsListedWithoutAnySetUp) {
  // The root folder does not exist, so the built-in key alone supplies the driver, and no open key
  // is left behind.
  DirectoryRegistry registry(OSTRANE_BINARY_DIR "/no-such-registry");
  registry.AddBuiltInKey("HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/sim");
  test::RecordingHost host;
  test::ScriptedDriverLibrary library;
  OstraneControl control(host, library, registry);
  EXPECT_EQ(control.get_availableDriverCount(), 1);
  EXPECT_EQ(control.get_availableDriverName(1), "sim");
  EXPECT_EQ(control.get_availableDriverName(2), "");
  EXPECT_EQ(registry.OpenKeyCount(), 0u);
}

// On directories: a catalogue the caller may read but not change does not open with all access,
// so the control lists nothing, while the driver library, which only reads, still finds it.
TEST(DriverCatalogueOnDirectoriesTest, CatalogueWithoutWriteAccessListsNoDrivers) {
  const std::filesystem::path root =
      std::filesystem::path(OSTRANE_BINARY_DIR) / "read-only-catalogue-registry";
  const std::filesystem::path drivers = root / "HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers";
  std::filesystem::create_directories(drivers / "ip852");
  std::vector<std::pair<std::filesystem::path, DirectoryAccess>> asked;
  DirectoryRegistry registry(root,
                             [&](const std::filesystem::path& directory, DirectoryAccess access) {
                               asked.emplace_back(directory, access);
                               // The callback refuses only a non-read open of the drivers folder,
                               // and records every access asked for.
                               return directory != drivers || access == DirectoryAccess::kRead;
                             });
  test::RecordingHost host;
  test::ScriptedDriverLibrary library;
  OstraneControl control(host, library, registry);
  EXPECT_EQ(control.get_availableDriverCount(), 0);
  EXPECT_EQ(control.get_availableDriverName(1), "");
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(registry.OpenKeyCount(), 0u);
  ASSERT_FALSE(asked.empty());
  // The last access asked for was read-write on the drivers folder, which is why the control lists
  // nothing.
  EXPECT_EQ(asked.back(), std::make_pair(drivers, DirectoryAccess::kReadWrite));

  RegistryHandle h = 0;
  // A read-only open of the same key succeeds, as a reading driver library would need.
  EXPECT_EQ(
      registry.OpenKey(kHkeyLocalMachine, "SOFTWARE\\LonWorks\\DeviceDrivers", kRegistryRead, h),
      kRegistrySuccess);
  registry.CloseKey(h);
  std::filesystem::remove_all(root);
}

TEST(cRegistriesTest, ClosesWhatItOpenedFirstToLastOnceAndNeverRootKeys) {
  FakeRegistry registry;
  registry.AddDriver("LON1");
  {
    cRegistries registries(registry);
    RegistryHandle h = 0;
    // OpenRootKey and OpenKey return false on success; root code 2 is HKEY_LOCAL_MACHINE, as
    // RootKeyCodes shows.
    ASSERT_FALSE(registries.OpenRootKey(2, "SOFTWARE", h));
    const RegistryHandle software = h;
    ASSERT_FALSE(registries.OpenKey(h, "LonWorks", h));
    const RegistryHandle lonWorks = h;
    // A failed open returns true and leaves the handle variable untouched.
    EXPECT_TRUE(registries.OpenKey(h, "missing", h));
    EXPECT_EQ(h, lonWorks);  // a failed open leaves the variable alone
    EXPECT_EQ(registry.openKeys.size(), 2u);

    registries.CloseAllKeys();
    // Keys are closed in the order they were opened, and a second CloseAllKeys closes nothing
    // more.
    EXPECT_EQ(registry.closed, (std::vector<RegistryHandle>{software, lonWorks}));
    registries.CloseAllKeys();
    EXPECT_EQ(registry.closed.size(), 2u);
    // This key is left open so that the destructor has to close it, which makes the third close.
    ASSERT_FALSE(registries.OpenRootKey(2, "SOFTWARE", h));  // closed when the object ends
  }
  EXPECT_TRUE(registry.openKeys.empty());
  EXPECT_EQ(registry.closed.size(), 3u);
  // Root handles are never passed to close.
  for (const RegistryHandle root :
       {kHkeyClassesRoot, kHkeyCurrentUser, kHkeyLocalMachine, kHkeyUsers}) {
    EXPECT_EQ(std::count(registry.closed.begin(), registry.closed.end(), root), 0);
  }
}

TEST(cRegistriesTest, RootKeyCodes) {
  FakeRegistry registry;
  registry.AddKey({"HKEY_CLASSES_ROOT", "k0"});
  registry.AddKey({"HKEY_USERS", "k1"});
  registry.AddKey({"HKEY_LOCAL_MACHINE", "k2"});
  registry.AddKey({"HKEY_CURRENT_USER", "k3"});
  cRegistries registries(registry);
  RegistryHandle h = 0;
  // Codes 0 to 3 map to CLASSES_ROOT, USERS, LOCAL_MACHINE and CURRENT_USER; each opens only its
  // own key and fails on its neighbour's key.
  for (std::int32_t iClass = 0; iClass < 4; ++iClass) {
    const std::string own = "k" + std::to_string(iClass);
    EXPECT_FALSE(registries.OpenRootKey(iClass, own, h)) << iClass;
    const std::string other = "k" + std::to_string((iClass + 1) % 4);
    EXPECT_TRUE(registries.OpenRootKey(iClass, other, h)) << iClass;
  }
  // Codes outside 0 to 3 fail.
  EXPECT_TRUE(registries.OpenRootKey(4, "k0", h));
  EXPECT_TRUE(registries.OpenRootKey(-1, "k0", h));
}

TEST(cRegistriesTest, EnumerationEndsOnNoMoreItems) {
  FakeRegistry registry;
  registry.AddKey({"HKEY_LOCAL_MACHINE", "a"});
  registry.AddKey({"HKEY_LOCAL_MACHINE", "b"});
  cRegistries registries(registry);
  RegistryHandle h = 0;
  std::string name;
  // A failed root open beforehand does not stop enumeration on a root handle.
  ASSERT_TRUE(registries.OpenRootKey(2, "missing", h));
  // Indexes start at 0, so index 1 gives "b"; a success returns false, and an index past the end
  // or a negative index returns true.
  EXPECT_FALSE(registries.EnumerateKeys(kHkeyLocalMachine, 1, name));
  EXPECT_EQ(name, "b");
  EXPECT_TRUE(registries.EnumerateKeys(kHkeyLocalMachine, 2, name));
  EXPECT_TRUE(registries.EnumerateKeys(kHkeyLocalMachine, -1, name));
}

}  // namespace
}  // namespace ostrane
