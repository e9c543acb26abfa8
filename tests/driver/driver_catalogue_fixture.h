// CatalogueDirectory: a registry root in the test run's temporary directory, named after the
// running test, with the built-in drivers declared; drivers are installed by writing their
// definition (and any other files) into their key directory. Removed when the object ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "driver/driver_catalogue.h"
#include "platform/directory_registry.h"

namespace ostrane::test {

inline std::filesystem::path UniqueTestDirectory(std::string_view purpose) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string stem = "ostrane_" + std::to_string(::getpid()) + "_" + std::string(purpose);
  if (info != nullptr) stem += std::string("_") + info->test_suite_name() + "_" + info->name();
  for (char& c : stem) {
    if (c == '/') c = '_';
  }
  return std::filesystem::path(::testing::TempDir()) / stem;
}

class CatalogueDirectory {
 public:
  CatalogueDirectory() : root_(UniqueTestDirectory("registry")), registry_(root_) {
    std::filesystem::remove_all(root_);
    driver::AddBuiltInDrivers(registry_);
  }
  CatalogueDirectory(const CatalogueDirectory&) = delete;
  CatalogueDirectory& operator=(const CatalogueDirectory&) = delete;
  ~CatalogueDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  DirectoryRegistry& registry() { return registry_; }

  std::filesystem::path DriverDirectory(const std::string& driver) const {
    return root_ / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "LonWorks" / "DeviceDrivers" / driver;
  }

  // Writes a file into the driver's key directory, creating the key.
  void WriteDriverFile(const std::string& driver, const std::string& name,
                       std::string_view content) {
    const auto directory = DriverDirectory(driver);
    std::filesystem::create_directories(directory);
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) ADD_FAILURE() << "cannot write " << (directory / name);
  }

  void Install(const std::string& driver, std::string_view definition) {
    WriteDriverFile(driver, driver::kDefinitionValue, definition);
  }

 private:
  std::filesystem::path root_;
  DirectoryRegistry registry_;
};

}  // namespace ostrane::test
