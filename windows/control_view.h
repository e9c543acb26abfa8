// ControlView: IViewObject2, the control drawn by its container (into a window, a memory bitmap,
// a printer or a metafile) and the container told when the view changes.
//
// Draw stretches the picture over the bounds the container gives, in the units of its device
// context; at the control's own size (which the control always keeps) that is the picture pixel
// for pixel. The content, print and thumbnail aspects all show the picture. GetExtent gives the
// control's size in HIMETRIC. One advise sink at a time (SetAdvise) hears OnViewChange when the
// control's size is set; Freeze and GetColorSet are not implemented, as the picture is fixed.
#pragma once

#include <oleidl.h>

#include <functional>

#include "windows/control_part.h"
#include "windows/control_picture.h"

namespace ostrane::windows {

class ControlView final : public ControlPart<IViewObject2> {
 public:
  // size: the control's own size in pixels.
  ControlView(IUnknown& outer, const ControlPicture& picture, std::function<SIZE()> size);
  ~ControlView();

  // Tells the advise sink, if any, that the content changed.
  void ViewChanged();

  // IViewObject
  HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                                 HDC targetDevice, HDC dc, LPCRECTL bounds, LPCRECTL windowBounds,
                                 BOOL(STDMETHODCALLTYPE* shouldContinue)(ULONG_PTR),
                                 ULONG_PTR continueArgument) override;
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void* aspectInfo,
                                        DVTARGETDEVICE* device, HDC targetDevice,
                                        LOGPALETTE** colors) override;
  HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void* aspectInfo,
                                   DWORD* freeze) override;
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD freeze) override;
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;

  // IViewObject2
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device,
                                      LPSIZEL size) override;

 private:
  const ControlPicture& picture_;
  std::function<SIZE()> size_;
  IAdviseSink* sink_ = nullptr;
  DWORD sinkAspects_ = 0;
  DWORD sinkFlags_ = 0;
};

}  // namespace ostrane::windows
