// The control in the ATL host window: AtlAxCreateControlEx of atl.dll (part of Windows, and of
// Wine) creates it by ProgID in a window of ours, sets its extent from the window's size and
// activates it in place. The MinGW toolchain ships no ATL headers, so the two functions are
// taken from the DLL by name, with the signatures of Microsoft's ATL reference
// (AtlAxWinInit, AtlAxCreateControlEx).
#include <gtest/gtest.h>

#include "com_test_support.h"
#include "test_container.h"

namespace ostrane::windows::test {
namespace {

using AxWinInit = BOOL WINAPI();
using AxCreateControlEx = HRESULT WINAPI(LPCOLESTR name, HWND window, IStream* stream,
                                         IUnknown** container, IUnknown** control, REFIID sinkIid,
                                         IUnknown* sink);

TEST(AtlHostWindow, PlacesTheControlAtThePicturesSizeAndKeepsItThroughResizes) {
  LoadedLibrary atl(L"atl.dll");
  auto* init = atl.Export<AxWinInit>("AtlAxWinInit");
  auto* create = atl.Export<AxCreateControlEx>("AtlAxCreateControlEx");
  ASSERT_NE(init, nullptr);
  ASSERT_NE(create, nullptr);
  ASSERT_TRUE(init());

  HiddenWindow host;
  ASSERT_NE(host.get(), nullptr);
  ComPtr<IUnknown> container;
  ComPtr<IUnknown> unknown;
  ASSERT_HRESULT_SUCCEEDED(create(L"Ostrane.OstraneControl", host.get(), nullptr, container.out(),
                                  unknown.out(), IID_NULL, nullptr));
  ASSERT_NE(unknown.get(), nullptr);

  ComPtr<IOleInPlaceObject> inPlace;
  ASSERT_HRESULT_SUCCEEDED(unknown->QueryInterface(IID_IOleInPlaceObject, inPlace.outVoid()));
  HWND control = nullptr;
  ASSERT_HRESULT_SUCCEEDED(inPlace->GetWindow(&control));
  EXPECT_EQ(GetParent(control), host.get());
  RECT placed = ChildRect(control);
  EXPECT_EQ(placed.right - placed.left, 65);
  EXPECT_EQ(placed.bottom - placed.top, 33);

  ComPtr<IOleObject> object;
  ASSERT_HRESULT_SUCCEEDED(unknown->QueryInterface(IID_IOleObject, object.outVoid()));
  const SIZEL picture = HimetricOfPixels(65, 33);
  for (const SIZE hostSize : {SIZE{500, 300}, SIZE{20, 10}}) {
    SCOPED_TRACE(hostSize.cx);
    // The host window's resize reaches the control as SetExtent and SetObjectRects.
    ASSERT_TRUE(SetWindowPos(host.get(), nullptr, 0, 0, hostSize.cx, hostSize.cy,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    SIZEL extent{};
    ASSERT_HRESULT_SUCCEEDED(object->GetExtent(DVASPECT_CONTENT, &extent));
    EXPECT_EQ(extent.cx, picture.cx);
    EXPECT_EQ(extent.cy, picture.cy);
    placed = ChildRect(control);
    EXPECT_EQ(placed.right - placed.left, 65);
    EXPECT_EQ(placed.bottom - placed.top, 33);
  }

  // The control scripts as ever inside the host.
  ComPtr<IOstraneControl> scripted;
  ASSERT_HRESULT_SUCCEEDED(unknown->QueryInterface(IID_IOstraneControl, scripted.outVoid()));
  LONG retries = 0;
  ASSERT_HRESULT_SUCCEEDED(scripted->get_retries(&retries));
  EXPECT_EQ(retries, 3);

  object->Close(OLECLOSE_NOSAVE);
  object->SetClientSite(nullptr);
}

}  // namespace
}  // namespace ostrane::windows::test
