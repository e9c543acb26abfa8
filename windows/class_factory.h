// ClassFactory: makes ControlObjects for CoCreateInstance. Not aggregatable. LockServer keeps
// the DLL loaded through the module count. Made by DllGetClassObject, one per request.
#pragma once

#include <unknwn.h>

#include <atomic>

#include "windows/com_module.h"

namespace ostrane::windows {

class ClassFactory final : public IClassFactory {
 public:
  // The factory's interface riid, or the failure.
  static HRESULT Create(REFIID riid, void** object) noexcept;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  ClassFactory() = default;
  ~ClassFactory() = default;

  ModuleReference moduleReference_;
  std::atomic<ULONG> references_{1};
};

}  // namespace ostrane::windows
