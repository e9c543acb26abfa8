#include "windows/server_registration.h"

#include <oleauto.h>

#include <string>
#include <vector>

#include "windows/com_module.h"
#include "windows/control_embedding.h"
#include "windows/ostrane_idl.h"
#include "windows/resource_ids.h"

namespace ostrane::windows {

namespace {

constexpr wchar_t kProgId[] = L"Ostrane.OstraneControl";
constexpr wchar_t kVersionedProgId[] = L"Ostrane.OstraneControl.1";
constexpr wchar_t kDescription[] = L"Ostrane - Control to download a LonWorks device";
// CATID_Control, the component category "Controls" (comcat.h).
constexpr wchar_t kCategoryControl[] = L"{40FC6ED4-2438-11CF-A3DB-080036F12502}";
constexpr WORD kTypeLibraryMajor = 1;
constexpr WORD kTypeLibraryMinor = 0;

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring ClsidKey() {
  return L"CLSID\\" + GuidText(CLSID_OstraneControl);
}

struct Entry {
  std::wstring key;   // below HKEY_CLASSES_ROOT
  std::wstring name;  // empty: the key's default value
  std::wstring value;
};

std::vector<Entry> Entries(const std::wstring& modulePath) {
  const std::wstring clsid = ClsidKey();
  const std::wstring clsidText = GuidText(CLSID_OstraneControl);
  return {
      {clsid, L"", kDescription},
      {clsid + L"\\InprocServer32", L"", modulePath},
      {clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsid + L"\\ProgID", L"", kVersionedProgId},
      {clsid + L"\\VersionIndependentProgID", L"", kProgId},
      {clsid + L"\\TypeLib", L"", GuidText(LIBID_OstraneLib)},
      {clsid + L"\\Version", L"", L"1.0"},
      {clsid + L"\\ToolboxBitmap32", L"",
       modulePath + L", " + std::to_wstring(OSTRANE_IDB_TOOLBOX)},
      {clsid + L"\\Control", L"", L""},
      {clsid + L"\\MiscStatus", L"", L"0"},
      {clsid + L"\\MiscStatus\\1", L"", std::to_wstring(ControlEmbedding::kMiscStatus)},
      {clsid + L"\\Implemented Categories\\" + kCategoryControl, L"", L""},
      {kProgId, L"", kDescription},
      {std::wstring(kProgId) + L"\\CLSID", L"", clsidText},
      {std::wstring(kProgId) + L"\\CurVer", L"", kVersionedProgId},
      {kVersionedProgId, L"", kDescription},
      {std::wstring(kVersionedProgId) + L"\\CLSID", L"", clsidText},
  };
}

HRESULT WriteEntry(const Entry& entry) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, entry.key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  const auto bytes = static_cast<DWORD>((entry.value.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key, entry.name.empty() ? nullptr : entry.name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(entry.value.c_str()), bytes);
  RegCloseKey(key);
  return HRESULT_FROM_WIN32(status);
}

HRESULT DeleteTree(const std::wstring& key) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(status);
  // RegDeleteTree empties the key; the key itself goes with RegDeleteKey.
  const LSTATUS gone = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
  if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(gone);
  return S_OK;
}

HRESULT RegisterTypeLibrary(const std::wstring& modulePath) {
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, &library);
  if (FAILED(hr)) return hr;
  std::wstring path = modulePath;  // the call takes a writable string but does not write it
  hr = RegisterTypeLib(library, path.data(), nullptr);
  library->Release();
  return hr;
}

// A type library that is not registered is already unregistered (UnRegisterTypeLib would call
// that an invalid argument).
HRESULT UnregisterTypeLibrary() {
  BSTR path = nullptr;
  const HRESULT registered = QueryPathOfRegTypeLib(LIBID_OstraneLib, kTypeLibraryMajor,
                                                   kTypeLibraryMinor, LANG_NEUTRAL, &path);
  SysFreeString(path);
  if (FAILED(registered)) return S_OK;
#ifdef _WIN64
  constexpr SYSKIND kSystem = SYS_WIN64;
#else
  constexpr SYSKIND kSystem = SYS_WIN32;
#endif
  return UnRegisterTypeLib(LIBID_OstraneLib, kTypeLibraryMajor, kTypeLibraryMinor, LANG_NEUTRAL,
                           kSystem);
}

}  // namespace

HRESULT RegisterServer() noexcept {
  try {
    const std::wstring modulePath = ModulePath();
    if (modulePath.empty()) return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = S_OK;
    for (const Entry& entry : Entries(modulePath)) {
      hr = WriteEntry(entry);
      if (FAILED(hr)) break;
    }
    if (SUCCEEDED(hr)) hr = RegisterTypeLibrary(modulePath);
    if (FAILED(hr)) UnregisterServer();
    return hr;
  } catch (...) {
    UnregisterServer();
    return E_OUTOFMEMORY;
  }
}

HRESULT UnregisterServer() noexcept {
  try {
    // Every step is tried, so that a half-registered server is cleaned up as far as it can be.
    HRESULT hr = UnregisterTypeLibrary();
    for (const std::wstring& key :
         {ClsidKey(), std::wstring(kVersionedProgId), std::wstring(kProgId)}) {
      const HRESULT deleted = DeleteTree(key);
      if (SUCCEEDED(hr)) hr = deleted;
    }
    return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace ostrane::windows
