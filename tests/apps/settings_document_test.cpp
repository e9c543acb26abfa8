/*
 * Tests SettingsDocument, a key=value settings text read from a stream or file and written back.
 * Parse takes a stream and a name, and that name prefixes every error and every Where result.
 * ReadProperty returns either the parsed value or the given default, and records the key in
 * lastReadKey. WriteProperty fills a document that Render turns into text, so a round trip goes
 * WriteProperty, Render, Parse. WriteFile and ReadFile carry the text to disk, and ReadFile also
 * resolves relative file-name keys against the file's own folder.
 */
#include "apps/ostrane/inputs/settings_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "apps/ostrane/cli_error.h"
#include "cli_test_support.h"

namespace ostrane::cli {
namespace {

using testing::ReadAll;
using testing::TempDir;

// Every text is parsed under the fixed name site.conf, so each expected error and Where result in
// these tests starts with that name.
SettingsDocument ParseText(const std::string& text) {
  std::istringstream in(text);
  return SettingsDocument::Parse(in, "site.conf");
}

// Returns the UsageError message the parse throws, or "(no error)" when it throws none, so a text
// that wrongly parses fails the comparison with a readable value; any other exception type still
// propagates.
std::string ParseError(const std::string& text) {
  try {
    ParseText(text);
  } catch (const UsageError& error) {
    return error.what();
  }
  return "(no error)";
}

// Masking with 07777 keeps the permission and special bits and drops the file-type bits, so the
// result compares directly with 0600; a failed stat is reported and then yields 0 from the zeroed
// struct.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(SettingsDocumentTest, ReadsTypedValuesAndLeavesAbsentKeysToTheDefault) {
  // The text mixes a comment, a blank line, outer blanks with a CRLF ending, a negative number, a
  // boolean, a zero, a value with an inner space and an empty value.
  SettingsDocument document = ParseText(
      "# comment\n"
      "\n"
      "  driverName = sim \r\n"
      "retries=-2\n"
      "errorIfNotCompliant=true\n"
      "localAddressType=0\n"
      "xifFullPathName=/data/my device.xif\n"
      "domainID=\n");

  EXPECT_EQ(document.ReadProperty("driverName", std::string()), PropertyValue(std::string("sim")));
  // The parsed -2 comes back as std::int32_t although the default is std::int16_t, so the expected
  // PropertyValue must use that type to compare equal.
  EXPECT_EQ(document.ReadProperty("retries", std::int16_t{3}), PropertyValue(std::int32_t{-2}));
  EXPECT_EQ(document.ReadProperty("errorIfNotCompliant", false), PropertyValue(true));
  EXPECT_EQ(document.ReadProperty("localAddressType", std::int32_t{1}),
            PropertyValue(std::int32_t{0}));
  EXPECT_EQ(document.ReadProperty("xifFullPathName", std::string()),
            PropertyValue(std::string("/data/my device.xif")));
  // An empty value is a value: the domain is set to empty, not left to its default.
  EXPECT_EQ(document.ReadProperty("domainID", std::string("00")), PropertyValue(std::string()));
  // nodeID is absent, so the default comes back in its own type, and the read is still recorded as
  // the last key read.
  EXPECT_EQ(document.ReadProperty("nodeID", std::int16_t{127}), PropertyValue(std::int16_t{127}));
  EXPECT_EQ(document.lastReadKey(), "nodeID");
  EXPECT_EQ(document.Where("retries"), "site.conf:4");
  EXPECT_EQ(document.Where("nodeID"), "site.conf");
}

TEST(SettingsDocumentTest, NamesTheLineOfEveryFaultAndNeverTheKeysValue) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"driverName=sim\nretries 3\n", "site.conf:2: expected key=value"},
      {"=3\n", "site.conf:1: expected key=value"},
      {"# c\nretry=3\n", "site.conf:2: unknown key 'retry'"},
      {"NeuronId=0102\n", "site.conf:1: unknown key 'NeuronId'"},
      {"retries=3\n\nretries=4\n", "site.conf:3: key 'retries' already set on line 1"},
      {"retries=x\n", "site.conf:1: retries: value 'x' is not a number"},
      {"nodeID=12 3\n", "site.conf:1: nodeID: value '12 3' is not a number"},
      {"subnetID=99999999999\n", "site.conf:1: subnetID: value '99999999999' is out of range"},
      {"errorIfNotCompliant=yes\n",
       "site.conf:1: errorIfNotCompliant: value 'yes' is not true or false"},
      {"authKey=0123456789AB\nauthkey=0123456789AB\n", "site.conf:2: unknown key 'authkey'"},
  };
  // Each message names the line and quotes only the offending key or value; the last case shows
  // keys are case-sensitive and that the first line's authKey value never appears in the message.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseError(c.text), c.error) << c.text;
  }
}

TEST(SettingsDocumentTest, ALoneCrEndsALineAsLfAndCrLfDo) {
  SettingsDocument document =
      ParseText("# written on an old Mac\rdriverName=sim\rretries=4\r\nnodeID=9");
  EXPECT_EQ(document.ReadProperty("driverName", std::string()), PropertyValue(std::string("sim")));
  EXPECT_EQ(document.ReadProperty("retries", std::int16_t{3}), PropertyValue(std::int32_t{4}));
  EXPECT_EQ(document.ReadProperty("nodeID", std::int16_t{1}), PropertyValue(std::int32_t{9}));
  EXPECT_EQ(document.Where("nodeID"), "site.conf:4");
  // Lines ended by a lone CR are counted the same way when reporting errors.
  EXPECT_EQ(ParseError("driverName=sim\rretries 3\r"), "site.conf:2: expected key=value");
}

TEST(SettingsDocumentTest, ALineLongerThanTheBoundIsAnErrorNamingTheLine) {
  const std::string path(SettingsDocument::kMostLineLength + 1, 'p');
  EXPECT_EQ(ParseError("driverName=sim\n" + path + "\n"),
            "site.conf:2: line longer than 8192 characters");
}

TEST(SettingsDocumentTest, WrittenValuesReadBackWithTheirTypes) {
  SettingsDocument saved;
  saved.WriteProperty("driverName", std::string("sim"), std::string());
  saved.WriteProperty("retries", std::int32_t{15}, std::int16_t{3});
  saved.WriteProperty("errorIfNotCompliant", true, false);
  // nodeID is written with a value equal to its default, which the EXPECT_NE below checks is still
  // rendered.
  saved.WriteProperty("nodeID", std::int16_t{127}, std::int16_t{127});

  // Render's text is read back through the same Parse path as a file, so writer and parser must
  // agree.
  SettingsDocument restored = ParseText(saved.Render());
  EXPECT_EQ(restored.ReadProperty("driverName", std::string()), PropertyValue(std::string("sim")));
  EXPECT_EQ(restored.ReadProperty("retries", std::int16_t{3}), PropertyValue(std::int32_t{15}));
  EXPECT_EQ(restored.ReadProperty("errorIfNotCompliant", false), PropertyValue(true));
  // A value equal to its default is still written, so the document shows everything.
  EXPECT_NE(restored.Find("nodeID"), nullptr);
}

// Blanks at either end of a value are the value's own (a driver directory named "bench  "): the
// document quotes such a value and reads it back exactly, while plain values stay unquoted.
TEST(SettingsDocumentTest, ValuesWithOuterBlanksOrQuotesReadBackExactly) {
  struct Case {
    std::string value;
    std::string written;  // as the line shows it after '='
  };
  // Values with blanks at either end, or with a quote at both ends, are wrapped in quotes; a lone
  // quote, inner quotes, inner blanks and the empty value are written as they stand.
  const Case cases[] = {
      {"bench  ", "\"bench  \""},         {"  lead", "\"  lead\""},
      {"\tboth ", "\"\tboth \""},         {" ", "\" \""},
      {"\"quoted\"", "\"\"quoted\"\""},   {"\"", "\""},
      {"say \"hi\"", "say \"hi\""},       {"sim", "sim"},
      {"inner  blanks", "inner  blanks"}, {"", ""},
  };
  for (const Case& c : cases) {
    SettingsDocument saved;
    saved.WriteProperty("driverName", c.value, std::string());
    const std::string text = saved.Render();
    // The newline required before the entry means Render writes at least one line ahead of the
    // first entry, and the one after means each entry ends its own line.
    EXPECT_NE(text.find("\ndriverName=" + c.written + "\n"), std::string::npos) << text;
    SettingsDocument restored = ParseText(text);
    // The default "default" makes an empty value that reads back as empty prove the entry was
    // present.
    EXPECT_EQ(restored.ReadProperty("driverName", std::string("default")), PropertyValue(c.value))
        << "[" << c.value << "]";
  }
  // A lone CR ends a line even between quotes, so no value read from a document holds one (and
  // none is written: see RefusesAValueThatWouldSpillIntoFurtherEntries).
  EXPECT_EQ(ParseError("driverName=\"\rcarriage return\"\n"), "site.conf:2: expected key=value");
  // Documents written by hand before quoting existed read as they did.
  SettingsDocument old = ParseText("driverName =  sim \nxifFullPathName= a \"b\" c\n");
  // Outside quoting, blanks around '=' and at the value's ends are trimmed, while quotes inside
  // the value are kept.
  EXPECT_EQ(old.ReadProperty("driverName", std::string()), PropertyValue(std::string("sim")));
  EXPECT_EQ(old.ReadProperty("xifFullPathName", std::string()),
            PropertyValue(std::string("a \"b\" c")));
  // A quoted number is unquoted before it is parsed as a number.
  EXPECT_EQ(ParseText("retries = \"7\"\n").ReadProperty("retries", std::int16_t{3}),
            PropertyValue(std::int32_t{7}));
}

TEST(SettingsDocumentTest, RefusesAValueThatWouldSpillIntoFurtherEntries) {
  SettingsDocument saved;
  // The newline would render a second authKey line; WriteProperty throws ControlFailure instead,
  // and Find shows no authKey entry was added.
  EXPECT_THROW(
      saved.WriteProperty("driverName", std::string("sim\nauthKey=000000000000"), std::string()),
      ControlFailure);
  EXPECT_EQ(saved.Find("authKey"), nullptr);
}

TEST(SettingsDocumentTest, MasksOnlyTheAuthenticationKey) {
  // The key alone decides masking: even an empty authKey shows eight asterisks, so the display
  // does not vary with the key's length.
  EXPECT_EQ(SettingsDocument::DisplayValue("authKey", "0123456789AB"), "********");
  EXPECT_EQ(SettingsDocument::DisplayValue("authKey", ""), "********");
  EXPECT_EQ(SettingsDocument::DisplayValue("domainID", "0123456789AB"), "0123456789AB");
}

TEST(SettingsDocumentTest, FilesAreWrittenPrivateWhateverTheUmask) {
  TempDir dir;
  SettingsDocument saved;
  saved.WriteProperty("authKey", std::string("0123456789AB"), std::string());
  // With umask 0 nothing is masked, so a mode of 0600 afterwards can only come from WriteFile
  // itself.
  const mode_t previous = umask(0);
  const std::string fresh = dir.File("fresh.conf");
  saved.WriteFile(fresh, false);
  const std::string replaced = dir.Write("replaced.conf", "old");
  // The file to replace starts at 0644, so the check below shows an overwrite resets the mode
  // instead of keeping it.
  chmod(replaced.c_str(), 0644);
  saved.WriteFile(replaced, true);
  // The umask is restored before any check, so the rest of the test process runs with its usual
  // mask.
  umask(previous);

  EXPECT_EQ(ModeOf(fresh), 0600u);
  EXPECT_EQ(ModeOf(replaced), 0600u);
  EXPECT_EQ(ReadAll(replaced), saved.Render());
  EXPECT_EQ(SettingsDocument::ReadFile(fresh).Find("authKey")->value, "0123456789AB");
}

TEST(SettingsDocumentTest, WithoutOverwriteAnExistingFileIsKept) {
  TempDir dir;
  const std::string path = dir.Write("kept.conf", "driverName=mine\n");
  SettingsDocument saved;
  saved.WriteProperty("driverName", std::string("sim"), std::string());
  try {
    saved.WriteFile(path, false);
    FAIL() << "an existing file was overwritten";
  } catch (const UsageError& error) {
    EXPECT_EQ(std::string(error.what()), path + ": already exists");
  }
  // The refused write must leave the old contents untouched, not truncated.
  EXPECT_EQ(ReadAll(path), "driverName=mine\n");
}

TEST(SettingsDocumentTest, AFileThatCannotBeReadIsNamed) {
  TempDir dir;
  EXPECT_THROW(
      {
        try {
          SettingsDocument::ReadFile(dir.File("missing.conf"));
        } catch (const UsageError& error) {
          EXPECT_EQ(std::string(error.what()),
                    dir.File("missing.conf") + ": cannot read: No such file or directory");
          // Rethrown so EXPECT_THROW also sees the exception after its message has been checked.
          throw;
        }
      },
      UsageError);
  // A directory path also fails to read as a document.
  EXPECT_THROW(SettingsDocument::ReadFile(dir.path().string()), UsageError);
}

}  // namespace
}  // namespace ostrane::cli

namespace ostrane::cli {
namespace {

// A document's relative file names name files beside it, wherever the tool runs; full path
// names and the other keys stay as written.
TEST(SettingsDocumentTest, RelativeFileNamesAreTakenFromTheDocumentsFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "site");
  const std::string path = dir.Write(
      "site/lab.settings",
      "driverName=lab/one\nxifFullPathName=demo.xif\nnxeFullPathName=../images/demo.nxe\n");
  const SettingsDocument relative = SettingsDocument::ReadFile(path);
  // demo.xif is resolved against site/, the folder of lab.settings, not the working directory.
  EXPECT_EQ(relative.Find("xifFullPathName")->value, (dir.path() / "site/demo.xif").string());
  // The ".." step is resolved away, giving dir/images/demo.nxe instead of a path that still
  // contains "..".
  EXPECT_EQ(relative.Find("nxeFullPathName")->value, (dir.path() / "images/demo.nxe").string());
  // driverName is not a file-name key, so its slash is kept as written.
  EXPECT_EQ(relative.Find("driverName")->value, "lab/one");
  EXPECT_EQ(relative.Where("xifFullPathName"), path + ":2");

  const std::string full =
      dir.Write("site/full.settings", "xifFullPathName=/srv/a.xif\nnxeFullPathName=\n");
  const SettingsDocument kept = SettingsDocument::ReadFile(full);
  EXPECT_EQ(kept.Find("xifFullPathName")->value, "/srv/a.xif");
  // An empty file-name value stays empty instead of becoming the folder itself.
  EXPECT_EQ(kept.Find("nxeFullPathName")->value, "");
}

}  // namespace
}  // namespace ostrane::cli
