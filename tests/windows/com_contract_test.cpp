// What COM hosts rely on beyond the members: the defaults of a host that never calls InitNew,
// InitNew once only, the connection points listed, the [in, out] arguments as script hosts pass
// them, the extensions' interface, and the DLL's version resource.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "com_test_support.h"

namespace ostrane::windows::test {
namespace {

// Every value a property read gives, as text, for comparing two controls.
std::vector<std::wstring> Settings(IOstraneControl& c) {
  std::vector<std::wstring> values;
  for (auto read : {&IOstraneControl::get_retries, &IOstraneControl::get_repeatTimer,
                    &IOstraneControl::get_transmitTimer, &IOstraneControl::get_NonGroupTimer,
                    &IOstraneControl::get_nodeID, &IOstraneControl::get_subnetID,
                    &IOstraneControl::get_firmwareForNoPatch}) {
    LONG value = -1;
    EXPECT_HRESULT_SUCCEEDED((c.*read)(&value));
    values.push_back(std::to_wstring(value));
  }
  for (auto read : {&IOstraneControl::get_DomainId, &IOstraneControl::get_authKey,
                    &IOstraneControl::get_driverName, &IOstraneControl::get_NeuronId}) {
    TestBstr text;
    EXPECT_HRESULT_SUCCEEDED((c.*read)(text.out()));
    values.push_back(text.text());
  }
  ::OstraneLocalAddressType type{};
  EXPECT_HRESULT_SUCCEEDED(c.get_localAddressType(&type));
  values.push_back(std::to_wstring(type));
  return values;
}

TEST(ComContractTest, AHostThatNeverCallsInitNewGetsItsDefaults) {
  ComPtr<IOstraneControl> initialised;
  ASSERT_HRESULT_SUCCEEDED(CreateControl(initialised));
  ComPtr<IPersistStreamInit> persist;
  ASSERT_HRESULT_SUCCEEDED(initialised->QueryInterface(IID_IPersistStreamInit, persist.outVoid()));
  ASSERT_HRESULT_SUCCEEDED(persist->InitNew());

  ComPtr<IOstraneControl> scripted;
  ASSERT_HRESULT_SUCCEEDED(CreateControl(scripted));
  LONG retries = 0;
  ASSERT_HRESULT_SUCCEEDED(scripted->get_retries(&retries));
  EXPECT_EQ(retries, 3);
  EXPECT_EQ(Settings(*scripted.get()), Settings(*initialised.get()));

  // A host may still call InitNew after its first access, once.
  ComPtr<IPersistStreamInit> late;
  ASSERT_HRESULT_SUCCEEDED(scripted->QueryInterface(IID_IPersistStreamInit, late.outVoid()));
  EXPECT_EQ(late->InitNew(), S_OK);
  EXPECT_EQ(late->InitNew(), CO_E_ALREADYINITIALIZED);
  EXPECT_EQ(persist->InitNew(), CO_E_ALREADYINITIALIZED);
}

TEST(ComContractTest, AFailedFirstLoadKeepsTheEnginesInitialValuesAfterTheFailingRow) {
  ComPtr<IOstraneControl> control;
  ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
  ComPtr<IPersistPropertyBag> persist;
  ASSERT_HRESULT_SUCCEEDED(control->QueryInterface(IID_IPersistPropertyBag, persist.outVoid()));
  PropertyBag bag;
  bag.failingKey = L"driverName";  // the first row
  EXPECT_HRESULT_FAILED(persist->Load(&bag, nullptr));
  LONG retries = -1;
  ASSERT_HRESULT_SUCCEEDED(control->get_retries(&retries));
  EXPECT_EQ(retries, 0);
}

// Records what the control reports to a host's error log.
class ErrorLog final : public IErrorLog {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IErrorLog)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IErrorLog*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR name, EXCEPINFO* error) override {
    entries.emplace_back(name, error && error->bstrDescription ? error->bstrDescription : L"");
    return S_OK;
  }

  std::vector<std::pair<std::wstring, std::wstring>> entries;
};

TEST(ComContractTest, ALoadThatFailsTellsTheHostsErrorLogWhichKey) {
  ComPtr<IOstraneControl> control;
  ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
  ComPtr<IPersistPropertyBag> persist;
  ASSERT_HRESULT_SUCCEEDED(control->QueryInterface(IID_IPersistPropertyBag, persist.outVoid()));
  PropertyBag bag;
  bag.Put(L"retries", TextVariant(L"many"));
  ErrorLog log;
  EXPECT_HRESULT_FAILED(persist->Load(&bag, &log));
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].first, L"retries");
  EXPECT_EQ(log.entries[0].second.rfind(L"restore of \"retries\" failed", 0), 0u)
      << Narrow(log.entries[0].second);

  // A Load that succeeds reports nothing.
  ComPtr<IOstraneControl> other;
  ASSERT_HRESULT_SUCCEEDED(CreateControl(other));
  ComPtr<IPersistPropertyBag> otherPersist;
  ASSERT_HRESULT_SUCCEEDED(other->QueryInterface(IID_IPersistPropertyBag, otherPersist.outVoid()));
  PropertyBag empty;
  ErrorLog quiet;
  ASSERT_HRESULT_SUCCEEDED(otherPersist->Load(&empty, &quiet));
  EXPECT_TRUE(quiet.entries.empty());
}

TEST(ComContractTest, ConnectionPointsAreListed) {
  ComPtr<IOstraneControl> control;
  ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
  ComPtr<IConnectionPointContainer> container;
  ASSERT_HRESULT_SUCCEEDED(
      control->QueryInterface(IID_IConnectionPointContainer, container.outVoid()));
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_HRESULT_SUCCEEDED(container->EnumConnectionPoints(points.out()));
  std::vector<IID> iids;
  IConnectionPoint* point = nullptr;
  ULONG fetched = 0;
  while (points->Next(1, &point, &fetched) == S_OK && fetched == 1) {
    IID iid{};
    EXPECT_HRESULT_SUCCEEDED(point->GetConnectionInterface(&iid));
    iids.push_back(iid);
    point->Release();
  }
  ASSERT_EQ(iids.size(), 2u);
  EXPECT_TRUE(IsEqualIID(iids[0], DIID__IOstraneControlEvents));
  EXPECT_TRUE(IsEqualIID(iids[1], IID_IPropertyNotifySink));

  ASSERT_HRESULT_SUCCEEDED(points->Reset());
  EXPECT_EQ(points->Skip(3), S_FALSE);
  ComPtr<IEnumConnectionPoints> copy;
  ASSERT_HRESULT_SUCCEEDED(points->Clone(copy.out()));
  EXPECT_EQ(copy->Next(1, &point, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

// --- [in, out] arguments through IDispatch::Invoke ------------------------------------------

class ScriptArgumentsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
    TestBstr xif(ExamplePath(L"demo.xif"));
    ASSERT_HRESULT_SUCCEEDED(control->put_xifFullPathName(xif.get()));
    TestBstr nxe(ExamplePath(L"demo.nxe"));
    ASSERT_HRESULT_SUCCEEDED(control->put_nxeFullPathName(nxe.get()));
  }

  // Arguments in the caller's order; they go into rgvarg last first.
  HRESULT Invoke(DISPID dispid, std::vector<VARIANT> arguments, VARIANT& result,
                 UINT& argumentError) {
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VariantInit(&result);
    argumentError = 99;
    return control->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr,
                           &argumentError);
  }

  static VARIANT Reference(VARIANT& target) {
    VARIANT reference;
    VariantInit(&reference);
    V_VT(&reference) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&reference) = &target;
    return reference;
  }

  ComPtr<IOstraneControl> control;
};

TEST_F(ScriptArgumentsTest, VariablesPassedByReferenceAsVariantsGetTheResults) {
  // As VBScript passes its variables: Empty, and whatever they held before.
  VARIANT model;
  VariantInit(&model);
  VARIANT firmware = TextVariant(L"7");
  VARIANT programId;
  VariantInit(&programId);
  VARIANT result;
  UINT argumentError = 0;
  ASSERT_HRESULT_SUCCEEDED(Invoke(20, {Reference(model), Reference(firmware), Reference(programId)},
                                  result, argumentError));
  EXPECT_EQ(V_VT(&result), VT_I4);
  EXPECT_EQ(V_I4(&result), OstraneResult_succeed);
  ASSERT_EQ(V_VT(&model), VT_I2);
  EXPECT_EQ(V_I2(&model), 14);
  ASSERT_EQ(V_VT(&firmware), VT_I2);
  EXPECT_EQ(V_I2(&firmware), 16);
  ASSERT_EQ(V_VT(&programId), VT_BSTR);
  EXPECT_EQ(std::wstring(V_BSTR(&programId)), L"9FFFFF05010A0401");
  VariantClear(&programId);

  ASSERT_HRESULT_SUCCEEDED(Invoke(21, {Reference(programId)}, result, argumentError));
  EXPECT_EQ(V_I4(&result), OstraneResult_succeed);
  ASSERT_EQ(V_VT(&programId), VT_BSTR);
  EXPECT_EQ(std::wstring(V_BSTR(&programId)), L"9FFFFF05010A0401");
  VariantClear(&programId);
}

TEST_F(ScriptArgumentsTest, TypedReferencesAndValuesAreTakenToo) {
  SHORT model = -1;
  VARIANT typedModel;
  V_VT(&typedModel) = VT_BYREF | VT_I2;
  V_I2REF(&typedModel) = &model;
  VARIANT result;
  UINT argumentError = 0;
  // Literals by value: the call runs, and only the reference gets a result.
  VARIANT firmware = IntegerVariant(0);
  VARIANT programId = TextVariant(L"");
  ASSERT_HRESULT_SUCCEEDED(Invoke(20, {typedModel, firmware, programId}, result, argumentError));
  EXPECT_EQ(V_I4(&result), OstraneResult_succeed);
  EXPECT_EQ(model, 14);
  EXPECT_EQ(V_VT(&programId), VT_BSTR);
  EXPECT_EQ(std::wstring(V_BSTR(&programId)), L"");
  VariantClear(&programId);
}

TEST_F(ScriptArgumentsTest, ArgumentsThatCannotBeTakenAreRefusedByPosition) {
  struct Case {
    const char* why;
    std::vector<VARIANT> arguments;
    HRESULT hr;
    UINT argumentError;  // index into rgvarg, last argument 0
  };
  VARIANT words = TextVariant(L"fourteen");
  VARIANT big = IntegerVariant(70000);
  VARIANT zero = IntegerVariant(0);
  VARIANT empty = TextVariant(L"");
  const std::vector<Case> cases{
      {"a model that is no number", {words, zero, empty}, DISP_E_TYPEMISMATCH, 2},
      {"a firmware beyond 16 bits", {zero, big, empty}, DISP_E_OVERFLOW, 1},
      {"two arguments for three", {zero, empty}, DISP_E_BADPARAMCOUNT, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    VARIANT result;
    UINT argumentError = 0;
    EXPECT_EQ(Invoke(20, c.arguments, result, argumentError), c.hr);
    EXPECT_EQ(argumentError, c.argumentError);
  }
  VariantClear(&words);
  VariantClear(&empty);
}

// --- The extensions' interface --------------------------------------------------------------

TEST(ComContractTest, ExtensionsHaveTheirOwnInterfaceAndDispids) {
  ComPtr<IOstraneControl> control;
  ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
  ComPtr<IOstraneControlEx> extensions;
  ASSERT_HRESULT_SUCCEEDED(control->QueryInterface(IID_IOstraneControlEx, extensions.outVoid()));
  const std::vector<std::pair<const wchar_t*, DISPID>> members{
      {L"CancelDownload", 101}, {L"verifyImage", 102},     {L"coalesceWrites", 103},
      {L"InspectDevice", 104},  {L"DiscoverDevices", 105}, {L"discoveredDevices", 106},
      {L"downloading", 107},
  };
  for (const auto& [name, dispid] : members) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    ASSERT_HRESULT_SUCCEEDED(extensions->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) << Narrow(name);
    EXPECT_EQ(id, dispid) << Narrow(name);
    // A script reaches them through the default interface, by the same DISPIDs...
    DISPID scripted = DISPID_UNKNOWN;
    ASSERT_HRESULT_SUCCEEDED(control->GetIDsOfNames(IID_NULL, names, 1, 0, &scripted));
    EXPECT_EQ(scripted, dispid) << Narrow(name);
    // ...while the published interface's type information does not hold them.
    ComPtr<ITypeInfo> published;
    ASSERT_HRESULT_SUCCEEDED(control->GetTypeInfo(0, 0, published.out()));
    MEMBERID member = MEMBERID_NIL;
    EXPECT_EQ(published->GetIDsOfNames(names, 1, &member), DISP_E_UNKNOWNNAME) << Narrow(name);
  }

  // Late bound, as a script reaches them: a write and its read back.
  VARIANT on;
  VariantInit(&on);
  V_VT(&on) = VT_BOOL;
  V_BOOL(&on) = VARIANT_TRUE;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&on, &named, 1, 1};
  ASSERT_HRESULT_SUCCEEDED(
      control->Invoke(102, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr));
  VARIANT_BOOL verify = VARIANT_FALSE;
  ASSERT_HRESULT_SUCCEEDED(extensions->get_verifyImage(&verify));
  EXPECT_EQ(verify, VARIANT_TRUE);
  VARIANT read;
  VariantInit(&read);
  DISPPARAMS none{};
  ASSERT_HRESULT_SUCCEEDED(
      extensions->Invoke(103, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &read, nullptr, nullptr));
  EXPECT_EQ(V_VT(&read), VT_BOOL);
  EXPECT_EQ(V_BOOL(&read), VARIANT_FALSE);

  // The same object: its IUnknown is the control's.
  ComPtr<IUnknown> fromControl;
  ComPtr<IUnknown> fromExtensions;
  ASSERT_HRESULT_SUCCEEDED(control->QueryInterface(IID_IUnknown, fromControl.outVoid()));
  ASSERT_HRESULT_SUCCEEDED(extensions->QueryInterface(IID_IUnknown, fromExtensions.outVoid()));
  EXPECT_EQ(fromControl.get(), fromExtensions.get());
}

TEST(ComContractTest, DryRunAndDiscoveryReachTheSimulatedDevice) {
  ComPtr<IOstraneControl> control;
  ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
  ComPtr<IOstraneControlEx> extensions;
  ASSERT_HRESULT_SUCCEEDED(control->QueryInterface(IID_IOstraneControlEx, extensions.outVoid()));
  for (const auto& [put, value] :
       {std::pair{&IOstraneControl::put_driverName, std::wstring(L"sim")},
        std::pair{&IOstraneControl::put_NeuronId, std::wstring(L"0102030405AB")},
        std::pair{&IOstraneControl::put_xifFullPathName, ExamplePath(L"demo.xif")},
        std::pair{&IOstraneControl::put_nxeFullPathName, ExamplePath(L"demo.nxe")},
        // The demo device is configured in domain 2A: it answers discovery there.
        std::pair{&IOstraneControl::put_DomainId, std::wstring(L"2A")}}) {
    TestBstr text(value);
    ASSERT_HRESULT_SUCCEEDED((control.get()->*put)(text.get()));
  }
  ::OstraneResult result = static_cast<::OstraneResult>(-1);
  ASSERT_HRESULT_SUCCEEDED(extensions->InspectDevice(&result));
  EXPECT_EQ(result, OstraneResult_succeed);

  ASSERT_HRESULT_SUCCEEDED(extensions->DiscoverDevices(VARIANT_FALSE, 200, &result));
  EXPECT_EQ(result, OstraneResult_succeed);
  VARIANT devices;
  ASSERT_HRESULT_SUCCEEDED(extensions->get_discoveredDevices(&devices));
  ASSERT_EQ(V_VT(&devices), VT_ARRAY | VT_VARIANT);
  LONG last = -1;
  ASSERT_HRESULT_SUCCEEDED(SafeArrayGetUBound(V_ARRAY(&devices), 1, &last));
  ASSERT_GE(last, 0);
  bool found = false;
  for (LONG i = 0; i <= last; ++i) {
    VARIANT row;
    VariantInit(&row);
    ASSERT_HRESULT_SUCCEEDED(SafeArrayGetElement(V_ARRAY(&devices), &i, &row));
    ASSERT_EQ(V_VT(&row), VT_ARRAY | VT_VARIANT);
    LONG column = 0;
    VARIANT neuronId;
    VariantInit(&neuronId);
    ASSERT_HRESULT_SUCCEEDED(SafeArrayGetElement(V_ARRAY(&row), &column, &neuronId));
    ASSERT_EQ(V_VT(&neuronId), VT_BSTR);
    found |= std::wstring(V_BSTR(&neuronId)) == L"0102030405AB";
    VariantClear(&neuronId);
    VariantClear(&row);
  }
  EXPECT_TRUE(found);
  VariantClear(&devices);
}

// --- The version resource -------------------------------------------------------------------

std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return {};
  return static_cast<const wchar_t*>(value);
}

TEST(ComContractTest, TheDllCarriesTheProjectVersionAndRevision) {
  const std::wstring& dll = TestPaths().dll;
  const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::wstring version = Widen(OSTRANE_PROJECT_VERSION);
  const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, version);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  const std::wstring text = VersionString(block, L"FileVersion");
  EXPECT_EQ(text.rfind(version, 0), 0u) << Narrow(text);
  // In a checkout, "0.1.0 (git <revision>)" and the revision alone beside it.
  const std::wstring revision = VersionString(block, L"SourceRevision");
  if (!revision.empty()) {
    EXPECT_EQ(text, version + L" (git " + revision + L")");
  }
  EXPECT_EQ(VersionString(block, L"OriginalFilename"), L"ostrane.dll");
}

}  // namespace
}  // namespace ostrane::windows::test
