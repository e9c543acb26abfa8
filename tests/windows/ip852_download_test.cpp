// The ip852 channel of the Windows build: a driver defined in the registry catalogue downloads
// the demo image over UDP on 127.0.0.1 to the simulated devices of ostrane-device, which
// scripts/test-windows starts on Linux with an authentication secret. The events are those of
// the same download through the built-in sim driver, and its datagrams are traced into a pcap
// file; a driver with another secret is not heard.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "com_test_support.h"

namespace ostrane::windows::test {
namespace {

constexpr wchar_t kDrivers[] = L"SOFTWARE\\LonWorks\\DeviceDrivers";

// A driver key with its definition, one line per string of a REG_MULTI_SZ value.
void InstallDriver(const std::wstring& name, const std::vector<std::wstring>& lines) {
  std::wstring value;
  for (const std::wstring& line : lines) value += line + L'\0';
  value += L'\0';
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kDrivers) + L"\\" + name).c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const LONG status = RegSetValueExW(key, L"definition", 0, REG_MULTI_SZ,
                                     reinterpret_cast<const BYTE*>(value.data()),
                                     static_cast<DWORD>(value.size() * sizeof(wchar_t)));
  RegCloseKey(key);
  ASSERT_EQ(status, ERROR_SUCCESS);
}

class Ip852DownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    if (TestPaths().ip852Peer.empty() || TestPaths().ip852Secret.empty()) {
      GTEST_SKIP() << "needs --ip852-peer and --ip852-secret (scripts/test-windows)";
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\LonWorks");
    ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
    Put(&IOstraneControl::put_NeuronId, L"0102030405AB");
    Put(&IOstraneControl::put_xifFullPathName, ExamplePath(L"demo.xif"));
    Put(&IOstraneControl::put_nxeFullPathName, ExamplePath(L"demo.nxe"));
  }
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\LonWorks"); }

  void Put(HRESULT (STDMETHODCALLTYPE IOstraneControl::*put)(BSTR), const std::wstring& value) {
    TestBstr text(value);
    ASSERT_HRESULT_SUCCEEDED((control.get()->*put)(text.get()));
  }

  // The driver over ip852 to the devices, authenticated with the secret in secretFile, tracing
  // into pcapFile when one is given.
  void InstallIp852Driver(const std::wstring& name, const std::wstring& secretFile,
                          const std::wstring& pcapFile = L"") {
    std::vector<std::wstring> lines = {L"channel = ip852", L"local = 127.0.0.1:0",
                                       L"peer = " + TestPaths().ip852Peer,
                                       L"secret-file = " + secretFile};
    if (!pcapFile.empty()) lines.push_back(L"pcap = " + pcapFile);
    InstallDriver(name, lines);
  }

  ::OstraneResult Download(EventSink& sink) {
    Connection connection(control.get(), &sink);
    EXPECT_HRESULT_SUCCEEDED(connection.advised());
    ::OstraneResult result = static_cast<::OstraneResult>(-1);
    EXPECT_HRESULT_SUCCEEDED(control->DownloadDevice(&result));
    return result;
  }

  ComPtr<IOstraneControl> control;
};

TEST_F(Ip852DownloadTest, TheDemoImageGoesOverIp852AsOverTheSimulatedChannel) {
  const std::wstring trace = TestPaths().ip852Secret + L".pcap";
  InstallIp852Driver(L"lan", TestPaths().ip852Secret, trace);
  Put(&IOstraneControl::put_driverName, L"lan");
  EventSink overIp852;
  ASSERT_EQ(Download(overIp852), OstraneResult_succeed);

  // The trace holds the pcap header and, after it, the datagrams both ways.
  std::ifstream file(Narrow(trace), std::ios::binary);
  const std::string pcap((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(pcap.size(), 24u);
  EXPECT_EQ(pcap.substr(0, 4), "\xD4\xC3\xB2\xA1");
  file.close();
  DeleteFileW(trace.c_str());

  // The device now holds the image: the same download through the sim driver, whose device
  // starts afresh, gives the events to compare with.
  Put(&IOstraneControl::put_driverName, L"sim");
  EventSink overSim;
  ASSERT_EQ(Download(overSim), OstraneResult_succeed);
  ASSERT_FALSE(overSim.events.empty());
  EXPECT_EQ(overIp852.events, overSim.events);
}

TEST_F(Ip852DownloadTest, ADriverWithAnotherSecretIsNotHeard) {
  const std::wstring wrongSecret = TestPaths().ip852Secret + L".other";
  {
    std::ofstream file(Narrow(wrongSecret), std::ios::binary | std::ios::trunc);
    file << "0123456789abcdef0123456789abcdef\n";
    ASSERT_TRUE(file.good());
  }
  InstallIp852Driver(L"stranger", wrongSecret);
  Put(&IOstraneControl::put_driverName, L"stranger");
  EventSink sink;

  EXPECT_EQ(Download(sink), OstraneResult_deviceabsent);
  DeleteFileW(wrongSecret.c_str());
}

}  // namespace
}  // namespace ostrane::windows::test
