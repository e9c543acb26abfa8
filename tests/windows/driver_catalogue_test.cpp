// The driver catalogue in the Windows registry: drivers written with reg.exe under
// HKEY_LOCAL_MACHINE\SOFTWARE\LonWorks\DeviceDrivers are listed, in the registry's order, after
// nothing is cached; the built-in `sim` driver is listed too; a driver whose `definition` value
// names the sim channel can be downloaded through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_test_support.h"

namespace ostrane::windows::test {
namespace {

constexpr wchar_t kCatalogue[] = L"HKLM\\SOFTWARE\\LonWorks\\DeviceDrivers";

int Reg(const std::wstring& arguments) {
  return RunProgram(L"reg.exe " + arguments);
}

class DriverCatalogueTest : public testing::Test {
 protected:
  void SetUp() override {
    Reg(L"delete HKLM\\SOFTWARE\\LonWorks /f");
    ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
  }
  void TearDown() override { Reg(L"delete HKLM\\SOFTWARE\\LonWorks /f"); }

  std::vector<std::wstring> Names() {
    LONG count = -1;
    EXPECT_HRESULT_SUCCEEDED(control->get_availableDriverCount(&count));
    std::vector<std::wstring> names;
    for (LONG rank = 1; rank <= count; ++rank) {
      TestBstr name;
      EXPECT_HRESULT_SUCCEEDED(control->get_availableDriverName(rank, name.out()));
      names.push_back(name.text());
    }
    return names;
  }

  std::wstring NameAt(LONG rank) {
    TestBstr name(L"unchanged");
    EXPECT_HRESULT_SUCCEEDED(control->get_availableDriverName(rank, name.out()));
    return name.text();
  }

  ComPtr<IOstraneControl> control;
};

TEST_F(DriverCatalogueTest, WithoutTheKeyOnlyTheBuiltInDriverIsListed) {
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"sim"});
  EXPECT_EQ(NameAt(2), L"");
}

TEST_F(DriverCatalogueTest, DriversWrittenWithRegAreListedAtTheNextRead) {
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"sim"});
  ASSERT_EQ(Reg(std::wstring(L"add ") + kCatalogue + L"\\LON2 /f"), 0);
  ASSERT_EQ(Reg(std::wstring(L"add ") + kCatalogue + L"\\LON1 /f"), 0);
  ASSERT_EQ(Reg(std::wstring(L"add \"") + kCatalogue + L"\\  padded\" /f"), 0);

  // The registry's own order first, then the built-in driver.
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"padded", L"LON1", L"LON2", L"sim"}));
  for (LONG rank : {0L, 5L, -1L}) EXPECT_EQ(NameAt(rank), L"") << rank;
  TestBstr name;
  EXPECT_EQ(control->get_availableDriverName(LONG{-2147483647 - 1}, name.out()), DISP_E_OVERFLOW);

  // A real key of the built-in name is listed once.
  ASSERT_EQ(Reg(std::wstring(L"add ") + kCatalogue + L"\\SIM /f"), 0);
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"padded", L"LON1", L"LON2", L"SIM"}));
}

TEST_F(DriverCatalogueTest, ADriverDefinitionInTheRegistryOpensItsChannel) {
  // One line per string of a REG_MULTI_SZ value; reg.exe separates them with \0.
  ASSERT_EQ(Reg(std::wstring(L"add ") + kCatalogue +
                L"\\lab /v definition /t REG_MULTI_SZ /d \"channel = sim\\0host-neuron-id = "
                L"0F057A000002\" /f"),
            0);
  ASSERT_EQ(Reg(std::wstring(L"add ") + kCatalogue +
                L"\\broken /v definition /t REG_SZ /d \"channel = nowhere\" /f"),
            0);

  TestBstr driver(L"lab");
  ASSERT_HRESULT_SUCCEEDED(control->put_driverName(driver.get()));
  ::OstraneResult result{};
  ASSERT_HRESULT_SUCCEEDED(control->OpenDriver(&result));
  EXPECT_EQ(result, OstraneResult_succeed);
  ASSERT_HRESULT_SUCCEEDED(control->CloseDriver(&result));

  for (const wchar_t* name : {L"broken", L"absent"}) {
    SCOPED_TRACE(Narrow(name));
    TestBstr other(name);
    ASSERT_HRESULT_SUCCEEDED(control->put_driverName(other.get()));
    ASSERT_HRESULT_SUCCEEDED(control->OpenDriver(&result));
    EXPECT_EQ(result, OstraneResult_cannotopendriver);
  }
}

}  // namespace
}  // namespace ostrane::windows::test
