// Helpers for the tests of ostrane.dll under Wine: the paths the runner passes, smart COM
// pointers, a DownloadEvent sink that records, and an in-memory property bag.
//
// The tests run on one apartment-threaded thread (main.cpp), as a host's would.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "windows/ostrane_idl.h"

namespace ostrane::windows::test {

// From the command line: the DLL under test and the examples folder, as Windows paths; for the
// IP-852 tests, the address of the simulated devices and the secret file they use.
struct Paths {
  std::wstring dll;
  std::wstring examples;
  std::wstring ip852Peer;    // "127.0.0.1:PORT"
  std::wstring ip852Secret;  // a Windows path
};
const Paths& TestPaths();
void SetTestPaths(Paths paths);

// Releases at the end of its scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    reset();
    return &p_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// A BSTR owned by the test.
class TestBstr {
 public:
  explicit TestBstr(const std::wstring& text = L"") : b_(SysAllocString(text.c_str())) {}
  ~TestBstr() { SysFreeString(b_); }
  TestBstr(const TestBstr&) = delete;
  TestBstr& operator=(const TestBstr&) = delete;
  BSTR get() const { return b_; }
  BSTR* out() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  BSTR* inout() { return &b_; }
  std::wstring text() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }

 private:
  BSTR b_;
};

std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);
std::wstring ExamplePath(const std::wstring& name);

// The keys of the saved settings, in the order the control saves them.
const std::vector<std::wstring>& SavedKeysInOrder();

// CoCreateInstance by the ProgID "Ostrane.OstraneControl".
HRESULT CreateControl(ComPtr<IOstraneControl>& control);

struct RecordedEvent {
  long type;
  long code;
  std::wstring description;
  bool operator==(const RecordedEvent&) const = default;
};

// The event stream of the demo download to the built-in simulated device (the command-line
// tool's recorded --json output).
std::vector<RecordedEvent> ExpectedDemoEvents();

// A sink for _IOstraneControlEvents, implemented as IDispatch alone, as script engines and .NET
// give it. failOnCode: the handler fails (returns E_FAIL) for events of that code.
class EventSink final : public IDispatch {
 public:
  explicit EventSink(long failOnCode = -1) : failOnCode_(failOnCode) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // lives on the stack
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override;

  std::vector<RecordedEvent> events;
  std::function<void(const RecordedEvent&)> onEvent;  // runs after recording
  ULONG references() const { return references_; }

 private:
  long failOnCode_;
  ULONG references_ = 0;
};

// Records the DISPIDs of the properties the control says have changed.
// (Lives on the test's stack.)
class ChangeSink final : public IPropertyNotifySink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyNotifySink)) {
      *object = static_cast<IPropertyNotifySink*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnChanged(DISPID dispid) override {
    changed.push_back(dispid);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }

  std::vector<DISPID> changed;
};

// A DLL loaded by name or path for the test's scope (ostrane.dll a second time, atl.dll), for
// its exports.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::wstring& name) : module_(LoadLibraryW(name.c_str())) {}
  ~LoadedLibrary() {
    if (module_) FreeLibrary(module_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  // The export of that name, or null.
  template <typename F>
  F* Export(const char* name) const {
    return module_ ? reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module_, name)))
                   : nullptr;
  }

 private:
  HMODULE module_;
};

// Sets the demo download to the built-in simulated device: driver sim, the demo Neuron ID and
// the example XIF and NXE files.
HRESULT PrepareDemoDownload(IOstraneControl* control);

// Advises a sink on the control's DownloadEvent point for its lifetime.
class Connection {
 public:
  Connection(IUnknown* control, IUnknown* sink, const IID& iid = DIID__IOstraneControlEvents);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  HRESULT advised() const { return advised_; }
  void Unadvise();

 private:
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  HRESULT advised_ = E_FAIL;
};

// An in-memory IPropertyBag. It records the order of reads and writes, answers E_INVALIDARG for
// a key it does not hold, and can be told to fail every access to one key.
class PropertyBag final : public IPropertyBag {
 public:
  PropertyBag() = default;
  ~PropertyBag();
  PropertyBag(const PropertyBag&) = delete;
  PropertyBag& operator=(const PropertyBag&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) override;
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override;

  void Put(const std::wstring& key, const VARIANT& value);
  // The stored value, or VT_EMPTY.
  const VARIANT& Get(const std::wstring& key) const;

  std::map<std::wstring, VARIANT> values;
  std::vector<std::wstring> reads;
  std::vector<std::wstring> writes;
  std::wstring failingKey;

 private:
  VARIANT empty_{};
};

VARIANT TextVariant(const wchar_t* text);  // the caller's bag takes ownership
VARIANT IntegerVariant(long value);
VARIANT BooleanVariant(bool value);

// Runs a program (with its arguments) and waits for it; its exit code, or -1.
int RunProgram(const std::wstring& commandLine);

}  // namespace ostrane::windows::test
