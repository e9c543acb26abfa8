// The control as an automation object: its type library (names, order, help texts), late
// binding through IDispatch with the failures a script sees, and the class information that
// hosts use to find the event interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_test_support.h"

namespace ostrane::windows::test {
namespace {

class AutomationTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
    ASSERT_HRESULT_SUCCEEDED(control->QueryInterface(IID_IDispatch, dispatch.outVoid()));
  }

  DISPID IdOf(const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    EXPECT_HRESULT_SUCCEEDED(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) << Narrow(name);
    return id;
  }

  HRESULT Call(const wchar_t* name, WORD flags, std::vector<VARIANT> arguments, VARIANT* result,
               EXCEPINFO* exception = nullptr) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
    if (flags == DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &named;
      params.cNamedArgs = 1;
    }
    return dispatch->Invoke(IdOf(name), IID_NULL, 0, flags, &params, result, exception, nullptr);
  }

  ComPtr<IOstraneControl> control;
  ComPtr<IDispatch> dispatch;
};

TEST_F(AutomationTest, MembersHaveTheirPublishedNamesOrderAndHelpTexts) {
  struct Member {
    const wchar_t* name;
    const wchar_t* help;
  };
  const Member members[] = {
      {L"availableDriverCount", L"Returns number of available drivers on the machine"},
      {L"availableDriverName",
       L"Returns name of a driver with rank between 1 and availableDriverCount"},
      {L"driverName", L""},
      {L"repeatTimer", L"Repeat timer (between 0 and 15 included)"},
      {L"transmitTimer", L"Transmit timer  (between 0 and 15 included)"},
      {L"retries", L"Number of retries (between 0 and 15 included)"},
      {L"NonGroupTimer", L""},
      {L"NeuronId", L"Neuron ID (hexa form) of device to be donwloaded"},
      {L"xifFullPathName", L"Full path name of the xif file"},
      {L"nxeFullPathName", L"Full path name of the NXE file (intel format only)"},
      {L"errorIfNotCompliant",
       L"Flag if an error is raised if device and nxe to load have not the same programID"},
      {L"DomainId", L"Domain ID for local interface (hexa form)"},
      {L"authKey", L"Authentication key for local interfacee (hexa form)"},
      {L"nodeID", L"Node ID for local interface"},
      {L"subnetID", L"Subnet ID for local interface"},
      {L"localAddressType", L""},
      {L"OpenDriver", L"Open driver (optional)"},
      {L"CloseDriver", L"Close driver"},
      {L"resultString", L"Returns a string for a OstraneResult value"},
      {L"ExtractXIFInformations", L""},
      {L"ExtractNXEpid", L"Extract program ID from nxe file"},
      {L"DownloadDevice", L""},
      {L"firmwareForNoPatch", L"Minimum version of firmware to not use patch"},
      {L"AddFirmwareForPatch",
       L"Add a firmware version in the list of the to be patched firmwares"},
      {L"RemoveFirmwareForPatch",
       L"Remove a firmware version in the list of the to be patched firmwares"},
      {L"ClearFirmwaresForPatch", L"Clear the list of the to be patched firmwares"},
      {L"driverOpened", L"Flag if driver is opened"},
  };
  ComPtr<ITypeInfo> info;
  ASSERT_HRESULT_SUCCEEDED(dispatch->GetTypeInfo(0, 0, info.out()));
  DISPID expectedId = 1;
  for (const Member& m : members) {
    SCOPED_TRACE(Narrow(m.name));
    const DISPID id = IdOf(m.name);
    EXPECT_EQ(id, expectedId++);
    TestBstr help;
    ASSERT_HRESULT_SUCCEEDED(info->GetDocumentation(id, nullptr, help.out(), nullptr, nullptr));
    EXPECT_EQ(help.text(), m.help);
  }

  ComPtr<ITypeLib> library;
  UINT index = 0;
  ASSERT_HRESULT_SUCCEEDED(info->GetContainingTypeLib(library.out(), &index));
  TestBstr description;
  ASSERT_HRESULT_SUCCEEDED(
      library->GetDocumentation(-1, nullptr, description.out(), nullptr, nullptr));
  EXPECT_EQ(description.text(), L"Ostrane - Control to download a LonWorks device");
}

TEST_F(AutomationTest, LateBoundCallsReachTheControl) {
  VARIANT result;
  VariantInit(&result);
  ASSERT_HRESULT_SUCCEEDED(Call(L"retries", DISPATCH_PROPERTYPUT, {IntegerVariant(20)}, nullptr));
  ASSERT_HRESULT_SUCCEEDED(Call(L"retries", DISPATCH_PROPERTYGET, {}, &result));
  ASSERT_EQ(V_VT(&result), VT_I4);
  EXPECT_EQ(V_I4(&result), 15);

  // A script hands numbers as whatever type it has; the type library's types decide.
  VARIANT text = TextVariant(L"3");
  ASSERT_HRESULT_SUCCEEDED(Call(L"resultString", DISPATCH_PROPERTYGET, {text}, &result));
  VariantClear(&text);
  ASSERT_EQ(V_VT(&result), VT_BSTR);
  EXPECT_EQ(std::wstring(V_BSTR(&result)), L"Cannot open driver.");
  VariantClear(&result);

  ASSERT_HRESULT_SUCCEEDED(Call(L"DownloadDevice", DISPATCH_METHOD, {}, &result));
  EXPECT_EQ(V_VT(&result), VT_I4);
  EXPECT_EQ(V_I4(&result), OstraneResult_neuronIDnotset);
}

TEST_F(AutomationTest, ARefusedWriteIsAnExceptionWithTheControlsReason) {
  VARIANT bad = TextVariant(L"0102030405ABCDEF0102030405");
  EXCEPINFO exception{};
  const HRESULT hr = Call(L"NeuronId", DISPATCH_PROPERTYPUT, {bad}, nullptr, &exception);
  VariantClear(&bad);
  EXPECT_EQ(hr, DISP_E_EXCEPTION);
  EXPECT_TRUE(FAILED(exception.scode));
  ASSERT_NE(exception.bstrDescription, nullptr);
  EXPECT_NE(std::wstring(exception.bstrDescription).find(L"longer than"), std::wstring::npos)
      << Narrow(exception.bstrDescription);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrHelpFile);

  // Early-bound callers get the failure and the same text through IErrorInfo.
  TestBstr tooLong(L"0102030405ABCDEF0102030405");
  EXPECT_EQ(control->put_NeuronId(tooLong.get()), CTL_E_INVALIDPROPERTYVALUE);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.out()), S_OK);
  TestBstr description;
  ASSERT_HRESULT_SUCCEEDED(info->GetDescription(description.out()));
  EXPECT_NE(description.text().find(L"longer than"), std::wstring::npos);
}

TEST_F(AutomationTest, ClassInfoNamesTheEventInterface) {
  ComPtr<IProvideClassInfo2> classInfo;
  ASSERT_HRESULT_SUCCEEDED(control->QueryInterface(IID_IProvideClassInfo2, classInfo.outVoid()));
  GUID events{};
  ASSERT_HRESULT_SUCCEEDED(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events));
  EXPECT_TRUE(IsEqualGUID(events, DIID__IOstraneControlEvents));
  ComPtr<ITypeInfo> coclass;
  ASSERT_HRESULT_SUCCEEDED(classInfo->GetClassInfo(coclass.out()));
  TYPEATTR* attributes = nullptr;
  ASSERT_HRESULT_SUCCEEDED(coclass->GetTypeAttr(&attributes));
  EXPECT_TRUE(IsEqualGUID(attributes->guid, CLSID_OstraneControl));
  coclass->ReleaseTypeAttr(attributes);

  ComPtr<IConnectionPointContainer> container;
  ASSERT_HRESULT_SUCCEEDED(
      control->QueryInterface(IID_IConnectionPointContainer, container.outVoid()));
  ComPtr<IConnectionPoint> none;
  EXPECT_HRESULT_FAILED(container->FindConnectionPoint(IID_IOstraneControl, none.out()));
}

TEST_F(AutomationTest, AcceptedWritesAreAnnouncedToPropertyNotifySinks) {
  ChangeSink sink;
  Connection connection(control.get(), &sink, IID_IPropertyNotifySink);
  ASSERT_HRESULT_SUCCEEDED(connection.advised());

  ASSERT_HRESULT_SUCCEEDED(control->put_retries(2));
  ASSERT_HRESULT_SUCCEEDED(control->put_firmwareForNoPatch(9));
  TestBstr bad(L"XYZ");
  EXPECT_HRESULT_FAILED(control->put_NeuronId(bad.get()));
  ASSERT_HRESULT_SUCCEEDED(control->AddFirmwareForPatch(130));  // not a saved setting

  EXPECT_EQ(sink.changed, (std::vector<DISPID>{IdOf(L"retries"), IdOf(L"firmwareForNoPatch")}));
}

}  // namespace
}  // namespace ostrane::windows::test
