// Calls from a DownloadEvent handler, as a GUI host that pumps messages inside its handler makes
// them: what would change the running download is refused at once with E_UNEXPECTED and a text,
// and the download goes on to its own end; CancelDownload through IOstraneControlEx ends it with
// 28.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "com_test_support.h"

namespace ostrane::windows::test {
namespace {

class ReentranceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
    ASSERT_HRESULT_SUCCEEDED(PrepareDemoDownload(control.get()));
  }

  ComPtr<IOstraneControl> control;
};

std::wstring ErrorText() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.out()) != S_OK || !info.get()) return {};
  TestBstr text;
  info->GetDescription(text.out());
  return text.text();
}

struct NestedCall {
  const char* name;
  std::function<HRESULT(IOstraneControl&)> call;
  std::wstring text;
};

TEST_F(ReentranceTest, CallsThatWouldChangeTheDownloadAreRefusedAndItEndsAsAlone) {
  const std::vector<NestedCall> calls{
      {"DownloadDevice",
       [](IOstraneControl& c) {
         ::OstraneResult r{};
         return c.DownloadDevice(&r);
       },
       L"DownloadDevice is refused while DownloadDevice runs"},
      {"CloseDriver",
       [](IOstraneControl& c) {
         ::OstraneResult r{};
         return c.CloseDriver(&r);
       },
       L"CloseDriver is refused while DownloadDevice runs"},
      {"OpenDriver",
       [](IOstraneControl& c) {
         ::OstraneResult r{};
         return c.OpenDriver(&r);
       },
       L"OpenDriver is refused while DownloadDevice runs"},
      {"retries", [](IOstraneControl& c) { return c.put_retries(9); },
       L"retries is refused while DownloadDevice runs"},
  };
  const std::vector<RecordedEvent> expected = ExpectedDemoEvents();
  ASSERT_FALSE(expected.empty());
  for (const NestedCall& nested : calls) {
    SCOPED_TRACE(nested.name);
    EventSink sink;
    std::vector<HRESULT> refusals;
    std::wstring text;
    sink.onEvent = [&](const RecordedEvent& event) {
      if (event.code != 2) return;  // "Getting device's state": the driver is open
      refusals.push_back(nested.call(*control.get()));
      text = ErrorText();
    };
    Connection connection(control.get(), &sink);
    ASSERT_HRESULT_SUCCEEDED(connection.advised());
    ::OstraneResult result = static_cast<::OstraneResult>(-1);
    ASSERT_HRESULT_SUCCEEDED(control->DownloadDevice(&result));
    EXPECT_EQ(result, OstraneResult_succeed);
    EXPECT_EQ(sink.events, expected);
    EXPECT_EQ(refusals, std::vector<HRESULT>{E_UNEXPECTED});
    EXPECT_EQ(text, nested.text);
    LONG retries = 0;
    ASSERT_HRESULT_SUCCEEDED(control->get_retries(&retries));
    EXPECT_EQ(retries, 3);
  }
}

TEST_F(ReentranceTest, CancelDownloadThroughTheExtensionsEndsTheDownloadWith28) {
  ComPtr<IOstraneControlEx> extensions;
  ASSERT_HRESULT_SUCCEEDED(control->QueryInterface(IID_IOstraneControlEx, extensions.outVoid()));
  EventSink sink;
  VARIANT_BOOL runningInHandler = VARIANT_FALSE;
  sink.onEvent = [&](const RecordedEvent& event) {
    if (event.code != 2) return;
    extensions->get_downloading(&runningInHandler);
    EXPECT_HRESULT_SUCCEEDED(extensions->CancelDownload());
  };
  Connection connection(control.get(), &sink);
  ASSERT_HRESULT_SUCCEEDED(connection.advised());
  ::OstraneResult result = static_cast<::OstraneResult>(-1);
  ASSERT_HRESULT_SUCCEEDED(control->DownloadDevice(&result));
  EXPECT_EQ(static_cast<long>(result), 28);
  EXPECT_EQ(runningInHandler, VARIANT_TRUE);
  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ(sink.events.back().code, 19);  // the driver is closed after the cancel
  bool cancelled = false;
  for (const RecordedEvent& e : sink.events) cancelled |= e.code == 40 && e.type == 2;
  EXPECT_TRUE(cancelled);
  VARIANT_BOOL running = VARIANT_TRUE;
  ASSERT_HRESULT_SUCCEEDED(extensions->get_downloading(&running));
  EXPECT_EQ(running, VARIANT_FALSE);
}

}  // namespace
}  // namespace ostrane::windows::test
