// ControlPart: the base of the parts of the control object that answer interfaces of their own
// (the extensions, the embedding, in-place activation, the view, ...): AddRef, Release and
// QueryInterface go to the control object, whose identity and lifetime every part shares.
#pragma once

#include <unknwn.h>

namespace ostrane::windows {

template <typename... Interfaces>
class ControlPart : public Interfaces... {
 public:
  explicit ControlPart(IUnknown& outer) : outer_(outer) {}

  ControlPart(const ControlPart&) = delete;
  ControlPart& operator=(const ControlPart&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return outer_.QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_.Release(); }

 protected:
  ~ControlPart() = default;

  IUnknown& outer() const { return outer_; }

 private:
  IUnknown& outer_;
};

}  // namespace ostrane::windows
