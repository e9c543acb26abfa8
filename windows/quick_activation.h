// QuickActivation: IQuickActivate, the one call with which a form container hands a new control
// its client site, its view advise sink, its event sink and its property-change sink, and learns
// the control's status, instead of a round of separate calls.
//
// The sinks are advised as the separate calls would (IOleObject::SetClientSite,
// IViewObject::SetAdvise for the content aspect, Advise on the two connection points), and the
// cookies go back in QACONTROL. SetContentExtent and GetContentExtent are IOleObject's SetExtent
// and GetExtent of the content aspect, with the same snap-back to the picture's size.
#pragma once

#include <ocidl.h>

#include "windows/control_embedding.h"
#include "windows/control_part.h"
#include "windows/control_view.h"

namespace ostrane::windows {

class QuickActivation final : public ControlPart<IQuickActivate> {
 public:
  QuickActivation(IUnknown& outer, ControlEmbedding& embedding, ControlView& view,
                  IConnectionPoint& events, IConnectionPoint& propertyNotify)
      : ControlPart(outer),
        embedding_(embedding),
        view_(view),
        events_(events),
        propertyNotify_(propertyNotify) {}

  // IQuickActivate
  HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* container, QACONTROL* control) override;
  HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL size) override;
  HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL size) override;

 private:
  ControlEmbedding& embedding_;
  ControlView& view_;
  IConnectionPoint& events_;
  IConnectionPoint& propertyNotify_;
};

}  // namespace ostrane::windows
