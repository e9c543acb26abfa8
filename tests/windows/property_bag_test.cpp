// IPersistPropertyBag: InitNew, Load and Save carry the fifteen saved settings under their keys,
// in their order, with their types, through a host's property bag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_test_support.h"

namespace ostrane::windows::test {
namespace {

// Same type and same value.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (V_VT(&a) != V_VT(&b)) return false;
  VARIANT left;
  VARIANT right;
  VariantInit(&left);
  VariantInit(&right);
  VariantCopy(&left, const_cast<VARIANT*>(&a));
  VariantCopy(&right, const_cast<VARIANT*>(&b));
  const bool same = VarCmp(&left, &right, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
  VariantClear(&left);
  VariantClear(&right);
  return same;
}

class PropertyBagTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
    ASSERT_HRESULT_SUCCEEDED(control->QueryInterface(IID_IPersistPropertyBag, persist.outVoid()));
  }

  static std::wstring Text(const VARIANT& v) {
    return V_VT(&v) == VT_BSTR ? std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v))) : L"?";
  }

  ComPtr<IOstraneControl> control;
  ComPtr<IPersistPropertyBag> persist;
};

TEST_F(PropertyBagTest, SaveAfterInitNewWritesEveryDefaultInOrderWithItsType) {
  ASSERT_HRESULT_SUCCEEDED(persist->InitNew());
  PropertyBag bag;
  ASSERT_HRESULT_SUCCEEDED(persist->Save(&bag, TRUE, TRUE));

  EXPECT_EQ(bag.writes, SavedKeysInOrder());
  struct Expected {
    const wchar_t* key;
    VARTYPE type;
    long number;
    const wchar_t* text;
  };
  const Expected defaults[] = {
      {L"driverName", VT_BSTR, 0, L""},
      {L"repeatTimer", VT_I4, 4, nullptr},
      {L"transmitTimer", VT_I4, 4, nullptr},
      {L"retries", VT_I4, 3, nullptr},
      {L"neuronID", VT_BSTR, 0, L""},
      {L"xifFullPathName", VT_BSTR, 0, L""},
      {L"nxeFullPathName", VT_BSTR, 0, L""},
      {L"errorIfNotCompliant", VT_BOOL, 0, nullptr},
      {L"domainID", VT_BSTR, 0, L"00"},
      {L"authKey", VT_BSTR, 0, L"A7C3A7C3A7C3"},
      {L"nodeID", VT_I4, 127, nullptr},
      {L"subnetID", VT_I4, 1, nullptr},
      {L"localAddressType", VT_I4, 1, nullptr},
      {L"nonGroupTimer", VT_I4, 4, nullptr},
      {L"firmwareForNoPatch", VT_I4, 8, nullptr},
  };
  for (const Expected& e : defaults) {
    SCOPED_TRACE(Narrow(e.key));
    const VARIANT& v = bag.Get(e.key);
    ASSERT_EQ(V_VT(&v), e.type);
    if (e.type == VT_BSTR) {
      EXPECT_EQ(Text(v), e.text);
    } else if (e.type == VT_I4) {
      EXPECT_EQ(V_I4(&v), e.number);
    } else {
      EXPECT_EQ(V_BOOL(&v), VARIANT_FALSE);
    }
  }
}

TEST_F(PropertyBagTest, SavedSettingsRestoreIntoANewControl) {
  PropertyBag bag;
  bag.Put(L"driverName", TextVariant(L"LON1"));
  bag.Put(L"repeatTimer", IntegerVariant(7));
  bag.Put(L"transmitTimer", IntegerVariant(9));
  bag.Put(L"retries", IntegerVariant(40));  // clamped to 15 by the engine
  bag.Put(L"neuronID", TextVariant(L"0102030405ab"));
  bag.Put(L"xifFullPathName", TextVariant(L"C:\\devices\\d\x00e9mo.xif"));
  bag.Put(L"nxeFullPathName", TextVariant(L"C:\\devices\\demo.nxe"));
  bag.Put(L"errorIfNotCompliant", BooleanVariant(true));
  bag.Put(L"domainID", TextVariant(L"2A"));
  bag.Put(L"authKey", TextVariant(L"010203040506"));
  bag.Put(L"nodeID", IntegerVariant(300));
  bag.Put(L"subnetID", IntegerVariant(12));
  bag.Put(L"localAddressType", IntegerVariant(0));
  bag.Put(L"nonGroupTimer", IntegerVariant(2));
  bag.Put(L"firmwareForNoPatch", IntegerVariant(9));
  ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
  EXPECT_EQ(bag.reads, SavedKeysInOrder());

  PropertyBag saved;
  ASSERT_HRESULT_SUCCEEDED(persist->Save(&saved, TRUE, TRUE));
  EXPECT_EQ(V_I4(&saved.Get(L"retries")), 15);
  for (const std::wstring& key : SavedKeysInOrder()) {
    if (key == L"retries") continue;
    EXPECT_TRUE(SameValue(bag.Get(key), saved.Get(key))) << Narrow(key);
  }
  // The text crossed the boundary as UTF-16, both ways.
  TestBstr xif;
  ASSERT_HRESULT_SUCCEEDED(control->get_xifFullPathName(xif.out()));
  EXPECT_EQ(xif.text(), L"C:\\devices\\d\x00e9mo.xif");
}

TEST_F(PropertyBagTest, AnEmptyBagRestoresTheDefaults) {
  ASSERT_HRESULT_SUCCEEDED(control->put_retries(9));
  PropertyBag empty;
  ASSERT_HRESULT_SUCCEEDED(persist->Load(&empty, nullptr));
  PropertyBag restored;
  ASSERT_HRESULT_SUCCEEDED(persist->Save(&restored, TRUE, TRUE));

  ComPtr<IOstraneControl> fresh;
  ASSERT_HRESULT_SUCCEEDED(CreateControl(fresh));
  ComPtr<IPersistPropertyBag> freshPersist;
  ASSERT_HRESULT_SUCCEEDED(fresh->QueryInterface(IID_IPersistPropertyBag, freshPersist.outVoid()));
  ASSERT_HRESULT_SUCCEEDED(freshPersist->InitNew());
  PropertyBag initialised;
  ASSERT_HRESULT_SUCCEEDED(freshPersist->Save(&initialised, TRUE, TRUE));

  for (const std::wstring& key : SavedKeysInOrder()) {
    EXPECT_TRUE(SameValue(restored.Get(key), initialised.Get(key))) << Narrow(key);
  }
}

TEST_F(PropertyBagTest, ARestoreEndsAtTheFirstRowThatFails) {
  struct Case {
    const char* why;
    const wchar_t* key;
    VARIANT value;  // nothing stored when VT_EMPTY: the bag fails the key instead
  };
  const Case cases[] = {
      {"a bag that fails on a key", L"retries", VARIANT{}},
      {"a Boolean where text is expected", L"neuronID", BooleanVariant(true)},
      {"a Neuron ID the engine refuses", L"neuronID", TextVariant(L"0102XY")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ComPtr<IOstraneControl> fresh;
    ASSERT_HRESULT_SUCCEEDED(CreateControl(fresh));
    ComPtr<IPersistPropertyBag> freshPersist;
    ASSERT_HRESULT_SUCCEEDED(
        fresh->QueryInterface(IID_IPersistPropertyBag, freshPersist.outVoid()));
    PropertyBag bag;
    bag.Put(L"driverName", TextVariant(L"before"));
    bag.Put(L"firmwareForNoPatch", IntegerVariant(99));
    if (V_VT(&c.value) == VT_EMPTY) {
      bag.failingKey = c.key;
    } else {
      bag.Put(c.key, c.value);
    }

    EXPECT_HRESULT_FAILED(freshPersist->Load(&bag, nullptr));

    // Rows before the failing one are applied, the rows after it are not read.
    EXPECT_EQ(bag.reads.back(), c.key);
    TestBstr driver;
    ASSERT_HRESULT_SUCCEEDED(fresh->get_driverName(driver.out()));
    EXPECT_EQ(driver.text(), L"before");
    LONG firmware = 0;
    ASSERT_HRESULT_SUCCEEDED(fresh->get_firmwareForNoPatch(&firmware));
    EXPECT_NE(firmware, 99);
  }
}

TEST_F(PropertyBagTest, ASaveThatTheBagRefusesFails) {
  PropertyBag bag;
  bag.failingKey = L"authKey";
  EXPECT_HRESULT_FAILED(persist->Save(&bag, TRUE, TRUE));
  EXPECT_EQ(bag.writes.back(), L"authKey");
}

}  // namespace
}  // namespace ostrane::windows::test
