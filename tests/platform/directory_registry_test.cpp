// DirectoryRegistry: keys as directories beneath a root, built-in keys, sorted enumeration,
// handles, refused names and value reading.
#include "platform/directory_registry.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrane {
namespace {

namespace fs = std::filesystem;

const char* const kDriversPath = "HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers";

class DirectoryRegistryTest : public ::testing::Test {
 protected:
  DirectoryRegistryTest()
      : root_(fs::temp_directory_path() /
              ("ostrane-registry-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        registry_(root_ / "registry") {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~DirectoryRegistryTest() override { fs::remove_all(root_); }

  fs::path Dir(const std::string& relative) { return root_ / "registry" / relative; }
  void MakeKey(const std::string& relative) { fs::create_directories(Dir(relative)); }
  void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  // Opens the names one below the other from HKEY_LOCAL_MACHINE; 0 when one fails.
  RegistryHandle OpenPath(const std::vector<std::string>& names) {
    RegistryHandle h = kHkeyLocalMachine;
    for (const std::string& name : names) {
      if (registry_.OpenKey(h, name, kRegistryAllAccess, h) != kRegistrySuccess) return 0;
    }
    return h;
  }
  RegistryHandle OpenDrivers() { return OpenPath({"SOFTWARE", "LonWorks", "DeviceDrivers"}); }

  std::vector<std::string> Subkeys(RegistryHandle key) {
    std::vector<std::string> names;
    for (std::uint32_t index = 0;; ++index) {
      std::string buffer(1024, ' ');
      std::uint32_t length = 1024;
      const std::int32_t status = registry_.EnumerateKey(key, index, buffer, length);
      if (status == kRegistryNoMoreItems) break;
      EXPECT_EQ(status, kRegistrySuccess);
      if (status != kRegistrySuccess || index > 100) break;
      names.push_back(buffer.substr(0, length));
    }
    return names;
  }

  fs::path root_;
  DirectoryRegistry registry_;
};

TEST_F(DirectoryRegistryTest, SubkeysAreTheDirectoriesSortedByName) {
  MakeKey(std::string(kDriversPath) + "/LON2");
  MakeKey(std::string(kDriversPath) + "/LON10");
  MakeKey(std::string(kDriversPath) + "/ip852");
  WriteFile(Dir(kDriversPath) / "notes", "a file is a value, not a key");
  const RegistryHandle drivers = OpenDrivers();
  ASSERT_NE(drivers, 0u);
  EXPECT_EQ(Subkeys(drivers), (std::vector<std::string>{"LON10", "LON2", "ip852"}));
}

// Listing one index at a time reads a directory that has settled once, not once per index; a
// change of the directory (its modification time) is seen at the next index, and a directory
// changed just now is read every time.
TEST_F(DirectoryRegistryTest, ListingReadsASettledDirectoryOnceAndAfreshWhenItChanges) {
  MakeKey(std::string(kDriversPath) + "/a");
  MakeKey(std::string(kDriversPath) + "/b");
  const RegistryHandle drivers = OpenDrivers();
  ASSERT_NE(drivers, 0u);
  // Changed just now: every listing reads it.
  EXPECT_EQ(Subkeys(drivers), (std::vector<std::string>{"a", "b"}));
  MakeKey(std::string(kDriversPath) + "/c");
  EXPECT_EQ(Subkeys(drivers), (std::vector<std::string>{"a", "b", "c"}));

  const fs::path directory = Dir(kDriversPath);
  const auto past = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  fs::last_write_time(directory, past);
  EXPECT_EQ(Subkeys(drivers), (std::vector<std::string>{"a", "b", "c"}));
  // A change that kept the time (as one within the file system's granularity could) is not
  // read: the list is the one kept.
  MakeKey(std::string(kDriversPath) + "/d");
  fs::last_write_time(directory, past);
  EXPECT_EQ(Subkeys(drivers), (std::vector<std::string>{"a", "b", "c"}));
  fs::last_write_time(directory, past + std::chrono::seconds(1));
  EXPECT_EQ(Subkeys(drivers), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(DirectoryRegistryTest, NameIsWrittenWithItsZeroOverTheBuffer) {
  MakeKey("HKEY_USERS/ab");
  std::string buffer(8, ' ');
  std::uint32_t length = 8;
  ASSERT_EQ(registry_.EnumerateKey(kHkeyUsers, 0, buffer, length), kRegistrySuccess);
  EXPECT_EQ(buffer, std::string("ab\0     ", 8));
  EXPECT_EQ(length, 2u);

  std::uint32_t tooShort = 2;  // no room for the zero
  EXPECT_EQ(registry_.EnumerateKey(kHkeyUsers, 0, buffer, tooShort), kRegistryMoreData);
}

TEST_F(DirectoryRegistryTest, BuiltInKeyExistsWithoutDirectories) {
  registry_.AddBuiltInKey(std::string(kDriversPath) + "/sim");
  EXPECT_FALSE(fs::exists(root_ / "registry"));
  EXPECT_NE(OpenPath({"SOFTWARE", "LonWorks", "DeviceDrivers", "sim"}), 0u);
  EXPECT_EQ(Subkeys(OpenDrivers()), std::vector<std::string>{"sim"});
  EXPECT_EQ(Subkeys(kHkeyLocalMachine), std::vector<std::string>{"SOFTWARE"});
  EXPECT_TRUE(Subkeys(kHkeyCurrentUser).empty());
}

TEST_F(DirectoryRegistryTest, BuiltInKeysMergeWithDirectoriesOnce) {
  registry_.AddBuiltInKey(std::string(kDriversPath) + "/sim");
  registry_.AddBuiltInKey(std::string(kDriversPath) + "/sim");
  MakeKey(std::string(kDriversPath) + "/sim");
  MakeKey(std::string(kDriversPath) + "/ip852");
  MakeKey(std::string(kDriversPath) + "/zeta");
  EXPECT_EQ(Subkeys(OpenDrivers()), (std::vector<std::string>{"ip852", "sim", "zeta"}));
}

TEST_F(DirectoryRegistryTest, MissingKeysAndFilesDoNotOpen) {
  MakeKey("HKEY_LOCAL_MACHINE/SOFTWARE");
  WriteFile(Dir("HKEY_LOCAL_MACHINE/SOFTWARE") / "LonWorks", "");
  RegistryHandle h = 0;
  EXPECT_EQ(registry_.OpenKey(kHkeyLocalMachine, "MISSING", kRegistryAllAccess, h),
            kRegistryFileNotFound);
  EXPECT_EQ(OpenPath({"SOFTWARE", "LonWorks"}), 0u);
  EXPECT_EQ(OpenPath({"software"}), 0u);  // letter case counts
}

TEST_F(DirectoryRegistryTest, NamesThatCouldLeaveTheRootAreRefused) {
  MakeKey("HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks");
  fs::create_directories(root_ / "outside");
  const RegistryHandle software = OpenPath({"SOFTWARE"});
  ASSERT_NE(software, 0u);
  const std::size_t openBefore = registry_.OpenKeyCount();
  for (const std::string& name :
       {std::string(""), std::string("."), std::string(".."), std::string("../.."),
        std::string("LonWorks/.."), std::string("..\\..\\..\\outside"), std::string("LonWorks\\"),
        std::string("\\LonWorks"), std::string("Lon\0Works", 9), std::string("/tmp")}) {
    RegistryHandle h = 0;
    EXPECT_EQ(registry_.OpenKey(software, name, kRegistryAllAccess, h), kRegistryBadPathName)
        << name;
  }
  EXPECT_EQ(registry_.OpenKeyCount(), openBefore);
}

TEST_F(DirectoryRegistryTest, BackslashesSeparateSeveralLevels) {
  MakeKey(std::string(kDriversPath) + "/LON1");
  RegistryHandle h = 0;
  ASSERT_EQ(registry_.OpenKey(kHkeyLocalMachine, "SOFTWARE\\LonWorks\\DeviceDrivers",
                              kRegistryAllAccess, h),
            kRegistrySuccess);
  EXPECT_EQ(Subkeys(h), std::vector<std::string>{"LON1"});
}

TEST_F(DirectoryRegistryTest, HandlesAreSmallDistinctAndClosedOnce) {
  MakeKey("HKEY_LOCAL_MACHINE/SOFTWARE");
  const RegistryHandle first = OpenPath({"SOFTWARE"});
  const RegistryHandle second = OpenPath({"SOFTWARE"});
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_LT(first, kHkeyClassesRoot);
  EXPECT_EQ(registry_.OpenKeyCount(), 2u);

  EXPECT_EQ(registry_.CloseKey(first), kRegistrySuccess);
  EXPECT_EQ(registry_.CloseKey(first), kRegistryInvalidHandle);
  EXPECT_EQ(registry_.CloseKey(12345), kRegistryInvalidHandle);
  EXPECT_EQ(registry_.CloseKey(kHkeyLocalMachine), kRegistrySuccess);  // never really open
  EXPECT_EQ(registry_.OpenKeyCount(), 1u);

  RegistryHandle h = 0;
  std::string buffer(16, ' ');
  std::uint32_t length = 16;
  EXPECT_EQ(registry_.OpenKey(first, "x", kRegistryAllAccess, h), kRegistryInvalidHandle);
  EXPECT_EQ(registry_.EnumerateKey(first, 0, buffer, length), kRegistryInvalidHandle);
}

TEST_F(DirectoryRegistryTest, ValuesAreFilesInTheKeyDirectory) {
  registry_.AddBuiltInKey(std::string(kDriversPath) + "/sim");
  MakeKey(std::string(kDriversPath) + "/ip852");
  WriteFile(Dir(std::string(kDriversPath) + "/ip852") / "definition", "peer 127.0.0.1\r\n");
  WriteFile(root_ / "secret", "outside");

  const RegistryHandle ip852 = OpenPath({"SOFTWARE", "LonWorks", "DeviceDrivers", "ip852"});
  ASSERT_NE(ip852, 0u);
  EXPECT_EQ(registry_.ReadValue(ip852, "definition"), "peer 127.0.0.1\r\n");
  EXPECT_EQ(registry_.ReadValue(ip852, "missing"), std::nullopt);
  for (const char* name : {"", "..", "../definition", "a/b", "..\\..\\..\\..\\..\\..\\secret"}) {
    EXPECT_EQ(registry_.ReadValue(ip852, name), std::nullopt) << name;
  }
  EXPECT_EQ(registry_.KeyDirectory(ip852), Dir(std::string(kDriversPath) + "/ip852"));

  const RegistryHandle sim = OpenPath({"SOFTWARE", "LonWorks", "DeviceDrivers", "sim"});
  ASSERT_NE(sim, 0u);
  EXPECT_EQ(registry_.ReadValue(sim, "definition"), std::nullopt);
  EXPECT_EQ(registry_.KeyDirectory(sim), Dir(std::string(kDriversPath) + "/sim"));

  EXPECT_EQ(registry_.ReadValue(999, "definition"), std::nullopt);
  EXPECT_EQ(registry_.KeyDirectory(999), std::nullopt);
}

TEST_F(DirectoryRegistryTest, BuiltInKeysMustStartAtARootKeyAndStayInside) {
  for (const char* path : {"", "SOFTWARE/LonWorks", "HKEY_LOCAL_MACHINE/../x",
                           "HKEY_LOCAL_MACHINE//x", "HKEY_LOCAL_MACHINE/a\\b"}) {
    EXPECT_THROW(registry_.AddBuiltInKey(path), std::invalid_argument) << path;
  }
}

// The requested rights decide which access the key's directory must grant: all access asks for
// a key the caller may change, read rights for one it may list. A built-in key without a
// directory is not checked.
TEST(DirectoryRegistryRightsTest, RightsDecideTheAccessAsked) {
  const fs::path root =
      fs::temp_directory_path() / ("ostrane-registry-rights-" + std::to_string(::getpid()));
  const fs::path drivers = root / kDriversPath;
  fs::create_directories(drivers / "LON1");
  std::vector<std::pair<fs::path, DirectoryAccess>> asked;
  DirectoryRegistry registry(root, [&](const fs::path& directory, DirectoryAccess access) {
    asked.emplace_back(directory, access);
    return access == DirectoryAccess::kRead;  // a catalogue the caller may read, not change
  });
  registry.AddBuiltInKey(std::string(kDriversPath) + "/sim");

  RegistryHandle h = 0;
  const std::string path = "SOFTWARE\\LonWorks\\DeviceDrivers";
  EXPECT_EQ(registry.OpenKey(kHkeyLocalMachine, path, kRegistryAllAccess, h),
            kRegistryAccessDenied);
  EXPECT_EQ(
      asked,
      (std::vector<std::pair<fs::path, DirectoryAccess>>{{drivers, DirectoryAccess::kReadWrite}}));
  EXPECT_EQ(registry.OpenKeyCount(), 0u);
  ASSERT_EQ(registry.OpenKey(kHkeyLocalMachine, path, kRegistryRead, h), kRegistrySuccess);
  EXPECT_EQ(asked.back(), std::make_pair(drivers, DirectoryAccess::kRead));

  asked.clear();
  RegistryHandle sim = 0;
  EXPECT_EQ(registry.OpenKey(h, "sim", kRegistryAllAccess, sim), kRegistrySuccess);
  EXPECT_TRUE(asked.empty());
  fs::remove_all(root);
}

// Runs check as a user without privileges: the superuser passes permission checks, so as root
// a child process gives its rights up first. 0 when check passed, 1 when it failed, 2 when the
// rights could not be given up.
int AsUnprivilegedUser(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check() ? 0 : 1;
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(2);
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
  return WEXITSTATUS(status);
}

// The default check asks the file system: a catalogue directory without write permission opens
// for reading only, one without any permission not at all.
TEST_F(DirectoryRegistryTest, DefaultCheckFollowsTheFileSystemPermissions) {
  MakeKey(std::string(kDriversPath) + "/LON1");
  const fs::path drivers = Dir(kDriversPath);
  const auto opens = [this](std::uint32_t rights) {
    DirectoryRegistry registry(root_ / "registry");
    RegistryHandle h = 0;
    return registry.OpenKey(kHkeyLocalMachine, "SOFTWARE\\LonWorks\\DeviceDrivers", rights, h);
  };
  using fs::perms;
  const perms readOnly = perms::owner_read | perms::owner_exec | perms::group_read |
                         perms::group_exec | perms::others_read | perms::others_exec;

  fs::permissions(drivers, readOnly);
  int outcome = AsUnprivilegedUser([&] {
    return opens(kRegistryAllAccess) == kRegistryAccessDenied &&
           opens(kRegistryRead) == kRegistrySuccess;
  });
  if (outcome != 2) {
    EXPECT_EQ(outcome, 0) << "read-only catalogue";
    fs::permissions(drivers, perms::none);
    outcome = AsUnprivilegedUser([&] {
      return opens(kRegistryAllAccess) == kRegistryAccessDenied &&
             opens(kRegistryRead) == kRegistryAccessDenied;
    });
    EXPECT_EQ(outcome, 0) << "catalogue without any permission";
  }
  fs::permissions(drivers, perms::owner_all);
  if (outcome == 2) GTEST_SKIP() << "running as root, and cannot change to an unprivileged user";
}

}  // namespace
}  // namespace ostrane
