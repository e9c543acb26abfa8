#include "windows/control_view.h"

#include <utility>

#include "windows/himetric.h"

namespace ostrane::windows {

namespace {

bool ShowsPicture(DWORD aspect) {
  return aspect == DVASPECT_CONTENT || aspect == DVASPECT_DOCPRINT || aspect == DVASPECT_THUMBNAIL;
}

}  // namespace

ControlView::ControlView(IUnknown& outer, const ControlPicture& picture, std::function<SIZE()> size)
    : ControlPart(outer), picture_(picture), size_(std::move(size)) {}

ControlView::~ControlView() {
  if (sink_) sink_->Release();
}

void ControlView::ViewChanged() {
  if (!sink_ || !(sinkAspects_ & DVASPECT_CONTENT)) return;
  IAdviseSink* sink = sink_;
  sink->AddRef();  // the sink may call SetAdvise from OnViewChange
  if (sinkFlags_ & ADVF_ONLYONCE) {
    sink_->Release();
    sink_ = nullptr;
  }
  sink->OnViewChange(DVASPECT_CONTENT, -1);
  sink->Release();
}

// --- IViewObject -------------------------------------------------------------------------------

HRESULT ControlView::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds,
                          LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  if (!ShowsPicture(aspect)) return DV_E_DVASPECT;
  if (!dc || !bounds) return E_INVALIDARG;
  const RECT area{bounds->left, bounds->top, bounds->right, bounds->bottom};
  return picture_.Draw(dc, area) ? S_OK : E_FAIL;
}

HRESULT ControlView::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) {
  if (colors) *colors = nullptr;
  return E_NOTIMPL;
}

HRESULT ControlView::Freeze(DWORD, LONG, void*, DWORD* freeze) {
  if (freeze) *freeze = 0;
  return E_NOTIMPL;
}

HRESULT ControlView::Unfreeze(DWORD) {
  return E_NOTIMPL;
}

HRESULT ControlView::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  if (sink) sink->AddRef();
  if (sink_) sink_->Release();
  sink_ = sink;
  sinkAspects_ = aspects;
  sinkFlags_ = flags;
  if (sink_ && (flags & ADVF_PRIMEFIRST)) ViewChanged();
  return S_OK;
}

HRESULT ControlView::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects) *aspects = sinkAspects_;
  if (flags) *flags = sinkFlags_;
  if (sink) {
    *sink = sink_;
    if (sink_) sink_->AddRef();
  }
  return S_OK;
}

// --- IViewObject2 ------------------------------------------------------------------------------

HRESULT ControlView::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
  if (!size) return E_POINTER;
  if (!ShowsPicture(aspect)) return DV_E_DVASPECT;
  *size = PixelsToHimetric(size_());
  return S_OK;
}

}  // namespace ostrane::windows
