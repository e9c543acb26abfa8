#include "windows/ole_control.h"

namespace ostrane::windows {

HRESULT OleControl::GetControlInfo(CONTROLINFO* info) {
  if (!info) return E_POINTER;
  // cb is the container's, telling the size of its structure.
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

HRESULT OleControl::OnMnemonic(MSG*) {
  return S_OK;  // no mnemonics: nothing to do
}

HRESULT OleControl::OnAmbientPropertyChange(DISPID) {
  return S_OK;
}

HRESULT OleControl::FreezeEvents(BOOL freeze) {
  if (freeze) {
    ++freezes_;
  } else if (freezes_ > 0) {
    --freezes_;
  }
  return S_OK;
}

}  // namespace ostrane::windows
