// A form container of our own for the control's tests: a hidden top-level window, and a site
// (IOleClientSite, IOleInPlaceSite) that offers the control a rectangle of that window and
// records what the control tells it. Like a real container, it answers OnPosRectChange by
// setting the control's rectangles to the one the control asked for.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <oleidl.h>

#include <vector>

namespace ostrane::windows::test {

// A hidden top-level window, destroyed with the object.
class HiddenWindow {
 public:
  HiddenWindow();
  ~HiddenWindow();
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_;
};

class TestSite final : public IOleClientSite, public IOleInPlaceSite {
 public:
  // offered: the rectangle GetWindowContext gives, in window's client coordinates.
  TestSite(HWND window, RECT offered) : window_(window), offered_(offered) {}

  // The control, for the SetObjectRects that answers OnPosRectChange (not held).
  IOleInPlaceObject* control = nullptr;

  std::vector<RECT> posRectChanges;
  int activations = 0;
  int deactivations = 0;
  int saves = 0;

  // IUnknown (lives on the test's stack)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override;
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override;
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override;
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame,
                                             IOleInPlaceUIWindow** document, LPRECT position,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) override;

 private:
  HWND window_;
  RECT offered_;
};

// The rectangle of a child window in its parent's client coordinates.
RECT ChildRect(HWND child);

// 0.01 mm units of n screen pixels (2540 to the inch), as containers convert.
SIZEL HimetricOfPixels(LONG width, LONG height);

}  // namespace ostrane::windows::test
