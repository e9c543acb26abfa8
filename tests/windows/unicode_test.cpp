// Names outside ASCII on Windows: XIF and NXE files in folders named Müller and 日本 open, and a
// driver of the registry catalogue named Gerät, whose definition names a device file in 日本, is
// listed with its letters and downloads. (Letters written as \u escapes, so that the source
// stays plain.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_test_support.h"

namespace ostrane::windows::test {
namespace {

constexpr wchar_t kCatalogue[] = L"SOFTWARE\\LonWorks\\DeviceDrivers";
const std::wstring kDriver = L"Ger\u00E4t";

std::wstring TemporaryFolder(const std::wstring& name) {
  wchar_t base[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, base);
  const std::wstring folder = std::wstring(base) + name;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

bool CopyExample(const std::wstring& name, const std::wstring& folder) {
  return CopyFileW(ExamplePath(name).c_str(), (folder + L"\\" + name).c_str(), FALSE) != 0;
}

class UnicodeTest : public testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\LonWorks");
    ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
  }
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\LonWorks"); }

  void Put(HRESULT (STDMETHODCALLTYPE IOstraneControl::*put)(BSTR), const std::wstring& value) {
    TestBstr text(value);
    ASSERT_HRESULT_SUCCEEDED((control.get()->*put)(text.get()));
  }

  ::OstraneResult Download() {
    ::OstraneResult result = static_cast<::OstraneResult>(-1);
    EXPECT_HRESULT_SUCCEEDED(control->DownloadDevice(&result));
    return result;
  }

  ComPtr<IOstraneControl> control;
};

TEST_F(UnicodeTest, FilesInFoldersOutsideAsciiOpen) {
  Put(&IOstraneControl::put_driverName, L"sim");
  Put(&IOstraneControl::put_NeuronId, L"0102030405AB");
  for (const std::wstring& name : {std::wstring(L"M\u00FCller"), std::wstring(L"\u65E5\u672C")}) {
    SCOPED_TRACE(Narrow(name));
    const std::wstring folder = TemporaryFolder(name);
    ASSERT_TRUE(CopyExample(L"demo.xif", folder));
    ASSERT_TRUE(CopyExample(L"demo.nxe", folder));
    Put(&IOstraneControl::put_xifFullPathName, folder + L"\\demo.xif");
    Put(&IOstraneControl::put_nxeFullPathName, folder + L"\\demo.nxe");

    SHORT model = -1;
    SHORT firmware = -1;
    TestBstr programId;
    ::OstraneResult result{};
    ASSERT_HRESULT_SUCCEEDED(
        control->ExtractXIFInformations(&model, &firmware, programId.inout(), &result));
    EXPECT_EQ(result, OstraneResult_succeed);
    EXPECT_EQ(model, 14);
    EXPECT_EQ(Download(), OstraneResult_succeed);
  }
}

TEST_F(UnicodeTest, ADriverNamedOutsideAsciiIsListedAndDownloads) {
  const std::wstring folder = TemporaryFolder(L"\u65E5\u672C");
  ASSERT_TRUE(CopyExample(L"demo-devices.def", folder));
  const std::wstring definition =
      L"channel = sim\r\ndevices = " + folder + L"\\demo-devices.def\r\n";
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kCatalogue) + L"\\" + kDriver).c_str(), 0,
                      nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"definition", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(definition.c_str()),
                           static_cast<DWORD>((definition.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);

  TestBstr first;
  ASSERT_HRESULT_SUCCEEDED(control->get_availableDriverName(1, first.out()));
  EXPECT_EQ(first.text(), kDriver);

  Put(&IOstraneControl::put_driverName, kDriver);
  Put(&IOstraneControl::put_NeuronId, L"0102030405AB");
  Put(&IOstraneControl::put_xifFullPathName, ExamplePath(L"demo.xif"));
  Put(&IOstraneControl::put_nxeFullPathName, ExamplePath(L"demo.nxe"));
  EXPECT_EQ(Download(), OstraneResult_succeed);
}

}  // namespace
}  // namespace ostrane::windows::test
