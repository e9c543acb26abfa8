#include "windows/quick_activation.h"

#include <cstddef>

namespace ostrane::windows {

HRESULT QuickActivation::QuickActivate(QACONTAINER* container, QACONTROL* control) {
  if (!container || !control) return E_POINTER;
  // Older containers give shorter structures: the control reads the sinks and writes the status
  // and cookies, which every version holds.
  if (container->cbSize < offsetof(QACONTAINER, dwAmbientFlags) ||
      control->cbSize < offsetof(QACONTROL, dwPointerActivationPolicy)) {
    return E_INVALIDARG;
  }
  control->dwMiscStatus = ControlEmbedding::kMiscStatus;
  control->dwViewStatus = VIEWSTATUS_OPAQUE;  // the picture covers the whole control
  control->dwEventCookie = 0;
  control->dwPropNotifyCookie = 0;
  if (control->cbSize >= sizeof(QACONTROL)) control->dwPointerActivationPolicy = 0;

  HRESULT hr = embedding_.SetClientSite(container->pClientSite);
  if (SUCCEEDED(hr) && container->pAdviseSink) {
    hr = view_.SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
  }
  if (SUCCEEDED(hr) && container->pPropertyNotifySink) {
    hr = propertyNotify_.Advise(container->pPropertyNotifySink, &control->dwPropNotifyCookie);
  }
  if (SUCCEEDED(hr) && container->pUnkEventSink) {
    hr = events_.Advise(container->pUnkEventSink, &control->dwEventCookie);
  }
  return hr;
}

HRESULT QuickActivation::SetContentExtent(LPSIZEL size) {
  return embedding_.SetExtent(DVASPECT_CONTENT, size);
}

HRESULT QuickActivation::GetContentExtent(LPSIZEL size) {
  return embedding_.GetExtent(DVASPECT_CONTENT, size);
}

}  // namespace ostrane::windows
