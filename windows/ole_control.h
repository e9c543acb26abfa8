// OleControl: IOleControl, what a form container asks of a control beyond embedding: keyboard
// mnemonics (the control has none), ambient property changes (it uses no ambient property), and
// freezing its events.
//
// While the container holds events frozen (FreezeEvents, counted), DownloadEvent is not fired:
// a container freezes events while it loads a form, when it could not take them, and the
// control drops them rather than queue them (both are allowed to a control).
#pragma once

#include <ocidl.h>

#include "windows/control_part.h"

namespace ostrane::windows {

class OleControl final : public ControlPart<IOleControl> {
 public:
  explicit OleControl(IUnknown& outer) : ControlPart(outer) {}

  bool eventsFrozen() const { return freezes_ > 0; }

  // IOleControl
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override;
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* message) override;
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispid) override;
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override;

 private:
  unsigned freezes_ = 0;
};

}  // namespace ostrane::windows
