// BenchRig: the driver library on the built-in `sim` channel, with a registry that has nothing
// installed, for the benchmarks. The registry root is a directory that does not exist, so only
// the built-in drivers are listed.
#pragma once

#include <filesystem>
#include <string>

#include "driver/driver_catalogue.h"
#include "driver/lon_driver_library.h"
#include "platform/directory_registry.h"

namespace ostrane::bench {

class BenchRig {
 public:
  BenchRig()
      : registry_(std::filesystem::temp_directory_path() / "ostrane-bench-no-registry"),
        library_(Prepared(registry_)) {}

  DirectoryRegistry& registry() { return registry_; }
  driver::LonDriverLibrary& library() { return library_; }

 private:
  static DirectoryRegistry& Prepared(DirectoryRegistry& registry) {
    driver::AddBuiltInDrivers(registry);
    return registry;
  }

  DirectoryRegistry registry_;
  driver::LonDriverLibrary library_;
};

}  // namespace ostrane::bench
