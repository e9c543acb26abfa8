// Reading a file's identification through the engine, without a device.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/c_network.h"
#include "fake_driver_library.h"

namespace ostrane {
namespace {

using fake::FakeCallKind;
using fake::FakeDriverLibrary;

// Fixture giving each test its own temporary directory and a fake library wired into a cNetwork.
// No test here scripts a reply, so any send would meet the fake's unscripted policy.
class FileMethodsTest : public ::testing::Test {
 protected:
  FileMethodsTest() {
    // The directory name includes the running test's name, so no two tests of this fixture share a
    // directory. The destructor deletes it together with every file written into it.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    directory = std::filesystem::temp_directory_path() /
                (std::string("ostrane-file-methods-") + info->name());
    std::filesystem::create_directories(directory);
  }
  ~FileMethodsTest() override { std::filesystem::remove_all(directory); }

  std::string Write(const std::string& name, const std::string& text) {
    const auto path = directory / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path reaches the engine. Binary mode keeps the "\r\n" line ends exactly as written.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Each preparation call must appear exactly once. The tests expect this even when extraction
  // fails before any file is read.
  bool LibraryPrepared() const {
    return library.Count(FakeCallKind::SetLdvDllName) == 1 &&
           library.Count(FakeCallKind::InitMemoryInternal) == 1;
  }

  std::filesystem::path directory;
  FakeDriverLibrary library;
  cNetwork network{library};
};

TEST_F(FileMethodsTest, XifIdentification) {
  std::int16_t model = -3;
  std::int16_t firmware = -3;
  std::string programId = "unchanged";
  // With no XIF file set, the call fails at once and leaves its outputs alone: model stays -3.
  EXPECT_EQ(network.ExtractXIFInformations(model, firmware, programId),
            OstraneResult_XIFfilenotset);
  EXPECT_TRUE(LibraryPrepared());
  EXPECT_EQ(model, -3);

  network.put_xifFile((directory / "absent.xif").string());
  EXPECT_EQ(network.ExtractXIFInformations(model, firmware, programId),
            OstraneResult_errorreadingXIFfile);

  // The expected results come from the fifth line, its colon-separated bytes with the colons
  // dropped, and from the seventh line, its first and third numbers.
  network.put_xifFile(Write("device.xif",
                            "File: device.xif\r\n# comment\r\nline two\r\nline three\r\n"
                            "9F:FF:FF:05:00:0A:04:01 rest\r\nline five\r\n36 0 14 1\r\n"));
  EXPECT_EQ(network.ExtractXIFInformations(model, firmware, programId), OstraneResult_succeed);
  EXPECT_EQ(model, 36);
  EXPECT_EQ(firmware, 14);
  EXPECT_EQ(programId, "9FFFFF05000A0401");
  // Reading a file's identification sends nothing to a device.
  EXPECT_EQ(library.Sends().size(), 0u);
  EXPECT_TRUE(LibraryPrepared());
}

TEST_F(FileMethodsTest, NxeProgramId) {
  std::string programId = "unchanged";
  EXPECT_EQ(network.ExtractNXEpid(programId), OstraneResult_NXEfilenotset);
  EXPECT_TRUE(LibraryPrepared());
  EXPECT_EQ(programId, "unchanged");

  network.put_nxeFile((directory / "absent.nxe").string());
  EXPECT_EQ(network.ExtractNXEpid(programId), OstraneResult_errorreadingNXEFile);
  EXPECT_EQ(programId, "unchanged");

  network.put_nxeFile(Write("image.nxe", ":08F00D009fFFFF05000A04014A\r\n:00000001FF\r\n"));
  EXPECT_EQ(network.ExtractNXEpid(programId), OstraneResult_succeed);
  EXPECT_EQ(programId, "9fFFFF05000A0401");
  EXPECT_EQ(library.Sends().size(), 0u);
}

}  // namespace
}  // namespace ostrane
