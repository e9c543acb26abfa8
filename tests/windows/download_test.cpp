// DownloadDevice through COM: the control created by ProgID downloads the demo image to the
// built-in simulated device and raises DownloadEvent on the connection point, in the exact
// sequence the command-line tool shows for the same download; failures return their codes
// with their events.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "com_test_support.h"

namespace ostrane::windows::test {
namespace {

constexpr wchar_t kDemoNeuronId[] = L"0102030405AB";

std::vector<long> Codes(const std::vector<RecordedEvent>& events) {
  std::vector<long> codes;
  for (const RecordedEvent& e : events) codes.push_back(e.code);
  return codes;
}

class DownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
    Put(&IOstraneControl::put_driverName, L"sim");
    Put(&IOstraneControl::put_NeuronId, kDemoNeuronId);
    Put(&IOstraneControl::put_xifFullPathName, ExamplePath(L"demo.xif"));
    Put(&IOstraneControl::put_nxeFullPathName, ExamplePath(L"demo.nxe"));
  }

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

TEST_F(DownloadTest, DemoDownloadRaisesTheExpectedEventsAndReturnsZero) {
  EventSink sink;
  Connection connection(control.get(), &sink);
  ASSERT_HRESULT_SUCCEEDED(connection.advised());

  EXPECT_EQ(Download(), OstraneResult_succeed);

  const std::vector<RecordedEvent> expected = ExpectedDemoEvents();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(sink.events, expected);
  VARIANT_BOOL opened = VARIANT_TRUE;
  ASSERT_HRESULT_SUCCEEDED(control->get_driverOpened(&opened));
  EXPECT_EQ(opened, VARIANT_FALSE);
}

struct FailureCase {
  const char* why;
  const wchar_t* neuronId;
  const wchar_t* xif;
  ::OstraneResult result;
  std::vector<long> codes;
  std::wstring errorText;
  std::wstring resultText;
};

TEST_F(DownloadTest, FailuresReturnTheirCodeAfterTheirEvents) {
  const std::vector<FailureCase> cases = {
      {"a device that does not answer",
       L"0102030405AC",
       L"demo.xif",
       OstraneResult_deviceabsent,
       {0, 18, 1, 2, 24, 19},
       L"Device does not respond.",
       L"Device does not respond to request."},
      {"an XIF file that does not exist",
       kDemoNeuronId,
       L"missing.xif",
       OstraneResult_errorreadingXIFfile,
       {0, 18, 1, 21, 19},
       L"Error extracting data from xif file.",
       L"Error opening or reading xif file."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.why);
    Put(&IOstraneControl::put_NeuronId, c.neuronId);
    Put(&IOstraneControl::put_xifFullPathName, ExamplePath(c.xif));
    EventSink sink;
    Connection connection(control.get(), &sink);

    EXPECT_EQ(Download(), c.result);

    EXPECT_EQ(Codes(sink.events), c.codes);
    const auto error = std::find_if(sink.events.begin(), sink.events.end(),
                                    [](const RecordedEvent& e) { return e.type == 2; });
    ASSERT_NE(error, sink.events.end());
    EXPECT_EQ(error->description, c.errorText);
    TestBstr text;
    ASSERT_HRESULT_SUCCEEDED(control->get_resultString(c.result, text.out()));
    EXPECT_EQ(text.text(), c.resultText);
  }
}

TEST_F(DownloadTest, AFailingHandlerDoesNotStopTheDownload) {
  EventSink failsOnWrites(16);
  Connection connection(control.get(), &failsOnWrites);

  EXPECT_EQ(Download(), OstraneResult_succeed);

  EXPECT_EQ(failsOnWrites.events, ExpectedDemoEvents());
}

TEST_F(DownloadTest, EventsGoOnlyToAdvisedSinksAndOnlyDuringDownloadDevice) {
  EventSink first;
  EventSink second;
  Connection firstConnection(control.get(), &first);
  Connection secondConnection(control.get(), &second);
  secondConnection.Unadvise();

  ::OstraneResult result{};
  ASSERT_HRESULT_SUCCEEDED(control->OpenDriver(&result));
  EXPECT_EQ(result, OstraneResult_succeed);
  TestBstr programId;
  ASSERT_HRESULT_SUCCEEDED(control->ExtractNXEpid(programId.out(), &result));
  EXPECT_EQ(result, OstraneResult_succeed);
  EXPECT_EQ(programId.text(), L"9FFFFF05010A0401");
  EXPECT_TRUE(first.events.empty());

  EXPECT_EQ(Download(), OstraneResult_succeed);
  // The driver opened by the host stays open: no opening or closing events.
  const std::vector<long> codes = Codes(first.events);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 18), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 19), 0);
  EXPECT_EQ(codes.back(), 17);
  EXPECT_TRUE(second.events.empty());

  ASSERT_HRESULT_SUCCEEDED(control->CloseDriver(&result));
  EXPECT_EQ(result, OstraneResult_succeed);
}

TEST_F(DownloadTest, ExtractXIFInformationsFillsItsInOutArguments) {
  SHORT model = -1;
  SHORT firmware = -1;
  TestBstr programId(L"replaced");
  ::OstraneResult result{};
  ASSERT_HRESULT_SUCCEEDED(
      control->ExtractXIFInformations(&model, &firmware, programId.inout(), &result));
  EXPECT_EQ(result, OstraneResult_succeed);
  EXPECT_EQ(programId.text(), L"9FFFFF05010A0401");
  EXPECT_EQ(model, 14);
  EXPECT_EQ(firmware, 16);
}

}  // namespace
}  // namespace ostrane::windows::test
