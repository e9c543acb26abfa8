// OleControl: IOleControl, what a form container asks of a control beyond embedding: keyboard
// mnemonics (the control has none), ambient property changes (it uses no ambient property), and
// freezing its events.
//
// While the container holds events frozen (FreezeEvents, counted), DownloadEvent is not fired:
// a container freezes events while it loads a form, when it could not take them, and the
// control drops them rather than queue them (both are allowed to a control).
//
// AddRef, Release and QueryInterface go to the control object, whose identity it shares.
#pragma once

#include <ocidl.h>

namespace ostrane::windows {

class OleControl final : public IOleControl {
 public:
  explicit OleControl(IUnknown& outer) : outer_(outer) {}

  OleControl(const OleControl&) = delete;
  OleControl& operator=(const OleControl&) = delete;

  bool eventsFrozen() const { return freezes_ > 0; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IOleControl
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override;
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* message) override;
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispid) override;
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override;

 private:
  IUnknown& outer_;
  unsigned freezes_ = 0;
};

}  // namespace ostrane::windows
