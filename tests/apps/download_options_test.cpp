/*
 * Tests how the options of the download command become a DownloadOptions value and then reach an
 * OstraneControl. Resolve builds a throwaway CLI11 "download" command, lets DownloadOptionParser
 * register its options on it, parses the arguments and then calls the parser's Resolve, where
 * values are checked and a UsageError naming the option is thrown. The cases cover numbers out of
 * range, Neuron IDs gathered from options and files, the key file, path normalisation and how
 * ApplyDownloadOptions writes only the options given.
 */
#include "apps/ostrane/inputs/download_options.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/cli_host.h"
#include "cli_test_support.h"
#include "control/ostrane_control.h"

namespace ostrane::cli {
namespace {

using testing::TempDir;

// The program name "download" is put in front as argv[0]. The argv pointers borrow from args,
// which outlives parse. parse runs before Resolve so that Resolve sees the values CLI11 stored.
DownloadOptions Resolve(std::vector<std::string> args) {
  CLI::App command("download");
  DownloadOptionParser parser(command);
  args.insert(args.begin(), "download");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  command.parse(static_cast<int>(argv.size()), argv.data());
  return parser.Resolve();
}

// Gives the UsageError text, or "(no error)" when the arguments are accepted, so a failing
// EXPECT_EQ prints either one. Any other exception type passes through.
std::string ResolveError(const std::vector<std::string>& args) {
  try {
    Resolve(args);
  } catch (const UsageError& error) {
    return error.what();
  }
  return "(no error)";
}

// Each message begins with the option and quotes the raw value, even an empty one. "0x7F" shows
// --node takes no hexadecimal. 4294967296 is 2^32, so --subnet is reported out of range without
// bounds. With --patch-firmware given twice, the bad second value is the one named.
TEST(DownloadOptionsTest, ValuesThatDoNotFitAreNamedWithTheirOption) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--retries", "x"}, "--retries: value 'x' is not a number"},
      {{"--repeat-timer", "4.5"}, "--repeat-timer: value '4.5' is not a number"},
      {{"--transmit-timer", ""}, "--transmit-timer: value '' is not a number"},
      {{"--retries", "20"}, "--retries: value '20' is out of range 0 to 15"},
      {{"--transmit-timer", "100"}, "--transmit-timer: value '100' is out of range 0 to 15"},
      {{"--repeat-timer", "-1"}, "--repeat-timer: value '-1' is out of range 0 to 15"},
      {{"--node", "0x7F"}, "--node: value '0x7F' is not a number"},
      {{"--subnet", "4294967296"}, "--subnet: value '4294967296' is out of range"},
      {{"--patch-firmware", "7", "--patch-firmware", "seven"},
       "--patch-firmware: value 'seven' is not a number"},
      {{"--local-address-type", "2"}, "--local-address-type: value '2' is not keep, set, 0 or 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveError(c.args), c.error) << c.args.front();
  }
}

// IDs from --neuron-id come first even though the file is named earlier on the command line. File
// lines may carry # comments, CRLF endings, blank lines, leading blanks and ':' between byte
// pairs. The origin is "path:line" counted from 1, and the letter case of the digits is kept ("ad"
// stays lowercase).
TEST(DownloadOptionsTest, CollectsNeuronIdsFromOptionsThenTheFile) {
  TempDir dir;
  const std::string file = dir.Write("ids.txt",
                                     "# site A\n"
                                     "0102030405AC   # boiler room\r\n"
                                     "\n"
                                     "  01:02:03:04:05:ad\n");
  const DownloadOptions options =
      Resolve({"--neuron-ids-file", file, "--neuron-id", "0102030405AB"});
  ASSERT_EQ(options.neuronIds.size(), 3u);
  EXPECT_EQ(options.neuronIds[0].id, "0102030405AB");
  EXPECT_EQ(options.neuronIds[0].origin, "--neuron-id");
  EXPECT_EQ(options.neuronIds[1].id, "0102030405AC");
  EXPECT_EQ(options.neuronIds[1].origin, file + ":2");
  EXPECT_EQ(options.neuronIds[2].id, "0102030405ad");
  EXPECT_EQ(options.neuronIds[2].origin, file + ":4");
}

// The header line is skipped and only the first column of each row is taken. The first ID
// therefore has origin ":2".
TEST(DownloadOptionsTest, WhatDiscoverPrintsIsANeuronIdFile) {
  TempDir dir;
  const std::string file = dir.Write("found.txt",
                                     "Neuron ID     Program ID        State\n"
                                     "0102030405AB  80000C503C030456  configured, online\n"
                                     "0102030405AC  80000C503C030456  applicationless\n");
  const DownloadOptions options = Resolve({"--neuron-ids-file", file});
  ASSERT_EQ(options.neuronIds.size(), 2u);
  EXPECT_EQ(options.neuronIds[0].id, "0102030405AB");
  EXPECT_EQ(options.neuronIds[0].origin, file + ":2");
  EXPECT_EQ(options.neuronIds[1].id, "0102030405AC");
}

// Two IDs on one line are refused as a whole, with the line quoted. A file of comments and blank
// lines alone is refused. A missing file gives the system's reason.
TEST(DownloadOptionsTest, NeuronIdFileFaults) {
  TempDir dir;
  const std::string twoOnALine = dir.Write("two.txt", "0102030405AC\n0102030405AC 0102030405AD\n");
  const std::string onlyComments = dir.Write("none.txt", "# nothing yet\n\n");
  EXPECT_EQ(ResolveError({"--neuron-ids-file", twoOnALine}),
            twoOnALine +
                ":2: Neuron ID '0102030405AC 0102030405AD' is not 12 hexadecimal digits (byte "
                "pairs may be separated by ':', '-' or blanks)");
  EXPECT_EQ(ResolveError({"--neuron-ids-file", onlyComments}),
            onlyComments + ": no Neuron ID in the file");
  EXPECT_EQ(ResolveError({"--neuron-ids-file", dir.File("absent.txt")}),
            dir.File("absent.txt") + ": cannot read: No such file or directory");
}

// The key file skips comment and blank lines and trims the blanks around the key.
TEST(DownloadOptionsTest, TheKeyComesFromItsFileAndNoFaultShowsIt) {
  TempDir dir;
  const std::string keyFile = dir.Write("key", "# the site key\n  0123456789AB \n");
  EXPECT_EQ(Resolve({"--auth-key-file", keyFile}).authKey, "0123456789AB");

  const std::string empty = dir.Write("empty", "\n# none\n");
  EXPECT_EQ(ResolveError({"--auth-key-file", empty}),
            empty + ": no authentication key in the file");
  // The option that would take the key itself is refused without showing what it was given.
  const std::string refused = ResolveError({"--auth-key", "0123456789AB"});
  EXPECT_TRUE(refused.starts_with("--auth-key: the key is never taken from the command line"));
  EXPECT_EQ(refused.find("0123456789AB"), std::string::npos);
}

// A relative path is made absolute against the current directory and lexically normalised
// ("examples/../demo.xif" becomes <cwd>/demo.xif). An empty path stays empty.
TEST(DownloadOptionsTest, PathsBecomeFullPathNames) {
  const DownloadOptions options = Resolve({"--xif", "examples/../demo.xif", "--nxe", ""});
  const auto expected = (std::filesystem::current_path() / "demo.xif").lexically_normal();
  EXPECT_EQ(options.xifFullPathName, expected.string());
  EXPECT_EQ(options.nxeFullPathName, "");
}

// changedKeys records the properties in the order ApplyDownloadOptions sets them. authKey is set
// on the value directly, as a key file would, and still appears in that order between domainID and
// nodeID.
TEST(DownloadOptionsTest, OnlyGivenOptionsReachTheControlEachThroughItsProperty) {
  DownloadOptions options =
      Resolve({"--driver", "sim", "--retries", "15", "--domain", "A1", "--node", "300",
               "--local-address-type", "keep", "--check-program-id", "--firmware-for-no-patch", "0",
               "--clear-patch-firmwares", "--patch-firmware", "9"});
  options.authKey = "0123456789AB";
  options.retries = 20;  // the CLI refuses it; a host that writes it gets the control's clamping

  testing::SilentControl silent;
  OstraneControl& control = silent.control;
  const CliHost& host = silent.host;
  ApplyDownloadOptions(options, control);

  EXPECT_EQ(
      host.changedKeys(),
      (std::vector<std::string>{"driverName", "retries", "errorIfNotCompliant", "domainID",
                                "authKey", "nodeID", "localAddressType", "firmwareForNoPatch"}));
  EXPECT_EQ(control.get_driverName(), "sim");
  EXPECT_EQ(control.get_retries(), 15);  // clamped by the control, not refused
  EXPECT_EQ(control.get_nodeID(), 300);
  EXPECT_EQ(control.get_localAddressType(), OstraneLocalAddressType_keepunchanged);
  EXPECT_TRUE(control.get_errorIfNotCompliant());
  EXPECT_EQ(control.get_authKey(), "0123456789AB");
  EXPECT_EQ(control.get_repeatTimer(), 4);  // untouched: the default stays
}

}  // namespace
}  // namespace ostrane::cli
