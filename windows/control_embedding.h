// ControlEmbedding: IOleObject, the control as an embedded object of a container (a form):
// its client site, its verbs, its size, its advise sinks and its miscellaneous status.
//
// Size: the control's own size, in pixels, is the one the component sets through the host's
// SetExtent (control_object.h), which is always the picture's. IOleObject::SetExtent is the
// host changing the size: it goes to the component, which sets the picture's size back at once,
// so GetExtent afterwards gives the picture's size in HIMETRIC whatever was asked (the call
// itself succeeds: the control took the request and answered it with its own size).
//
// Verbs: OLEIVERB_PRIMARY, SHOW, INPLACEACTIVATE and UIACTIVATE activate it in place (the
// control is never UI-active, in_place_activation.h); HIDE hides its window; OPEN and other
// negative verbs are not implemented; a positive verb of its own does not exist and runs as the
// primary one (OLEOBJ_S_INVALIDVERB). The verbs and the user type names come from the registry.
#pragma once

#include <ocidl.h>
#include <oleidl.h>

#include <functional>

#include "windows/control_part.h"
#include "windows/control_view.h"
#include "windows/in_place_activation.h"

namespace ostrane::windows {

class ControlEmbedding final : public ControlPart<IOleObject> {
 public:
  // The OLEMISC bits of the content aspect, also registered under MiscStatus: recompose on
  // resize, no link to inside, inside-out, activate when visible, never UI-active, set the client
  // site first.
  static constexpr DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                                       OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
                                       OLEMISC_NOUIACTIVATE | OLEMISC_SETCLIENTSITEFIRST;

  // persistence: for Close's "save if dirty". hostResized: the host asked for a size in pixels
  // (the component's resize).
  ControlEmbedding(IUnknown& outer, InPlaceActivation& inPlace, ControlView& view,
                   IPersistStreamInit& persistence, SIZE size,
                   std::function<void(SIZE)> hostResized);
  ~ControlEmbedding();

  // The control's own size in pixels.
  SIZE size() const { return size_; }
  // The control sets its own size: the window, the site and the view follow.
  void SetOwnSize(SIZE size);

  // IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR application, LPCOLESTR document) override;
  HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override;
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) override;
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG message, IOleClientSite* activeSite, LONG index,
                                   HWND parent, LPCRECT position) override;
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override;
  HRESULT STDMETHODCALLTYPE Update() override;
  HRESULT STDMETHODCALLTYPE IsUpToDate() override;
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* name) override;
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override;
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advises) override;
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override;
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* palette) override;

 private:
  InPlaceActivation& inPlace_;
  ControlView& view_;
  IPersistStreamInit& persistence_;
  SIZE size_;
  std::function<void(SIZE)> hostResized_;
  IOleClientSite* site_ = nullptr;
  IOleAdviseHolder* adviseHolder_ = nullptr;
};

}  // namespace ostrane::windows
