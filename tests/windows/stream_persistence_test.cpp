// IPersistStreamInit: the fifteen saved settings through a host's stream, in the format of
// docs/windows.md ("OSTS", version, size, key=value lines), read back from where the host left
// the stream; the dirty flag; a garbled stream fails the restore and changes nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "com_test_support.h"

namespace ostrane::windows::test {
namespace {

std::string LittleEndian32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

// A block as the format describes it.
std::string Block(const std::string& text) {
  return "OSTS" + LittleEndian32(1) + LittleEndian32(static_cast<std::uint32_t>(text.size())) +
         text;
}

void Append(IStream* stream, const std::string& bytes) {
  ULONG written = 0;
  ASSERT_HRESULT_SUCCEEDED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written));
  ASSERT_EQ(written, bytes.size());
}

std::uint64_t Position(IStream* stream) {
  ULARGE_INTEGER position{};
  EXPECT_HRESULT_SUCCEEDED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position));
  return position.QuadPart;
}

void SeekTo(IStream* stream, std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  ASSERT_HRESULT_SUCCEEDED(stream->Seek(to, STREAM_SEEK_SET, nullptr));
}

// Everything the stream holds, from its start.
std::string Content(IStream* stream) {
  STATSTG status{};
  EXPECT_HRESULT_SUCCEEDED(stream->Stat(&status, STATFLAG_NONAME));
  std::string bytes(static_cast<std::size_t>(status.cbSize.QuadPart), '\0');
  SeekTo(stream, 0);
  ULONG read = 0;
  EXPECT_HRESULT_SUCCEEDED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read));
  bytes.resize(read);
  return bytes;
}

class StreamPersistenceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()));
  }

  static void Create(ComPtr<IOstraneControl>& control, ComPtr<IPersistStreamInit>& persist) {
    ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
    ASSERT_HRESULT_SUCCEEDED(control->QueryInterface(IID_IPersistStreamInit, persist.outVoid()));
  }

  static std::wstring DriverName(IOstraneControl* control) {
    TestBstr name;
    EXPECT_HRESULT_SUCCEEDED(control->get_driverName(name.out()));
    return name.text();
  }

  ComPtr<IStream> stream;
};

TEST_F(StreamPersistenceTest, SettingsRoundTripThroughAStreamBetweenAHostsOwnData) {
  ComPtr<IOstraneControl> control;
  ComPtr<IPersistStreamInit> persist;
  Create(control, persist);
  ASSERT_HRESULT_SUCCEEDED(persist->InitNew());
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  const TestBstr driver(L"LON1");
  const TestBstr xif(L"C:\\devices\\d\x00e9mo.xif");
  ASSERT_HRESULT_SUCCEEDED(control->put_driverName(driver.get()));
  ASSERT_HRESULT_SUCCEEDED(control->put_xifFullPathName(xif.get()));
  ASSERT_HRESULT_SUCCEEDED(control->put_retries(7));
  ASSERT_HRESULT_SUCCEEDED(control->put_errorIfNotCompliant(VARIANT_TRUE));
  EXPECT_EQ(persist->IsDirty(), S_OK);

  ULARGE_INTEGER sizeMax{};
  ASSERT_HRESULT_SUCCEEDED(persist->GetSizeMax(&sizeMax));
  Append(stream.get(), "host");
  ASSERT_HRESULT_SUCCEEDED(persist->Save(stream.get(), TRUE));
  EXPECT_EQ(Position(stream.get()), 4 + sizeMax.QuadPart);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  Append(stream.get(), "tail");

  // The documented layout: header, then one line per key, in the saving order.
  const std::string content = Content(stream.get());
  const std::string block = content.substr(4, static_cast<std::size_t>(sizeMax.QuadPart));
  ASSERT_EQ(block.substr(0, 8), "OSTS" + LittleEndian32(1));
  const std::string text = block.substr(12);
  EXPECT_EQ(block.substr(8, 4), LittleEndian32(static_cast<std::uint32_t>(text.size())));
  std::istringstream lines(text);
  std::vector<std::wstring> keys;
  for (std::string line; std::getline(lines, line);)
    keys.push_back(Widen(line.substr(0, line.find('='))));
  EXPECT_EQ(keys, SavedKeysInOrder());
  for (const char* line : {"driverName=LON1\n", "retries=7\n", "errorIfNotCompliant=true\n",
                           "xifFullPathName=C:\\devices\\d\xc3\xa9mo.xif\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(content.substr(content.size() - 4), "tail");

  // A new control reads its block from where the host's data left the stream, and no further.
  ComPtr<IOstraneControl> restored;
  ComPtr<IPersistStreamInit> restoredPersist;
  Create(restored, restoredPersist);
  SeekTo(stream.get(), 4);
  ASSERT_HRESULT_SUCCEEDED(restoredPersist->Load(stream.get()));
  EXPECT_EQ(Position(stream.get()), 4 + block.size());
  EXPECT_EQ(restoredPersist->IsDirty(), S_FALSE);
  TestBstr restoredXif;
  ASSERT_HRESULT_SUCCEEDED(restored->get_xifFullPathName(restoredXif.out()));
  EXPECT_EQ(restoredXif.text(), xif.text());

  ComPtr<IStream> again;
  ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, again.out()));
  ASSERT_HRESULT_SUCCEEDED(restoredPersist->Save(again.get(), FALSE));
  EXPECT_EQ(Content(again.get()), block);
}

TEST_F(StreamPersistenceTest, AGarbledStreamFailsTheRestore) {
  const std::string good = Block("driverName=new\nretries=7\n");
  struct Case {
    const char* why;
    std::string bytes;
    const wchar_t* driverAfter;  // what a failed restore left
  };
  const Case cases[] = {
      {"a stream cut short", good.substr(0, good.size() - 3), L"before"},
      {"a header cut short", good.substr(0, 6), L"before"},
      {"another header", "OSTX" + good.substr(4), L"before"},
      {"another format version", "OSTS" + LittleEndian32(2) + good.substr(8), L"before"},
      {"a line without '='", Block("driverName=new\nretries 7\n"), L"before"},
      {"a key twice", Block("driverName=new\ndriverName=newer\n"), L"before"},
      {"lines ended with CR LF", Block("driverName=new\r\nretries=7\r\n"), L"before"},
      {"a text that is not UTF-8", Block("driverName=n\xC3\x28w\nretries=7\n"), L"before"},
      // A value its row cannot take: the rows before it are applied, as from a property bag.
      {"a value the row refuses", Block("driverName=new\nretries=many\nfirmwareForNoPatch=9\n"),
       L"new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ComPtr<IOstraneControl> control;
    ComPtr<IPersistStreamInit> persist;
    Create(control, persist);
    const TestBstr before(L"before");
    ASSERT_HRESULT_SUCCEEDED(control->put_driverName(before.get()));
    ComPtr<IStream> garbled;
    ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, garbled.out()));
    Append(garbled.get(), c.bytes);
    SeekTo(garbled.get(), 0);

    EXPECT_HRESULT_FAILED(persist->Load(garbled.get()));

    EXPECT_EQ(DriverName(control.get()), c.driverAfter);
    LONG firmware = 0;
    ASSERT_HRESULT_SUCCEEDED(control->get_firmwareForNoPatch(&firmware));
    EXPECT_NE(firmware, 9);
  }
}

TEST_F(StreamPersistenceTest, ACrLfStreamIsRefusedByThatName) {
  ComPtr<IOstraneControl> control;
  ComPtr<IPersistStreamInit> persist;
  Create(control, persist);
  ComPtr<IStream> stream;
  ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()));
  Append(stream.get(), Block("driverName=new\r\n"));
  SeekTo(stream.get(), 0);
  EXPECT_HRESULT_FAILED(persist->Load(stream.get()));
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.out()), S_OK);
  TestBstr description;
  ASSERT_HRESULT_SUCCEEDED(info->GetDescription(description.out()));
  EXPECT_EQ(description.text(),
            L"the stream holds no saved settings: line 1 ends with CR LF where the lines end "
            L"with LF");
}

TEST_F(StreamPersistenceTest, AnEmptyBlockRestoresTheDefaults) {
  ComPtr<IOstraneControl> control;
  ComPtr<IPersistStreamInit> persist;
  Create(control, persist);
  ASSERT_HRESULT_SUCCEEDED(control->put_retries(9));
  Append(stream.get(), Block(""));
  SeekTo(stream.get(), 0);
  ASSERT_HRESULT_SUCCEEDED(persist->Load(stream.get()));

  ComPtr<IOstraneControl> fresh;
  ComPtr<IPersistStreamInit> freshPersist;
  Create(fresh, freshPersist);
  ASSERT_HRESULT_SUCCEEDED(freshPersist->InitNew());
  ComPtr<IStream> restored;
  ComPtr<IStream> initialised;
  ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, restored.out()));
  ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, initialised.out()));
  ASSERT_HRESULT_SUCCEEDED(persist->Save(restored.get(), TRUE));
  ASSERT_HRESULT_SUCCEEDED(freshPersist->Save(initialised.get(), TRUE));
  EXPECT_EQ(Content(restored.get()), Content(initialised.get()));
}

}  // namespace
}  // namespace ostrane::windows::test
