// Saving and restoring the control's settings: keys, order, defaults, value types, conversions
// and where a failing restore leaves the engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "control_fakes.h"

namespace ostrane {
namespace {

using test::ControlFixture;
using test::MapPropertyStore;

// The row order in which Load reads and Save writes the keys. The failure tests index rows of this
// table, so row 4 is "neuronID" and a store's failAt of row + 1 hits that key.
const std::vector<std::string> kKeysInOrder{"driverName",
                                            "repeatTimer",
                                            "transmitTimer",
                                            "retries",
                                            "neuronID",
                                            "xifFullPathName",
                                            "nxeFullPathName",
                                            "errorIfNotCompliant",
                                            "domainID",
                                            "authKey",
                                            "nodeID",
                                            "subnetID",
                                            "localAddressType",
                                            "nonGroupTimer",
                                            "firmwareForNoPatch"};

// Everything a control would save, as the store receives it.
std::map<std::string, PropertyValue> Saved(OstraneControl& control) {
  // A fresh store per call, so the result holds only what this Save wrote. The operations and
  // defaults it records are dropped.
  MapPropertyStore store;
  control.Save(store);
  return store.values;
}

// A store holding a value other than the default for every key.
MapPropertyStore NonDefaultStore() {
  MapPropertyStore store;
  // Every value differs from the default in NewInstanceHoldsTheDefaults. This lets
  // ExpectAppliedUpTo tell an applied row from one left at its initial value. Numbers are int32
  // because that is the type Save writes back.
  store.values = {{"driverName", std::string("LON2")},
                  {"repeatTimer", std::int32_t{7}},
                  {"transmitTimer", std::int32_t{9}},
                  {"retries", std::int32_t{5}},
                  {"neuronID", std::string("0102030405AB")},
                  {"xifFullPathName", std::string("/a/b.xif")},
                  {"nxeFullPathName", std::string("/a/b.nxe")},
                  {"errorIfNotCompliant", true},
                  {"domainID", std::string("1234")},
                  {"authKey", std::string("0000FFFF0000")},
                  {"nodeID", std::int32_t{12}},
                  {"subnetID", std::int32_t{13}},
                  {"localAddressType", std::int32_t{0}},
                  {"nonGroupTimer", std::int32_t{14}},
                  {"firmwareForNoPatch", std::int32_t{9}}};
  return store;
}

TEST(PersistenceTest, NewInstanceHoldsTheDefaults) {
  ControlFixture f;
  const std::map<std::string, PropertyValue> defaults{{"driverName", std::string()},
                                                      {"repeatTimer", std::int32_t{4}},
                                                      {"transmitTimer", std::int32_t{4}},
                                                      {"retries", std::int32_t{3}},
                                                      {"neuronID", std::string()},
                                                      {"xifFullPathName", std::string()},
                                                      {"nxeFullPathName", std::string()},
                                                      {"errorIfNotCompliant", false},
                                                      {"domainID", std::string("00")},
                                                      {"authKey", std::string("A7C3A7C3A7C3")},
                                                      {"nodeID", std::int32_t{127}},
                                                      {"subnetID", std::int32_t{1}},
                                                      {"localAddressType", std::int32_t{1}},
                                                      {"nonGroupTimer", std::int32_t{4}},
                                                      {"firmwareForNoPatch", std::int32_t{8}}};
  // A new control saves every key, and numbers come out as int32 even though the requests carry
  // narrower defaults.
  EXPECT_EQ(Saved(f.control), defaults);
  // Creating a control raises no notice.
  EXPECT_TRUE(f.host.notices.empty());
}

TEST(PersistenceTest, RestoringAnEmptyStoreEqualsANewInstance) {
  ControlFixture created;
  ControlFixture restored(false);
  MapPropertyStore empty;
  // Each key missing from the store falls back to its default, so this control ends up equal to a
  // newly created one.
  restored.control.Load(empty);
  EXPECT_EQ(Saved(restored.control), Saved(created.control));
  EXPECT_TRUE(restored.host.notices.empty());
}

TEST(PersistenceTest, RequestsHandleTheKeysInTableOrderWithTypedDefaults) {
  ControlFixture f(false);
  MapPropertyStore store;
  f.control.Load(store);
  f.control.Save(store);

  std::vector<std::string> expected;
  // All 15 reads come first, then all 15 writes, each pass in table order.
  for (const auto& key : kKeysInOrder) expected.push_back("read " + key);
  for (const auto& key : kKeysInOrder) expected.push_back("write " + key);
  EXPECT_EQ(store.operations, expected);

  // These are the defaults passed with each request, not the saved values. Most numbers are int16
  // here, but localAddressType is int32, and Load and Save pass the same defaults.
  const std::map<std::string, PropertyValue> typedDefaults{{"driverName", std::string()},
                                                           {"repeatTimer", std::int16_t{4}},
                                                           {"transmitTimer", std::int16_t{4}},
                                                           {"retries", std::int16_t{3}},
                                                           {"neuronID", std::string()},
                                                           {"xifFullPathName", std::string()},
                                                           {"nxeFullPathName", std::string()},
                                                           {"errorIfNotCompliant", false},
                                                           {"domainID", std::string("00")},
                                                           {"authKey", std::string("A7C3A7C3A7C3")},
                                                           {"nodeID", std::int16_t{127}},
                                                           {"subnetID", std::int16_t{1}},
                                                           {"localAddressType", std::int32_t{1}},
                                                           {"nonGroupTimer", std::int16_t{4}},
                                                           {"firmwareForNoPatch", std::int16_t{8}}};
  EXPECT_EQ(store.readDefaults, typedDefaults);
  EXPECT_EQ(store.writtenDefaults, typedDefaults);
}

TEST(PersistenceTest, SavedKeysAreSpelledAsStored) {
  ControlFixture f;
  f.control.put_NeuronId("0102030405AB");
  f.control.put_DomainId("12");
  f.control.put_NonGroupTimer(9);
  const auto saved = Saved(f.control);
  EXPECT_EQ(saved.at("neuronID"), PropertyValue(std::string("0102030405AB")));
  EXPECT_EQ(saved.at("domainID"), PropertyValue(std::string("12")));
  EXPECT_EQ(saved.at("nonGroupTimer"), PropertyValue(std::int32_t{9}));
  // The property names used by the setters are never used as keys. The saved map holds exactly the
  // 15 stored spellings.
  for (const char* propertyName : {"NeuronId", "DomainId", "NonGroupTimer"}) {
    EXPECT_FALSE(saved.contains(propertyName)) << propertyName;
  }
  EXPECT_EQ(saved.size(), kKeysInOrder.size());
}

TEST(PersistenceTest, RestoredValuesFollowTheEngineRules) {
  ControlFixture f(false);
  MapPropertyStore store;
  // The int16 stored for transmitTimer is accepted for a number slot.
  store.values["retries"] = std::int32_t{40};
  store.values["transmitTimer"] = std::int16_t{-2};
  f.control.Load(store);
  // Restored values go through the engine's rules. Retries of 40 comes back as 15, and a timer of
  // -2 as 0. Save then writes the adjusted value, not the stored one.
  EXPECT_EQ(f.control.get_retries(), 15);
  EXPECT_EQ(f.control.get_transmitTimer(), 0);
  EXPECT_EQ(Saved(f.control).at("retries"), PropertyValue(std::int32_t{15}));
}

TEST(PersistenceTest, SaveAndRestoreCarryEverySetting) {
  ControlFixture original(false);
  MapPropertyStore store = NonDefaultStore();
  original.control.Load(store);
  ControlFixture copy(false);
  MapPropertyStore saved;
  // The copy is loaded from what the original saved, not from NonDefaultStore. Matching the
  // non-defaults afterwards shows that every key survives one Save and Load.
  original.control.Save(saved);
  copy.control.Load(saved);
  EXPECT_EQ(Saved(copy.control), NonDefaultStore().values);
}

TEST(PersistenceTest, EmptyNeuronIdRoundTrips) {
  ControlFixture original;
  MapPropertyStore store;
  original.control.Save(store);
  ControlFixture restored(false);
  // The default Neuron ID is an empty string. Restoring it is not refused the way non-hexadecimal
  // text is.
  restored.control.Load(store);
  EXPECT_EQ(restored.control.get_NeuronId(), "");
}

TEST(PersistenceTest, FirmwareListIsNotSaved) {
  ControlFixture original;
  // 130 is added only to the original's firmware list. No key carries it: the store still holds 15
  // values.
  original.control.AddFirmwareForPatch(130);
  MapPropertyStore store;
  original.control.Save(store);
  EXPECT_EQ(store.values.size(), kKeysInOrder.size());

  ControlFixture restored(false);
  restored.control.Load(store);
  // The restored engine keeps its own initial list, {122}, and does not include 130.
  EXPECT_EQ(OstraneControlTestAccess::Engine(restored.control).get_firmwaresForPatch(),
            std::vector<std::int32_t>{122});
}

// After a restore that failed at row `failedRow` (from 0): the rows before it hold the stored
// values, the rows after it the engine's initial values.
void ExpectAppliedUpTo(OstraneControl& control, std::size_t failedRow,
                       const std::map<std::string, PropertyValue>& stored,
                       const std::map<std::string, PropertyValue>& initial) {
  // `failedRow` is skipped here because its expected value depends on the test. A store failure
  // leaves it at its initial value, while a refused Neuron ID keeps its text. The message prints
  // row + 1 to match failAt counting from 1.
  const auto now = Saved(control);
  for (std::size_t row = 0; row < kKeysInOrder.size(); ++row) {
    if (row == failedRow) continue;
    const auto& key = kKeysInOrder[row];
    EXPECT_EQ(now.at(key), row < failedRow ? stored.at(key) : initial.at(key))
        << "failed at row " << failedRow + 1 << ", key " << key;
  }
}

TEST(PersistenceTest, StoreFailureEndsTheRestoreAtThatRow) {
  ControlFixture fresh(false);
  const auto initial = Saved(fresh.control);
  const auto stored = NonDefaultStore().values;
  for (std::size_t row = 0; row < kKeysInOrder.size(); ++row) {
    ControlFixture f(false);
    MapPropertyStore store = NonDefaultStore();
    // failAt counts operations from 1. For row 4 ("neuronID"), failAt 5 means reads 1–4 apply
    // their values and the fifth read throws. The count then includes the failed read, rows 0–3
    // hold the stored values, and rows 4–14 hold initial values.
    store.failAt = static_cast<int>(row) + 1;
    EXPECT_THROW(f.control.Load(store), ControlFailure);
    EXPECT_EQ(store.operations.size(), row + 1);
    ExpectAppliedUpTo(f.control, row, stored, initial);
    // The failed row itself is left at its initial value, not half applied.
    EXPECT_EQ(Saved(f.control).at(kKeysInOrder[row]), initial.at(kKeysInOrder[row]));
  }
}

TEST(PersistenceTest, RefusedNeuronIdEndsTheRestoreButKeepsItsText) {
  ControlFixture fresh(false);
  const auto initial = Saved(fresh.control);
  MapPropertyStore store = NonDefaultStore();
  // "01zz" is not hexadecimal. neuronID is row 4, so the restore ends at the fifth read.
  store.values["neuronID"] = std::string("01zz");
  const auto stored = store.values;

  ControlFixture f(false);
  try {
    f.control.Load(store);
    FAIL() << "a Neuron ID that is not hexadecimal must fail the restore";
  } catch (const ControlFailure& failure) {
    // The failure message must name the refused key.
    EXPECT_NE(std::string(failure.what()).find("neuronID"), std::string::npos) << failure.what();
  }
  EXPECT_EQ(store.operations.size(), 5u);
  ExpectAppliedUpTo(f.control, 4, stored, initial);
  // The refused text is still held by the control even though the restore failed.
  EXPECT_EQ(f.control.get_NeuronId(), "01zz");
}

TEST(PersistenceTest, StoreFailureEndsTheSaveAtThatRow) {
  ControlFixture f;
  MapPropertyStore store;
  // The fourth operation fails. Three writes land first (driverName, repeatTimer, transmitTimer),
  // and the failed write is still counted among the operations.
  store.failAt = 4;
  EXPECT_THROW(f.control.Save(store), ControlFailure);
  EXPECT_EQ(store.values.size(), 3u);
  EXPECT_EQ(store.operations.size(), 4u);
}

struct ConversionCase {
  const char* key;
  PropertyValue stored;
  PropertyValue restored;  // as a save writes it back
};

// Each case loads one key of another type into a fresh control and checks what Save writes back.
// Numbers become decimal text. Text and integers become booleans: 1 or -1 is true, 0 is false, and
// "True" and "0" convert as shown. nodeID keeps -5 and 300 unchanged.
TEST(PersistenceTest, ValuesOfAnotherTypeAreConvertedWhenNothingIsLost) {
  const ConversionCase cases[] = {
      {"nodeID", std::int16_t{-5}, std::int32_t{-5}},
      {"nodeID", std::string("300"), std::int32_t{300}},
      {"localAddressType", std::string("-2147483648"), std::int32_t{-2147483647 - 1}},
      {"driverName", std::int32_t{5}, std::string("5")},
      {"neuronID", std::int16_t{12}, std::string("12")},
      {"errorIfNotCompliant", std::int32_t{1}, true},
      {"errorIfNotCompliant", std::int16_t{-1}, true},
      {"errorIfNotCompliant", std::int32_t{0}, false},
      {"errorIfNotCompliant", std::string("True"), true},
      {"errorIfNotCompliant", std::string("0"), false},
  };
  for (const ConversionCase& c : cases) {
    ControlFixture f;
    MapPropertyStore store;
    store.values[c.key] = c.stored;
    f.control.Load(store);
    EXPECT_EQ(Saved(f.control).at(c.key), c.restored) << c.key;
  }
}

TEST(PersistenceTest, ValuesThatCannotBeConvertedFailTheRestoreAtTheirRow) {
  // The cases are text that is not a plain integer (empty, or with a leading space), "2147483648"
  // (one past the int32 maximum, where the minimum converts), and a boolean offered for a number
  // or a string. They also include an integer other than 0, 1 or -1, and "yes", offered for a
  // boolean.
  const std::pair<const char*, PropertyValue> cases[] = {
      {"retries", std::string("abc")},
      {"retries", std::string("")},
      {"retries", std::string(" 3")},
      {"retries", std::string("2147483648")},
      {"retries", true},
      {"driverName", false},
      {"errorIfNotCompliant", std::int32_t{2}},
      {"errorIfNotCompliant", std::string("yes")},
  };
  for (const auto& [key, value] : cases) {
    ControlFixture f(false);
    MapPropertyStore store;
    store.values[key] = value;
    EXPECT_THROW(f.control.Load(store), ControlFailure) << key;
    // The last operation is the read of that key. The failure ends the restore at its row, and no
    // later key is read.
    EXPECT_EQ(store.operations.back(), std::string("read ") + key);
  }
}

}  // namespace
}  // namespace ostrane
