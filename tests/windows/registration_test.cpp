// Self-registration: regsvr32 (run before the tests) registered the class, its ProgIDs and its
// type library; DllUnregisterServer removes every key of ours and DllRegisterServer puts them
// back; DllCanUnloadNow follows the objects and locks the DLL handed out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ole2.h>

#include "com_test_support.h"

namespace ostrane::windows::test {
namespace {

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

bool KeyExists(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

std::wstring ReadText(const std::wstring& key, const wchar_t* name) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return L"<none>";
  }
  return buffer;
}

std::vector<std::wstring> OurKeys() {
  return {L"CLSID\\" + GuidText(CLSID_OstraneControl),
          L"Ostrane.OstraneControl",
          L"Ostrane.OstraneControl.1",
          L"TypeLib\\" + GuidText(LIBID_OstraneLib),
          L"Interface\\" + GuidText(IID_IOstraneControl),
          L"Interface\\" + GuidText(DIID__IOstraneControlEvents)};
}

using ServerCall = HRESULT STDAPICALLTYPE();
using GetClassObject = HRESULT STDAPICALLTYPE(REFCLSID, REFIID, void**);

TEST(Registration, BothProgIdsNameTheInProcessApartmentServer) {
  for (const wchar_t* progId : {L"Ostrane.OstraneControl", L"Ostrane.OstraneControl.1"}) {
    SCOPED_TRACE(Narrow(progId));
    CLSID clsid{};
    ASSERT_HRESULT_SUCCEEDED(CLSIDFromProgID(progId, &clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_OstraneControl));
  }
  const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_OstraneControl);
  EXPECT_EQ(ReadText(clsidKey + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  const std::wstring server = ReadText(clsidKey + L"\\InprocServer32", nullptr);
  EXPECT_NE(GetFileAttributesW(server.c_str()), INVALID_FILE_ATTRIBUTES) << Narrow(server);
  EXPECT_EQ(ReadText(L"Ostrane.OstraneControl\\CurVer", nullptr), L"Ostrane.OstraneControl.1");
  EXPECT_EQ(ReadText(clsidKey + L"\\ToolboxBitmap32", nullptr), server + L", 102");

  ComPtr<ITypeLib> library;
  EXPECT_HRESULT_SUCCEEDED(LoadRegTypeLib(LIBID_OstraneLib, 1, 0, 0, library.out()));
}

// A control a form host may place: the Control key, the OLEMISC bits of the content aspect
// (0x24191 = RECOMPOSEONRESIZE 0x1 | CANTLINKINSIDE 0x10 | INSIDEOUT 0x80 | ACTIVATEWHENVISIBLE
// 0x100 | NOUIACTIVATE 0x4000 | SETCLIENTSITEFIRST 0x20000, Microsoft's OLEMISC enumeration),
// the implemented category CATID_Control {40FC6ED4-2438-11CF-A3DB-080036F12502} (comcat.h), and
// the coclass's control flag (TYPEFLAG_FCONTROL 0x20, the TYPEFLAGS enumeration) agreeing.
TEST(Registration, TheClassIsRegisteredAsAControlAsItsCoclassSays) {
  const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_OstraneControl);
  EXPECT_TRUE(KeyExists(clsidKey + L"\\Control"));
  EXPECT_EQ(ReadText(clsidKey + L"\\MiscStatus", nullptr), L"0");
  EXPECT_EQ(ReadText(clsidKey + L"\\MiscStatus\\1", nullptr), L"147857");
  EXPECT_TRUE(
      KeyExists(clsidKey + L"\\Implemented Categories\\{40FC6ED4-2438-11CF-A3DB-080036F12502}"));
  DWORD status = 0;
  ASSERT_HRESULT_SUCCEEDED(OleRegGetMiscStatus(CLSID_OstraneControl, DVASPECT_CONTENT, &status));
  EXPECT_EQ(status, 0x24191u);

  ComPtr<ITypeLib> library;
  ASSERT_HRESULT_SUCCEEDED(LoadRegTypeLib(LIBID_OstraneLib, 1, 0, 0, library.out()));
  ComPtr<ITypeInfo> coclass;
  ASSERT_HRESULT_SUCCEEDED(library->GetTypeInfoOfGuid(CLSID_OstraneControl, coclass.out()));
  TYPEATTR* attributes = nullptr;
  ASSERT_HRESULT_SUCCEEDED(coclass->GetTypeAttr(&attributes));
  EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
  EXPECT_EQ(attributes->wTypeFlags & 0x20, 0x20);
  coclass->ReleaseTypeAttr(attributes);
}

TEST(Registration, ThePictureAndToolboxBitmapsHaveTheirSizes) {
  const HMODULE module = LoadLibraryExW(TestPaths().dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  struct Picture {
    int id;
    LONG width;
    LONG height;
  };
  for (const Picture& p : {Picture{101, 65, 33}, Picture{102, 16, 15}}) {
    SCOPED_TRACE(p.id);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(p.id), MAKEINTRESOURCEW(2));
    ASSERT_NE(resource, nullptr);
    const auto* header =
        static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, resource)));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biWidth, p.width);
    EXPECT_EQ(header->biHeight, p.height);
    EXPECT_EQ(header->biBitCount, 24);
  }
  FreeLibrary(module);
}

TEST(Registration, UnregisteringLeavesNoKeyAndRegisteringRestoresThem) {
  LoadedLibrary dll(TestPaths().dll);
  auto* unregister = dll.Export<ServerCall>("DllUnregisterServer");
  auto* reg = dll.Export<ServerCall>("DllRegisterServer");
  ASSERT_NE(unregister, nullptr);
  ASSERT_NE(reg, nullptr);

  ASSERT_HRESULT_SUCCEEDED(unregister());
  for (const std::wstring& key : OurKeys()) EXPECT_FALSE(KeyExists(key)) << Narrow(key);
  CLSID clsid{};
  EXPECT_HRESULT_FAILED(CLSIDFromProgID(L"Ostrane.OstraneControl", &clsid));
  // Unregistering twice is not a failure.
  EXPECT_HRESULT_SUCCEEDED(unregister());

  ASSERT_HRESULT_SUCCEEDED(reg());
  for (const std::wstring& key : OurKeys()) EXPECT_TRUE(KeyExists(key)) << Narrow(key);
  ComPtr<IOstraneControl> control;
  EXPECT_HRESULT_SUCCEEDED(CreateControl(control));
}

TEST(Registration, TheDllCanUnloadOnlyWhenNothingItHandedOutIsAlive) {
  LoadedLibrary dll(TestPaths().dll);
  auto* getClassObject = dll.Export<GetClassObject>("DllGetClassObject");
  auto* canUnload = dll.Export<ServerCall>("DllCanUnloadNow");
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnload, nullptr);
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(getClassObject(IID_IOstraneControl, IID_IClassFactory, factory.outVoid()),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(canUnload(), S_OK);

  ASSERT_HRESULT_SUCCEEDED(
      getClassObject(CLSID_OstraneControl, IID_IClassFactory, factory.outVoid()));
  EXPECT_EQ(canUnload(), S_FALSE);
  ComPtr<IOstraneControl> control;
  ASSERT_HRESULT_SUCCEEDED(
      factory->CreateInstance(nullptr, IID_IOstraneControl, control.outVoid()));
  ComPtr<IUnknown> aggregated;
  EXPECT_EQ(factory->CreateInstance(control.get(), IID_IUnknown, aggregated.outVoid()),
            CLASS_E_NOAGGREGATION);
  ASSERT_HRESULT_SUCCEEDED(factory->LockServer(TRUE));
  factory.reset();
  control.reset();
  EXPECT_EQ(canUnload(), S_FALSE);  // locked

  ASSERT_HRESULT_SUCCEEDED(
      getClassObject(CLSID_OstraneControl, IID_IClassFactory, factory.outVoid()));
  ASSERT_HRESULT_SUCCEEDED(factory->LockServer(FALSE));
  factory.reset();
  EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
}  // namespace ostrane::windows::test
