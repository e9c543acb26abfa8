// Rebuilding a device's network-variable configuration and alias entries from its XIF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulated_engine.h"
#include "files/shared_corpus.h"

namespace ostrane::test {
namespace {

using Request = std::vector<std::uint8_t>;

// The Update NV Config request that resets alias `index`.
Request Alias(std::uint8_t index) {
  return {index, 0x00, 0x00, 0x0F, 0xFF};
}

// The escaped request that resets alias `index` (above 254): 0xFF, then the index big-endian.
Request EscapedAlias(std::uint16_t index) {
  return {0xFF,
          static_cast<std::uint8_t>(index >> 8),
          static_cast<std::uint8_t>(index & 0xFF),
          0x00,
          0x00,
          0x0F,
          0xFF};
}

// `xif` with field 17 of its line 5 (the most dynamic NVs) set to `dynamicNvs`.
std::vector<std::string> WithDynamicNvs(std::vector<std::string> xif, int dynamicNvs) {
  std::string& line5 = xif[6];
  std::size_t start = 0;
  for (int field = 1; field < 17; ++field) start = line5.find(' ', start) + 1;
  line5.replace(start, line5.find(' ', start) - start, std::to_string(dynamicNvs));
  return xif;
}

class NvConfigurationTest : public ::testing::Test, protected EmulatedEngine {};

TEST_F(NvConfigurationTest, WritesOneEntryPerElementThenTheAliases) {
  const struct {
    const char* why;
    std::vector<std::string> xif;
    std::vector<Request> requests;
  } cases[] = {
      {"single variable",
       Xif("4.0", 30, 0, {"VAR nviTemp 3 0 0 0", Flags('1', '0', '0', '0')}),
       {{3, 0x7F, 0xFC, 0x0F}}},
      {"array of four",
       Xif("4.0", 30, 0, {"VAR nviTemp 3 0 0 4", Flags('1', '0', '0', '0')}),
       {{3, 0x7F, 0xFC, 0x0F},
        {4, 0x7F, 0xFB, 0x0F},
        {5, 0x7F, 0xFA, 0x0F},
        {6, 0x7F, 0xF9, 0x0F}}},
      {"every flag set",
       Xif("4.0", 30, 0, {"VAR nviTemp 3 0 0 0", Flags('1', '1', '1', '1')}),
       {{3, 0xFF, 0xFC, 0x3F}}},
      {"service type 2",
       Xif("4.0", 30, 0, {"VAR nviTemp 3 0 0 0", Flags('0', '2', '0', '0')}),
       {{3, 0x3F, 0xFC, 0x4F}}},
      {"second line too short for the priority",
       Xif("4.0", 30, 0, {"VAR nviTemp 3 0 0 0", Flags('1', '1', '1', '1').substr(0, 17)}),
       {{3, 0x7F, 0xFC, 0x3F}}},
      {"lower-case var starts a record, VARIABLE does not",
       Xif("4.0", 30, 0,
           {"var nviA 7 0 0 0", Flags('0', '0', '0', '0'), "VARIABLE 8 0 0 0",
            Flags('0', '0', '0', '0')}),
       {{7, 0x3F, 0xF8, 0x0F}}},
      {"aliases numbered on after five elements",
       Xif("4.0", 30, 3,
           {"VAR nviA 0 0 0 2", Flags('0', '0', '0', '0'), "VAR nvoB 2 0 0 3",
            Flags('1', '0', '0', '0')}),
       {{0, 0x3F, 0xFF, 0x0F},
        {1, 0x3F, 0xFE, 0x0F},
        {2, 0x7F, 0xFD, 0x0F},
        {3, 0x7F, 0xFC, 0x0F},
        {4, 0x7F, 0xFB, 0x0F},
        Alias(5),
        Alias(6),
        Alias(7)}},
      {"XIF 3.1 has aliases", Xif("3.1", 19, 1, {}), {Alias(0)}},
      // A host-based device: its NV table (field 17) is not declared by records, and its
      // aliases follow the whole table, the later ones in the escaped form.
      {"aliases after a host-based NV table",
       WithDynamicNvs(Xif("4.0", 30, 3, {}), 254),
       {Alias(254), EscapedAlias(255), EscapedAlias(256)}},
      {"aliases after the records and the dynamic NVs",
       WithDynamicNvs(Xif("4.0", 19, 1, {"VAR nviA 0 0 0 2", Flags('0', '0', '0', '0')}), 3),
       {{0, 0x3F, 0xFF, 0x0F}, {1, 0x3F, 0xFE, 0x0F}, Alias(5)}},
      {"XIF 3.0 reads no dynamic NVs",
       WithDynamicNvs(Xif("3.0", 30, 0, {"VAR nviA 0 0 0 0", Flags('0', '0', '0', '0')}), 9),
       {{0, 0x3F, 0xFF, 0x0F}}},
      {"XIF 3.0 has none", Xif("3.0", 30, 3, {}), {}},
      {"line 5 of 18 fields has none", Xif("4.0", 18, 0, {}), {}},
      {"trailing blank lines",
       Xif("4.0", 30, 0, {"VAR nviTemp 3 0 0 0", Flags('1', '0', '0', '0'), "", "   ", ""}),
       {{3, 0x7F, 0xFC, 0x0F}}},
  };
  for (const auto& c : cases) {
    EmulatedEngine fresh;
    fresh.net.put_xifFile(fresh.dir.Write("device.xif", c.xif));
    EXPECT_EQ(fresh.net.UpdateNvConfiguration(), OstraneResult_succeed) << c.why;
    std::vector<Request> requests;
    for (const auto& call : fresh.DeviceSends(nm::kUpdateNvConfig)) {
      requests.push_back(call.data);
    }
    EXPECT_EQ(requests, c.requests) << c.why;
    ASSERT_EQ(fresh.recorder.events.size(), 1u) << c.why;
    EXPECT_EQ(fresh.recorder.events[0].code, tDownloadCodeEvent_updatenvsconfig);
    EXPECT_EQ(fresh.recorder.events[0].text,
              "Updating network variables configuration and aliases ...");
  }
}

// Real XIFs of ordinary applications (field 17 of line 5 is 0): one entry per record, NV index
// i for record i, then the aliases numbered on from the last entry, exactly as before the NV
// table's dynamic part was counted. Their VAR records and alias counts: VAV_sim 16 and 12,
// astroClock 11 and 32 (all single variables numbered from 0).
TEST_F(NvConfigurationTest, RealXifsOfOrdinaryApplicationsNumberAliasesAfterTheirRecords) {
  OSTRANE_SKIP_WITHOUT_SHARED_CORPUS();
  const struct {
    const char* file;
    std::uint8_t nvs;
    std::uint8_t aliases;
  } cases[] = {{"xif/VAV_sim.XIF", 16, 12}, {"xif/astroClock.xif", 11, 32}};
  for (const auto& c : cases) {
    EmulatedEngine fresh;
    fresh.net.put_xifFile(SharedCorpusFile(c.file));
    ASSERT_EQ(fresh.net.UpdateNvConfiguration(), OstraneResult_succeed) << c.file;
    std::vector<std::uint8_t> indices;
    std::vector<Request> aliases;
    for (const auto& call : fresh.DeviceSends(nm::kUpdateNvConfig)) {
      if (call.data.size() == 4) {
        indices.push_back(call.data[0]);
      } else {
        aliases.push_back(call.data);
      }
    }
    std::vector<std::uint8_t> expectedIndices(c.nvs);
    std::vector<Request> expectedAliases;
    for (std::uint8_t i = 0; i < c.nvs; ++i) expectedIndices[i] = i;
    for (std::uint8_t k = 0; k < c.aliases; ++k)
      expectedAliases.push_back(Alias(static_cast<std::uint8_t>(c.nvs + k)));
    EXPECT_EQ(indices, expectedIndices) << c.file;
    EXPECT_EQ(aliases, expectedAliases) << c.file;
  }
}

TEST_F(NvConfigurationTest, FaultsEndTheStepWithTheirDescriptionAndNoEvent) {
  const struct {
    const char* why;
    std::vector<std::string> records;
    std::vector<Request> sentBefore;
    std::string where;
    std::string what;
  } cases[] = {
      {"NV index 256",
       {"VAR nvA 255 0 0 0", Flags('0', '0', '0', '0'), "VAR nvB 256 0 0 0",
        Flags('0', '0', '0', '0')},
       {{255, 0x3F, 0x00, 0x0F}},
       ":11: ",
       "NV index 256"},
      {"array running past 255",
       {"VAR nvA 254 0 0 3", Flags('0', '0', '0', '0')},
       {{254, 0x3F, 0x01, 0x0F}, {255, 0x3F, 0x00, 0x0F}},
       ":9: ",
       "NV index 256"},
      {"priority digit 2", {"VAR nvA 1 0 0 0", Flags('0', '0', '0', '2')}, {}, ":9: ", "byte 1"},
      {"authenticated digit 9",
       {"VAR nvA 1 0 0 0", Flags('0', '4', '9', '0')},
       {},
       ":9: ",
       "byte 3"},
      {"record without its second line", {"VAR nvA 1 0 0 0"}, {}, ":9: ", ""},
  };
  for (const auto& c : cases) {
    EmulatedEngine fresh;
    const std::string path = fresh.dir.Write("device.xif", Xif("4.0", 30, 2, c.records));
    fresh.net.put_xifFile(path);
    EXPECT_EQ(fresh.net.UpdateNvConfiguration(), OstraneResult_genericxiferror) << c.why;
    std::vector<Request> requests;
    for (const auto& call : fresh.DeviceSends(nm::kUpdateNvConfig)) {
      requests.push_back(call.data);
    }
    EXPECT_EQ(requests, c.sentBefore) << c.why;  // and no alias request after the fault
    const std::string& error = fresh.net.get_lastErrorString();
    EXPECT_EQ(error.rfind(path + c.where, 0), 0u) << c.why << ": " << error;
    EXPECT_NE(error.find(c.what), std::string::npos) << c.why << ": " << error;
    EXPECT_EQ(fresh.recorder.Codes(),
              std::vector<std::int32_t>{tDownloadCodeEvent_updatenvsconfig});
  }
}

TEST_F(NvConfigurationTest, MissingFileIsAFaultNamingIt) {
  net.put_xifFile(dir.Write("device.xif", {}) + ".missing");
  EXPECT_EQ(net.UpdateNvConfiguration(), OstraneResult_genericxiferror);
  EXPECT_NE(net.get_lastErrorString().find("device.xif.missing"), std::string::npos)
      << net.get_lastErrorString();
  EXPECT_TRUE(library.Sends().empty());
}

TEST_F(NvConfigurationTest, FailedRequestStopsWithItsEvent) {
  const struct {
    const char* why;
    std::size_t failingRequestSize;  // 4 bytes: an NV entry; 5: an alias
    std::int32_t code;
    std::string text;
    std::size_t sent;
  } cases[] = {
      {"NV entry", 4, tDownloadCodeEvent_err_updatenv,
       "Error updating network variables configuration.", 0},
      {"alias", 5, tDownloadCodeEvent_err_updatealias, "Error updating alias configuration.", 2},
  };
  for (const auto& c : cases) {
    EmulatedEngine fresh;
    fresh.device.failWhen = [&c](const fake::FakeCall& call) {
      return call.messageCode == nm::kUpdateNvConfig && call.data.size() == c.failingRequestSize;
    };
    fresh.net.put_xifFile(fresh.dir.Write(
        "device.xif", Xif("4.0", 30, 2, {"VAR nvA 1 0 0 2", Flags('0', '0', '0', '0')})));
    EXPECT_EQ(fresh.net.UpdateNvConfiguration(), OstraneResult_errorupdateingnvconfig) << c.why;
    ASSERT_EQ(fresh.recorder.events.size(), 2u) << c.why;
    EXPECT_EQ(fresh.recorder.events[1].type, tDownloadTypeEven_error);
    EXPECT_EQ(fresh.recorder.events[1].code, c.code);
    EXPECT_EQ(fresh.recorder.events[1].text, c.text);
    // The failing request was the last one sent: the rest of the entries stay untouched.
    EXPECT_EQ(fresh.DeviceSends(nm::kUpdateNvConfig).size(), c.sent + 1) << c.why;
  }
}

}  // namespace
}  // namespace ostrane::test
