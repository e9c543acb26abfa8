/*
 * Implements the helpers the Windows COM tests share: runner paths that are set once and read back
 * later, UTF-8/UTF-16 conversion, creating the control by its ProgID, and the recording sinks and
 * property bag. ExpectedDemoEvents parses a recorded fixture into the same RecordedEvent form that
 * EventSink::Invoke collects, so a test can compare the two lists directly. PropertyBag owns every
 * VARIANT in values and clears each one when it is replaced or destroyed. Connection advises in
 * its constructor and unadvises at most once.
 */
#include "com_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <utility>

namespace ostrane::windows::test {

namespace {
// Stays empty until SetTestPaths runs, so ExamplePath called earlier gives "\name".
Paths paths;
}

const Paths& TestPaths() {
  return paths;
}

void SetTestPaths(Paths p) {
  paths = std::move(p);
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call, with a null buffer, returns the byte count needed. The length is passed
  // explicitly, so no terminator is counted or written. On a conversion failure the size is 0, and
  // the result is an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  // Same two-call pattern as Narrow, with the count in wchar_t units.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::wstring ExamplePath(const std::wstring& name) {
  return TestPaths().examples + L"\\" + name;
}

const std::vector<std::wstring>& SavedKeysInOrder() {
  static const std::vector<std::wstring> keys = {L"driverName",
                                                 L"repeatTimer",
                                                 L"transmitTimer",
                                                 L"retries",
                                                 L"neuronID",
                                                 L"xifFullPathName",
                                                 L"nxeFullPathName",
                                                 L"errorIfNotCompliant",
                                                 L"domainID",
                                                 L"authKey",
                                                 L"nodeID",
                                                 L"subnetID",
                                                 L"localAddressType",
                                                 L"nonGroupTimer",
                                                 L"firmwareForNoPatch"};
  return keys;
}

HRESULT CreateControl(ComPtr<IOstraneControl>& control) {
  CLSID clsid{};
  // An unregistered ProgID fails here with that lookup's HRESULT, before any instance is created.
  const HRESULT hr = CLSIDFromProgID(L"Ostrane.OstraneControl", &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOstraneControl,
                          control.outVoid());
}

// --- EventSink ---------------------------------------------------------------------------------

HRESULT EventSink::QueryInterface(REFIID riid, void** object) {
  // Only IUnknown and IDispatch are answered; any other IID, the events interface included, gets
  // E_NOINTERFACE.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
    *object = static_cast<IDispatch*>(this);
    // The count is kept even though the sink lives on the stack, so a test can check through
    // references() that every AddRef was balanced.
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

HRESULT EventSink::Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                          EXCEPINFO*, UINT*) {
  // Only DISPID 1 with exactly three arguments is recorded; anything else records nothing.
  if (dispid != 1 || !params || params->cArgs != 3) return DISP_E_MEMBERNOTFOUND;
  // Arguments arrive last first.
  const VARIANT& description = params->rgvarg[0];
  const VARIANT& code = params->rgvarg[1];
  const VARIANT& type = params->rgvarg[2];
  if (V_VT(&description) != VT_BSTR || V_VT(&code) != VT_I4 || V_VT(&type) != VT_I4) {
    return DISP_E_TYPEMISMATCH;
  }
  // The length comes from SysStringLen, so embedded NULs in the description are kept.
  events.push_back({V_I4(&type), V_I4(&code),
                    std::wstring(V_BSTR(&description), SysStringLen(V_BSTR(&description)))});
  if (onEvent) onEvent(events.back());
  // The event is recorded and onEvent has run before E_FAIL is returned. For example, EventSink(5)
  // still lists a code-5 event while failing its call.
  return V_I4(&code) == failOnCode_ ? E_FAIL : S_OK;
}

// The event stream of the demo download, one JSON object a line (the CLI's --json output, less
// its times), closed by the device's summary.
std::vector<RecordedEvent> ExpectedDemoEvents() {
  // The path climbs from the examples folder: examples\..\tests\fixtures\apps.
  std::ifstream file(Narrow(ExamplePath(L"..\\tests\\fixtures\\apps\\demo-download.jsonl")));
  const std::regex line(
      R"re(\{"type":(\d+),"code":(\d+),"description":"([^"\\]*)","device":"0102030405AB"\})re");
  // The device's summary ends its events; the run's result line follows it.
  const std::regex success(R"re(\{"device":"0102030405AB","result":0,.*\})re");
  std::vector<RecordedEvent> events;
  std::string text;
  while (std::getline(file, text)) {
    // Drops the CR of CRLF files, because regex_match must match the whole line.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::smatch m;
    // Checked first, so reading stops at the summary and the result line after it is never parsed.
    if (std::regex_match(text, success)) break;
    // A line that does not match fails the test but parsing goes on. Descriptions containing
    // quotes or backslashes cannot match the pattern.
    if (!std::regex_match(text, m, line)) {
      ADD_FAILURE() << "unexpected line in the expected events: " << text;
      continue;
    }
    events.push_back({std::stol(m[1]), std::stol(m[2]), Widen(m[3])});
  }
  return events;
}

// --- Connection --------------------------------------------------------------------------------

Connection::Connection(IUnknown* control, IUnknown* sink, const IID& iid) {
  ComPtr<IConnectionPointContainer> container;
  // advised_ ends up holding the first failing HRESULT of the three steps, or Advise's result.
  advised_ = control->QueryInterface(IID_IConnectionPointContainer, container.outVoid());
  if (FAILED(advised_)) return;
  advised_ = container->FindConnectionPoint(iid, point_.out());
  if (FAILED(advised_)) return;
  advised_ = point_->Advise(sink, &cookie_);
}

Connection::~Connection() {
  Unadvise();
}

void Connection::Unadvise() {
  if (SUCCEEDED(advised_) && point_.get() && cookie_ != 0) point_->Unadvise(cookie_);
  // Zeroing the cookie makes a second call, such as the destructor after an explicit Unadvise, do
  // nothing.
  cookie_ = 0;
}

// --- PropertyBag -------------------------------------------------------------------------------

PropertyBag::~PropertyBag() {
  for (auto& [key, value] : values) VariantClear(&value);
}

HRESULT PropertyBag::QueryInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyBag)) {
    *object = static_cast<IPropertyBag*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT PropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
  // A read is recorded before the failure check, so the failing key still appears in reads.
  reads.emplace_back(name);
  if (failingKey == name) return E_FAIL;
  const auto it = values.find(name);
  // A missing key leaves *value untouched.
  if (it == values.end()) return E_INVALIDARG;
  return VariantCopy(value, &it->second);
}

HRESULT PropertyBag::Write(LPCOLESTR name, VARIANT* value) {
  writes.emplace_back(name);
  if (failingKey == name) return E_FAIL;
  VARIANT copy;
  VariantInit(&copy);
  // The bag stores its own deep copy; the caller's VARIANT stays the caller's.
  const HRESULT hr = VariantCopy(&copy, value);
  if (FAILED(hr)) return hr;
  Put(name, copy);
  return S_OK;
}

void PropertyBag::Put(const std::wstring& key, const VARIANT& value) {
  // The value is taken over as is, not copied. On an existing key the old value is cleared first,
  // so the caller must not clear what it passed.
  auto [it, inserted] = values.try_emplace(key, value);
  if (!inserted) {
    VariantClear(&it->second);
    it->second = value;
  }
}

const VARIANT& PropertyBag::Get(const std::wstring& key) const {
  const auto it = values.find(key);
  // empty_ is zero-initialised, which is VT_EMPTY.
  return it == values.end() ? empty_ : it->second;
}

VARIANT TextVariant(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(text);
  return v;
}

VARIANT IntegerVariant(long value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return v;
}

VARIANT BooleanVariant(bool value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BOOL;
  V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

int RunProgram(const std::wstring& commandLine) {
  // CreateProcessW may write into its command-line buffer, so it gets a writable copy.
  std::wstring line = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return -1;
  }
  // reg.exe answers in well under a second; a minute bounds a hung child.
  const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
  // Stays -1 when the wait times out or fails.
  DWORD exitCode = static_cast<DWORD>(-1);
  if (waited == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}

HRESULT PrepareDemoDownload(IOstraneControl* control) {
  // The properties are set in this order, stopping at the first failure; those already set stay
  // set.
  for (const auto& [put, value] :
       {std::pair{&IOstraneControl::put_driverName, std::wstring(L"sim")},
        std::pair{&IOstraneControl::put_NeuronId, std::wstring(L"0102030405AB")},
        std::pair{&IOstraneControl::put_xifFullPathName, ExamplePath(L"demo.xif")},
        std::pair{&IOstraneControl::put_nxeFullPathName, ExamplePath(L"demo.nxe")}}) {
    // The BSTR is freed after each put, so the control must copy it if it keeps it.
    TestBstr text(value);
    const HRESULT hr = (control->*put)(text.get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace ostrane::windows::test
