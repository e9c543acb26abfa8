// A driver catalogue its user may read but not change, as one installed for the whole machine:
// `ostrane drivers` and the bash completion still list every driver, the built-in sim included,
// and the listing says that the catalogue cannot be changed. Run through the built program and
// the completion script, with the catalogue's folders made read-only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "driver/driver_catalogue.h"
#include "program_run.h"
#include "run_with_services.h"

namespace ostrane::cli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kCompletion = std::string(OSTRANE_EXAMPLES) + "/../apps/ostrane/completion.bash";

// The folders from the root down to the catalogue's key, read-only while the object lives: the
// temporary folder can be removed again afterwards.
class ReadOnlyFolders {
 public:
  explicit ReadOnlyFolders(const fs::path& root) {
    fs::path folder = root;
    folders_.push_back(folder);
    for (const char* name : {"HKEY_LOCAL_MACHINE", "SOFTWARE", "LonWorks", "DeviceDrivers"}) {
      folder /= name;
      folders_.push_back(folder);
    }
    for (const fs::path& f : folders_) {
      fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec);
    }
  }
  ~ReadOnlyFolders() {
    for (const fs::path& f : folders_) fs::permissions(f, fs::perms::owner_all);
  }
  ReadOnlyFolders(const ReadOnlyFolders&) = delete;
  ReadOnlyFolders& operator=(const ReadOnlyFolders&) = delete;

  // The superuser may write whatever the modes say: then no folder here is read-only.
  bool Effective() const { return access(folders_.back().c_str(), W_OK) != 0; }

 private:
  std::vector<fs::path> folders_;
};

// The words bash completion offers for the command line words, the last one being completed.
std::string Completed(const TempDir& dir, const std::vector<std::string>& words) {
  std::string array;
  for (const std::string& word : words) array += " '" + word + "'";
  const std::string script =
      dir.Write("complete.sh", "source '" + kCompletion + "'\nCOMP_WORDS=(" + array +
                                   ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                                   "\n_ostrane\necho \"${COMPREPLY[*]}\"\n");
  const std::string command = "XDG_CONFIG_HOME='" + dir.File("config") + "' PATH='" +
                              std::string(OSTRANE_BINARY_DIR) +
                              "/apps/ostrane:/usr/bin:/bin' bash '" + script + "' 2>&1";
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[1024];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  pclose(pipe);
  return text;
}

TEST(ReadOnlyCatalogueTest, ItsDriversAreListedAndCompletedWithANoteThatItCannotChange) {
  TempDir dir;
  const std::string registry =
      testing::InstallDriver(dir, "lon1", "channel = ip852\npeer = 127.0.0.1:1629\n");
  const ReadOnlyFolders readOnly(registry);
  if (!readOnly.Effective()) {
    GTEST_SKIP() << "running as the superuser: access() says the read-only catalogue is "
                    "writable anyway";
  }

  const auto listed = testing::RunProgram(dir, {"drivers", "--registry-root", registry});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "lon1  ip852  127.0.0.1:1629\n"
            "sim   sim    simulated (built-in demo device)\n");
  EXPECT_EQ(testing::RunProgram(dir, {"drivers", "--names", "--registry-root", registry}).out,
            "lon1\nsim\n");
  EXPECT_EQ(listed.err, "ostrane: note: the driver catalogue " + registry +
                            " cannot be changed by this user: its drivers can be used, not "
                            "added or removed\n");
  const auto json = testing::RunProgram(dir, {"drivers", "--json", "--registry-root", registry});
  const auto object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["drivers"], (nlohmann::json{"lon1", "sim"}));
  EXPECT_EQ(object["details"][0]["where"], "127.0.0.1:1629");
  EXPECT_EQ(object["readOnly"], true);

  EXPECT_EQ(Completed(dir, {"ostrane", "download", "--registry-root", registry, "--driver", ""}),
            "lon1 sim\n");
}

// `ostrane drivers` in-process on a registry whose rights check is access, the built-in sim
// listed.
testing::CliResult ListDrivers(const std::string& registryRoot, DirectoryAccessCheck access,
                               std::vector<std::string> args) {
  args.insert(args.begin(), {"drivers", "--registry-root", registryRoot});
  return testing::RunWithServices(
      args,
      [&access](const ServiceOptions& options) {
        auto registry = std::make_unique<DirectoryRegistry>(options.registryRoot, access);
        driver::AddBuiltInDrivers(*registry);
        ControlServices services;
        services.registry = std::move(registry);
        services.library = std::make_unique<testing::SilentNetworkLibrary>(
            std::make_shared<testing::LibraryRecord>());
        return services;
      },
      registryRoot);
}

// The same in-process, with the rights the registry grants refusing every change: this holds
// for the superuser too, whom the file system would let write.
TEST(ReadOnlyCatalogueTest, WhereNoKeyMayChangeEveryDriverIsStillListed) {
  TempDir dir;
  const std::string registry = testing::InstallDriver(dir, "lon1", "channel = sim\n");
  const auto readOnly = [](const fs::path&, DirectoryAccess access) {
    return access == DirectoryAccess::kRead;
  };
  const testing::CliResult listed = ListDrivers(registry, readOnly, {});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out,
            "lon1  sim  simulated (built-in demo device)\n"
            "sim   sim  simulated (built-in demo device)\n");
  EXPECT_EQ(listed.err, "ostrane: note: the driver catalogue " + registry +
                            " cannot be changed by this user: its drivers can be used, not "
                            "added or removed\n");
  const testing::CliResult json = ListDrivers(registry, readOnly, {"--json"});
  EXPECT_EQ(nlohmann::json::parse(json.out)["drivers"], (nlohmann::json{"lon1", "sim"}));
  EXPECT_EQ(nlohmann::json::parse(json.out)["readOnly"], true);

  const auto writable = [](const fs::path&, DirectoryAccess) { return true; };
  const testing::CliResult changeable = ListDrivers(registry, writable, {"--json"});
  EXPECT_EQ(nlohmann::json::parse(changeable.out)["drivers"], (nlohmann::json{"lon1", "sim"}));
  EXPECT_FALSE(nlohmann::json::parse(changeable.out).contains("readOnly"));
  EXPECT_EQ(changeable.err, "");
}

TEST(ReadOnlyCatalogueTest, AWritableCatalogueHasNoNoteAndCompletesItsDrivers) {
  TempDir dir;
  const std::string registry =
      testing::InstallDriver(dir, "lon1", "channel = ip852\npeer = 127.0.0.1:1629\n");
  const auto json = testing::RunProgram(dir, {"drivers", "--json", "--registry-root", registry});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(nlohmann::json::parse(json.out)["drivers"], (nlohmann::json{"lon1", "sim"}));
  EXPECT_FALSE(nlohmann::json::parse(json.out).contains("readOnly"));
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(Completed(dir, {"ostrane", "download", "--registry-root", registry, "--driver", ""}),
            "lon1 sim\n");
  // The catalogue named before the sub-command is no sub-command: its drivers are offered.
  EXPECT_EQ(Completed(dir, {"ostrane", "drivers", "--registry-root", registry, "show", "l"}),
            "lon1\n");
}

}  // namespace
}  // namespace ostrane::cli
