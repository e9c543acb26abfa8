#include "windows/control_embedding.h"

#include <ole2.h>

#include <utility>

#include "windows/himetric.h"
#include "windows/ostrane_idl.h"

namespace ostrane::windows {

ControlEmbedding::ControlEmbedding(IUnknown& outer, InPlaceActivation& inPlace, ControlView& view,
                                   IPersistStreamInit& persistence, SIZE size,
                                   std::function<void(SIZE)> hostResized)
    : ControlPart(outer),
      inPlace_(inPlace),
      view_(view),
      persistence_(persistence),
      size_(size),
      hostResized_(std::move(hostResized)) {}

ControlEmbedding::~ControlEmbedding() {
  if (adviseHolder_) adviseHolder_->Release();
  if (site_) site_->Release();
}

void ControlEmbedding::SetOwnSize(SIZE size) {
  size_ = size;
  inPlace_.SizeChanged(size);
  view_.ViewChanged();
}

// --- IOleObject --------------------------------------------------------------------------------

HRESULT ControlEmbedding::SetClientSite(IOleClientSite* site) {
  if (site) site->AddRef();
  if (site_) site_->Release();
  site_ = site;
  return S_OK;
}

HRESULT ControlEmbedding::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = site_;
  if (site_) site_->AddRef();
  return S_OK;
}

HRESULT ControlEmbedding::SetHostNames(LPCOLESTR, LPCOLESTR) {
  return S_OK;  // the control opens no window of its own to title
}

HRESULT ControlEmbedding::Close(DWORD saveOption) {
  outer().AddRef();  // the site may release its last reference while it is told
  inPlace_.InPlaceDeactivate();
  if (saveOption != OLECLOSE_NOSAVE && site_ && persistence_.IsDirty() == S_OK) {
    site_->SaveObject();
  }
  if (adviseHolder_) adviseHolder_->SendOnClose();
  outer().Release();
  return S_OK;
}

HRESULT ControlEmbedding::SetMoniker(DWORD, IMoniker*) {
  return E_NOTIMPL;
}

HRESULT ControlEmbedding::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}

HRESULT ControlEmbedding::InitFromData(IDataObject*, BOOL, DWORD) {
  return E_NOTIMPL;
}

HRESULT ControlEmbedding::GetClipboardData(DWORD, IDataObject** data) {
  if (data) *data = nullptr;
  return E_NOTIMPL;
}

HRESULT ControlEmbedding::DoVerb(LONG verb, LPMSG, IOleClientSite* activeSite, LONG, HWND,
                                 LPCRECT) {
  IOleClientSite* site = activeSite ? activeSite : site_;
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
      return inPlace_.Activate(site);
    case OLEIVERB_HIDE:
      inPlace_.Hide();
      return S_OK;
    default:
      break;
  }
  if (verb < 0) return E_NOTIMPL;
  const HRESULT hr = inPlace_.Activate(site);
  return FAILED(hr) ? hr : OLEOBJ_S_INVALIDVERB;
}

HRESULT ControlEmbedding::EnumVerbs(IEnumOLEVERB** verbs) {
  if (!verbs) return E_POINTER;
  return OleRegEnumVerbs(CLSID_OstraneControl, verbs);
}

HRESULT ControlEmbedding::Update() {
  return S_OK;
}

HRESULT ControlEmbedding::IsUpToDate() {
  return S_OK;
}

HRESULT ControlEmbedding::GetUserClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_OstraneControl;
  return S_OK;
}

HRESULT ControlEmbedding::GetUserType(DWORD form, LPOLESTR* name) {
  if (!name) return E_POINTER;
  return OleRegGetUserType(CLSID_OstraneControl, form, name);
}

HRESULT ControlEmbedding::SetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_INVALIDARG;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  hostResized_(HimetricToPixels(*size));
  return S_OK;
}

HRESULT ControlEmbedding::GetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_INVALIDARG;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *size = PixelsToHimetric(size_);
  return S_OK;
}

HRESULT ControlEmbedding::Advise(IAdviseSink* sink, DWORD* connection) {
  if (!sink || !connection) return E_INVALIDARG;
  if (!adviseHolder_) {
    const HRESULT hr = CreateOleAdviseHolder(&adviseHolder_);
    if (FAILED(hr)) return hr;
  }
  return adviseHolder_->Advise(sink, connection);
}

HRESULT ControlEmbedding::Unadvise(DWORD connection) {
  return adviseHolder_ ? adviseHolder_->Unadvise(connection) : OLE_E_NOCONNECTION;
}

HRESULT ControlEmbedding::EnumAdvise(IEnumSTATDATA** advises) {
  if (!advises) return E_INVALIDARG;
  *advises = nullptr;
  return adviseHolder_ ? adviseHolder_->EnumAdvise(advises) : S_OK;
}

HRESULT ControlEmbedding::GetMiscStatus(DWORD aspect, DWORD* status) {
  if (!status) return E_POINTER;
  *status = aspect == DVASPECT_CONTENT ? kMiscStatus : 0;
  return S_OK;
}

HRESULT ControlEmbedding::SetColorScheme(LOGPALETTE*) {
  return E_NOTIMPL;
}

}  // namespace ostrane::windows
