#include "windows/in_place_activation.h"

#include <utility>

#include "windows/com_module.h"

namespace ostrane::windows {

namespace {

constexpr wchar_t kWindowClass[] = L"OstraneControlPicture";

LRESULT CALLBACK PictureWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_ERASEBKGND:
      return 1;  // the picture covers the whole window
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      const HDC dc = BeginPaint(window, &paint);
      const auto* picture =
          reinterpret_cast<const ControlPicture*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      RECT client{};
      GetClientRect(window, &client);
      if (picture && dc) picture->Draw(dc, client);
      EndPaint(window, &paint);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterPictureWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = PictureWindowProcedure;
  windowClass.hInstance = ModuleHandle();
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

SIZE SizeOf(const RECT& rect) {
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

void UnregisterPictureWindowClass() {
  UnregisterClassW(kWindowClass, ModuleHandle());
}

InPlaceActivation::InPlaceActivation(IUnknown& outer, const ControlPicture& picture,
                                     std::function<void(SIZE)> hostResized)
    : ControlPart(outer),
      picture_(picture),
      hostResized_(std::move(hostResized)),
      size_(picture.PixelSize()) {}

InPlaceActivation::~InPlaceActivation() {
  // The last reference is gone: the site is not called back into a dying object.
  if (window_) DestroyWindow(window_);
  if (site_) site_->Release();
}

HRESULT InPlaceActivation::Activate(IOleClientSite* clientSite) {
  if (window_) {
    ShowWindow(window_, SW_SHOWNA);
    return S_OK;
  }
  if (!clientSite) return E_UNEXPECTED;
  IOleInPlaceSite* site = nullptr;
  HRESULT hr = clientSite->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site));
  if (FAILED(hr)) return hr;
  if (site->CanInPlaceActivate() != S_OK) {
    site->Release();
    return OLEOBJ_S_CANNOT_DOVERB_NOW;
  }
  HWND parent = nullptr;
  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = nullptr;
  RECT position{};
  RECT clip{};
  OLEINPLACEFRAMEINFO frameInfo{};
  frameInfo.cb = sizeof(frameInfo);
  hr = site->OnInPlaceActivate();
  if (SUCCEEDED(hr)) hr = site->GetWindow(&parent);
  if (SUCCEEDED(hr)) hr = site->GetWindowContext(&frame, &document, &position, &clip, &frameInfo);
  // The control never becomes UI-active: the frame and document windows are not needed.
  if (frame) frame->Release();
  if (document) document->Release();
  site_ = site;
  position_ = position;
  if (SUCCEEDED(hr)) hr = CreatePictureWindow(parent);
  if (FAILED(hr)) {
    site_ = nullptr;
    site->OnInPlaceDeactivate();
    site->Release();
    return hr;
  }
  hostResized_(SizeOf(position));
  ShowWindow(window_, SW_SHOWNA);
  return S_OK;
}

HRESULT InPlaceActivation::CreatePictureWindow(HWND parent) {
  if (!parent) return E_UNEXPECTED;
  if (!RegisterPictureWindowClass()) return HRESULT_FROM_WIN32(GetLastError());
  // The picture is read-only for the window: it only paints it.
  window_ = CreateWindowExW(0, kWindowClass, nullptr, WS_CHILD | WS_CLIPSIBLINGS, position_.left,
                            position_.top, size_.cx, size_.cy, parent, nullptr, ModuleHandle(),
                            const_cast<ControlPicture*>(&picture_));
  return window_ ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

void InPlaceActivation::Hide() {
  if (window_) ShowWindow(window_, SW_HIDE);
}

void InPlaceActivation::PlaceWindow() {
  if (window_) MoveWindow(window_, position_.left, position_.top, size_.cx, size_.cy, TRUE);
}

void InPlaceActivation::SizeChanged(SIZE size) {
  size_ = size;
  if (!window_) return;
  position_.right = position_.left + size.cx;
  position_.bottom = position_.top + size.cy;
  PlaceWindow();
  const RECT kept = position_;
  site_->OnPosRectChange(&kept);  // a site that cannot move us still has our size from GetExtent
}

// --- IOleWindow --------------------------------------------------------------------------------

HRESULT InPlaceActivation::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = window_;
  return window_ ? S_OK : E_FAIL;
}

HRESULT InPlaceActivation::ContextSensitiveHelp(BOOL) {
  return E_NOTIMPL;
}

// --- IOleInPlaceObject -------------------------------------------------------------------------

HRESULT InPlaceActivation::InPlaceDeactivate() {
  if (!window_) return S_OK;
  DestroyWindow(window_);
  window_ = nullptr;
  IOleInPlaceSite* site = std::exchange(site_, nullptr);
  site->OnInPlaceDeactivate();
  site->Release();
  return S_OK;
}

HRESULT InPlaceActivation::UIDeactivate() {
  return S_OK;  // never UI-active
}

HRESULT InPlaceActivation::SetObjectRects(LPCRECT position, LPCRECT) {
  if (!position) return E_POINTER;
  if (!window_) return OLE_E_NOT_INPLACEACTIVE;
  position_ = *position;
  const SIZE asked = SizeOf(position_);
  position_.right = position_.left + size_.cx;
  position_.bottom = position_.top + size_.cy;
  PlaceWindow();
  hostResized_(asked);
  return S_OK;
}

HRESULT InPlaceActivation::ReactivateAndUndo() {
  return INPLACE_E_NOTUNDOABLE;
}

// --- IOleInPlaceActiveObject -------------------------------------------------------------------

HRESULT InPlaceActivation::TranslateAccelerator(LPMSG) {
  return S_FALSE;  // no accelerators of its own
}

HRESULT InPlaceActivation::OnFrameWindowActivate(BOOL) {
  return S_OK;
}

HRESULT InPlaceActivation::OnDocWindowActivate(BOOL) {
  return S_OK;
}

HRESULT InPlaceActivation::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) {
  return S_OK;  // no tools to place
}

HRESULT InPlaceActivation::EnableModeless(BOOL) {
  return S_OK;
}

}  // namespace ostrane::windows
