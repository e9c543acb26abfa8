// InPlaceActivation: IOleInPlaceObject and IOleInPlaceActiveObject, the control living in a
// window of its container.
//
// IOleObject::DoVerb activates it: the container's IOleInPlaceSite is asked whether it may
// (CanInPlaceActivate), told (OnInPlaceActivate), and gives its window and the control's
// rectangle (GetWindowContext); the control makes a child window of that window at the
// rectangle's top-left corner, of the control's own size, which paints the picture. The
// control is never UI-active: it takes no keyboard input and has no menus or tools
// (OLEMISC_NOUIACTIVATE), so UIDeactivate has nothing to undo.
//
// A rectangle of another size from the container (GetWindowContext, SetObjectRects) is the host
// changing the control's size: it goes to the component, which sets the picture's size back;
// SizeChanged then moves the window and tells the site (OnPosRectChange) of the rectangle the
// control keeps. A container that answers OnPosRectChange with SetObjectRects of that rectangle
// ends the round, since the component leaves the picture's own size alone.
#pragma once

#include <ocidl.h>
#include <oleidl.h>

#include <functional>

#include "windows/control_part.h"
#include "windows/control_picture.h"

namespace ostrane::windows {

class InPlaceActivation final : public ControlPart<IOleInPlaceObject, IOleInPlaceActiveObject> {
 public:
  // hostResized: the host asked for a size in pixels (the component's resize).
  InPlaceActivation(IUnknown& outer, const ControlPicture& picture,
                    std::function<void(SIZE)> hostResized);
  ~InPlaceActivation();

  // Activates in place in the window of site (an IOleClientSite that is also an
  // IOleInPlaceSite), showing the window; an active control is shown again.
  HRESULT Activate(IOleClientSite* site);
  // Hides the window of an active control (OLEIVERB_HIDE).
  void Hide();
  bool active() const { return window_ != nullptr; }
  // The control set its own size (pixels).
  void SizeChanged(SIZE size);

  // IOleWindow (of both interfaces)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enterMode) override;

  // IOleInPlaceObject
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE UIDeactivate() override;
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) override;
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;

  // IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override;
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) override;
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) override;
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* uiWindow,
                                         BOOL frameWindow) override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override;

 private:
  HRESULT CreatePictureWindow(HWND parent);
  void PlaceWindow();

  const ControlPicture& picture_;
  std::function<void(SIZE)> hostResized_;
  IOleInPlaceSite* site_ = nullptr;
  HWND window_ = nullptr;
  RECT position_{};  // in the container's window
  SIZE size_;        // the control's own size
};

// The window class of the picture window is the DLL's: DllMain removes it when the DLL leaves
// the process, since Windows does not remove a DLL's classes itself.
void UnregisterPictureWindowClass();

}  // namespace ostrane::windows
