#include "test_container.h"

namespace ostrane::windows::test {

namespace {

constexpr wchar_t kContainerClass[] = L"OstraneTestContainer";

const wchar_t* ContainerClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kContainerClass;
  RegisterClassExW(&windowClass);  // already registered by an earlier test: as good
  return kContainerClass;
}

}  // namespace

HiddenWindow::HiddenWindow()
    : window_(CreateWindowExW(0, ContainerClass(), L"container",
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 400, 300, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr)) {}

HiddenWindow::~HiddenWindow() {
  if (window_) DestroyWindow(window_);
}

HRESULT TestSite::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
    *object = static_cast<IOleClientSite*>(this);
  } else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceSite)) {
    *object = static_cast<IOleInPlaceSite*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT TestSite::SaveObject() {
  ++saves;
  return S_OK;
}

HRESULT TestSite::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}

HRESULT TestSite::GetContainer(IOleContainer** container) {
  if (container) *container = nullptr;
  return E_NOINTERFACE;
}

HRESULT TestSite::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = window_;
  return S_OK;
}

HRESULT TestSite::OnInPlaceActivate() {
  ++activations;
  return S_OK;
}

HRESULT TestSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                   LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (!frame || !document || !position || !clip || !info) return E_POINTER;
  // No frame or document window: the control is never UI-active and needs none.
  *frame = nullptr;
  *document = nullptr;
  *position = offered_;
  *clip = offered_;
  info->fMDIApp = FALSE;
  info->hwndFrame = window_;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

HRESULT TestSite::OnInPlaceDeactivate() {
  ++deactivations;
  return S_OK;
}

HRESULT TestSite::OnPosRectChange(LPCRECT position) {
  if (!position) return E_POINTER;
  posRectChanges.push_back(*position);
  return control ? control->SetObjectRects(position, position) : S_OK;
}

RECT ChildRect(HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

SIZEL HimetricOfPixels(LONG width, LONG height) {
  const HDC screen = GetDC(nullptr);
  const int perInchX = GetDeviceCaps(screen, LOGPIXELSX);
  const int perInchY = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return {MulDiv(width, 2540, perInchX), MulDiv(height, 2540, perInchY)};
}

}  // namespace ostrane::windows::test
