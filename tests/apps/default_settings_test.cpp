// The default settings document: where the user's configuration folder puts it, its writing by
// `settings init --default`, and its reading by every run without --settings (named under -v).
// The runs are in-process, the document in the harness's temporary folder: the real home never
// takes part.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apps/ostrane/inputs/user_config_folder.h"
#include "cli_test_support.h"

namespace ostrane::cli {
namespace {

using testing::CliHarness;
using testing::CliResult;
using testing::Fixture;

// UserConfigFolder takes an environment lookup; the lambda returns nullptr for any name missing
// from the case's map, just as an unset variable would.
TEST(UserConfigFolderTest, XdgConfigHomeThenHomeThenNone) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<std::string> folder;
    std::string registry;
    std::string settings;
  };
  // Each case gives the folder expected and the registry root and settings path derived from it.
  const std::vector<Case> cases = {
      {{{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/ana"}},
       "/x/cfg/ostrane",
       "/x/cfg/ostrane/registry",
       "/x/cfg/ostrane/default.settings"},
      // An empty XDG_CONFIG_HOME counts as unset.
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ana"}},
       "/home/ana/.config/ostrane",
       "/home/ana/.config/ostrane/registry",
       "/home/ana/.config/ostrane/default.settings"},
      {{{"HOME", "/home/ana"}},
       "/home/ana/.config/ostrane",
       "/home/ana/.config/ostrane/registry",
       "/home/ana/.config/ostrane/default.settings"},
      // Without a home there is no default document, and the catalogue is a local folder.
      {{{"HOME", ""}}, std::nullopt, ".ostrane/registry", ""},
  };
  for (const Case& c : cases) {
    // The lambda captures the case by reference, so the c_str() it returns points into c.variables
    // and stays valid while the case lives.
    const auto folder = UserConfigFolder([&c](const char* name) -> const char* {
      const auto found = c.variables.find(name);
      return found == c.variables.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(folder, c.folder);
    // With no folder, the registry falls back to a relative .ostrane/registry and the settings
    // path is empty.
    EXPECT_EQ(DefaultRegistryRoot(folder), c.registry);
    EXPECT_EQ(DefaultSettingsPath(folder), c.settings);
  }
}

// Names driver, device and both files, so a download that relies on this document alone needs no
// further options.
std::string SiteDocument() {
  return "driverName=fake\nneuronID=0102030405AB\nxifFullPathName=" + Fixture("cli.xif") +
         "\nnxeFullPathName=" + Fixture("cli.nxe") + "\n";
}

// Creates the parent folders first, since the harness's configuration folder may not exist yet;
// the ofstream then replaces any earlier document.
void WriteDefault(const CliHarness& cli, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(cli.defaultSettingsPath).parent_path());
  std::ofstream(cli.defaultSettingsPath) << text;
}

TEST(DefaultSettingsTest, InitDefaultWritesAPrivateDocumentInAPrivateFolderOnce) {
  CliHarness cli;
  const CliResult written = cli.Run({"settings", "init", "--default"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "default settings document: " + cli.defaultSettingsPath +
                             " (read by every run without --settings)\n");
  // Only the permission bits are compared: the file must be 0600 and its folder 0700.
  struct stat file {};
  ASSERT_EQ(stat(cli.defaultSettingsPath.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(stat(std::filesystem::path(cli.defaultSettingsPath).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // A second init without --force refuses and leaves the document as it is.
  const CliResult again = cli.Run({"settings", "init", "--default"});
  EXPECT_EQ(again.status, 64);
  EXPECT_EQ(again.err,
            "ostrane: " + cli.defaultSettingsPath + ": already exists; --force replaces it\n");
  // With --force the existing document is replaced and the run succeeds.
  EXPECT_EQ(cli.Run({"settings", "init", "--default", "--force"}).status, 0);

  // show without FILE shows it: every key is the document's, none marked as a default.
  const CliResult shown = cli.Run({"settings", "show"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  // The default document written by init contains the repeatTimer key.
  EXPECT_NE(shown.out.find("repeatTimer="), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("# default\n"), std::string::npos) << shown.out;
}

// Each case exits with 64 and one exact message.
TEST(DefaultSettingsTest, SettingsCommandsRefuseWhatTheyCannotDo) {
  CliHarness cli;
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"settings", "init"}, "ostrane: settings init: give FILE or --default (not both)\n"},
      {{"settings", "init", "--default", "x.settings"},
       "ostrane: settings init: give FILE or --default (not both)\n"},
      {{"settings", "show"},
       "ostrane: settings show: no default settings document at " + cli.defaultSettingsPath +
           "; give FILE, or write one with: ostrane settings init --default\n"},
  };
  for (const auto& c : cases) {
    const CliResult run = cli.Run(c.args);
    EXPECT_EQ(run.status, 64) << c.args.back();
    EXPECT_EQ(run.err, c.error);
  }
}

TEST(DefaultSettingsTest, ARunWithoutSettingsStartsFromTheDefaultAndSaysSoUnderVerbose) {
  CliHarness cli;
  WriteDefault(cli, SiteDocument());
  const std::string used = "ostrane: settings from the default document " +
                           cli.defaultSettingsPath + " (--settings FILE uses another)\n";

  // Driver, device and files all come from the document.
  const CliResult quiet = cli.Run({"download", "--quiet"});
  // The driver opened is the document's "fake" and no other, so the driver came from the document
  // and not from a built-in default.
  EXPECT_EQ(quiet.status, 12) << quiet.err;
  EXPECT_EQ(cli.library().openedNames, std::vector<std::string>{"fake"});
  // Without -v, the run does not say where its settings came from.
  EXPECT_EQ(quiet.err.find(used), std::string::npos) << quiet.err;

  // With -v, the note about the default document is the first line on stderr for download, info
  // and discover alike.
  const CliResult verbose = cli.Run({"download", "--quiet", "-v"});
  EXPECT_EQ(verbose.status, 12);
  EXPECT_TRUE(verbose.err.starts_with(used)) << verbose.err;
  const CliResult info = cli.Run({"info", "-v"});
  EXPECT_TRUE(info.err.starts_with(used)) << info.err;
  const CliResult discover = cli.Run({"discover", "-v", "--wait", "0"});
  EXPECT_TRUE(discover.err.starts_with(used)) << discover.err;

  // --settings takes another document instead, not merged with the default: it names no device.
  testing::TempDir dir;
  const std::string other = dir.Write("other.settings", "driverName=other\n");
  // --settings replaces the default document outright. The other document names no device, so the
  // run fails for lack of --neuron-id, with 64, and says nothing of the default.
  const CliResult named = cli.Run({"download", "--settings", other, "-v"});
  EXPECT_EQ(named.status, 64);
  EXPECT_EQ(named.err.find(used), std::string::npos) << named.err;
  EXPECT_NE(named.err.find("missing --neuron-id"), std::string::npos) << named.err;
}

TEST(DefaultSettingsTest, ABadDefaultDocumentStopsTheRunNamingItsLine) {
  CliHarness cli;
  // The second line holds a key that is not known.
  WriteDefault(cli, "driverName=fake\nretry=3\n");
  const CliResult run = cli.Run({"download", "--neuron-id", "0102030405AB"});
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.err, "ostrane: " + cli.defaultSettingsPath + ":2: unknown key 'retry'\n");
  // No driver was opened, because the document is checked before any driver is touched.
  EXPECT_TRUE(cli.library().openedNames.empty());
}

}  // namespace
}  // namespace ostrane::cli
