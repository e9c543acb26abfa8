// The control's view: IViewObject::Draw into a memory device context gives the pixels of the
// picture in the DLL's resources (resource 101, BITMAP, 65 x 33, 24-bit), byte for byte where the
// bounds are the picture's size; IViewObject2::GetExtent gives that size in HIMETRIC; an advise
// sink hears of a change of size.
//
// Sources: IViewObject::Draw, IViewObject2::GetExtent and IViewObject::SetAdvise in Microsoft's
// OLE documentation ("oleidl.h"); the DIB layout (bottom-up rows of 3 bytes a pixel, each row
// padded to 4 bytes) from the BITMAPINFOHEADER page; DV_E_DVASPECT for an aspect the object does
// not draw.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "com_test_support.h"
#include "test_container.h"

namespace ostrane::windows::test {
namespace {

constexpr LONG kWidth = 65;
constexpr LONG kHeight = 33;
constexpr LONG kStride = (kWidth * 3 + 3) & ~3;  // 196

// The pixel rows of the picture resource, bottom-up, kStride bytes each.
std::vector<BYTE> PictureRows() {
  const HMODULE module = LoadLibraryExW(TestPaths().dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  std::vector<BYTE> rows;
  if (!module) return rows;
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(2));
  const auto* header =
      resource ? static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, resource)))
               : nullptr;
  if (header && header->biBitCount == 24 && header->biWidth == kWidth &&
      header->biHeight == kHeight) {
    const auto* bits = reinterpret_cast<const BYTE*>(header) + header->biSize;
    rows.assign(bits, bits + kStride * kHeight);
  }
  FreeLibrary(module);
  return rows;
}

// A 24-bit bottom-up bitmap of the picture's size selected into a memory DC, filled with one
// colour the picture does not need to have.
class MemoryCanvas {
 public:
  MemoryCanvas() : dc_(CreateCompatibleDC(nullptr)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (bitmap_) {
      previous_ = SelectObject(dc_, bitmap_);
      std::memset(bits_, 0xA5, kStride * kHeight);
    }
  }
  ~MemoryCanvas() {
    if (previous_) SelectObject(dc_, previous_);
    if (bitmap_) DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  MemoryCanvas(const MemoryCanvas&) = delete;
  MemoryCanvas& operator=(const MemoryCanvas&) = delete;
  bool ready() const { return bitmap_ != nullptr; }
  HDC dc() const { return dc_; }
  std::vector<BYTE> Rows() const {
    GdiFlush();
    const auto* bits = static_cast<const BYTE*>(bits_);
    return {bits, bits + kStride * kHeight};
  }

 private:
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  void* bits_ = nullptr;
};

// The first pixel (x, y from the top) where two sets of rows differ, or "none".
std::string FirstDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  for (LONG row = 0; row < kHeight; ++row) {
    const size_t start = static_cast<size_t>(row) * kStride;
    if (std::memcmp(&a[start], &b[start], kWidth * 3) != 0) {
      for (LONG x = 0; x < kWidth; ++x) {
        if (std::memcmp(&a[start + x * 3], &b[start + x * 3], 3) != 0) {
          return "pixel " + std::to_string(x) + "," + std::to_string(kHeight - 1 - row);
        }
      }
    }
  }
  return "none";
}

class ControlViewTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_OstraneControl, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IViewObject2, view.outVoid()));
  }
  ComPtr<IViewObject2> view;
};

TEST_F(ControlViewTest, DrawIntoAMemoryDcGivesThePicturesPixels) {
  const std::vector<BYTE> picture = PictureRows();
  ASSERT_EQ(picture.size(), static_cast<size_t>(kStride * kHeight));
  MemoryCanvas canvas;
  ASSERT_TRUE(canvas.ready());
  ASSERT_NE(FirstDifference(canvas.Rows(), picture), "none");  // the canvas starts otherwise

  const RECTL bounds{0, 0, kWidth, kHeight};
  ASSERT_HRESULT_SUCCEEDED(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc(),
                                      &bounds, nullptr, nullptr, 0));
  EXPECT_EQ(FirstDifference(canvas.Rows(), picture), "none");
}

TEST_F(ControlViewTest, AspectsItDoesNotDrawAndMissingBoundsAreRefused) {
  MemoryCanvas canvas;
  ASSERT_TRUE(canvas.ready());
  const RECTL bounds{0, 0, kWidth, kHeight};
  EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, canvas.dc(), &bounds, nullptr,
                       nullptr, 0),
            DV_E_DVASPECT);
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc(), nullptr,
                       nullptr, nullptr, 0),
            E_INVALIDARG);
  // Nothing was drawn by the refused calls.
  const std::vector<BYTE> untouched(kStride * kHeight, 0xA5);
  EXPECT_EQ(canvas.Rows(), untouched);
}

TEST_F(ControlViewTest, TheExtentIsThePicturesSizeInHimetric) {
  SIZEL extent{};
  ASSERT_HRESULT_SUCCEEDED(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent));
  const SIZEL picture = HimetricOfPixels(kWidth, kHeight);
  EXPECT_EQ(extent.cx, picture.cx);
  EXPECT_EQ(extent.cy, picture.cy);
  // At the usual 96 pixels to the inch: 65 px = 1719.8, 33 px = 873.1 hundredths of a mm.
  const HDC screen = GetDC(nullptr);
  const bool usual =
      GetDeviceCaps(screen, LOGPIXELSX) == 96 && GetDeviceCaps(screen, LOGPIXELSY) == 96;
  ReleaseDC(nullptr, screen);
  if (usual) {
    EXPECT_EQ(extent.cx, 1720);
    EXPECT_EQ(extent.cy, 873);
  }
}

// Counts OnViewChange.
class ViewSink final : public IAdviseSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IAdviseSink)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  void STDMETHODCALLTYPE OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  void STDMETHODCALLTYPE OnViewChange(DWORD aspect, LONG) override {
    if (aspect == DVASPECT_CONTENT) ++changes;
  }
  void STDMETHODCALLTYPE OnRename(IMoniker*) override {}
  void STDMETHODCALLTYPE OnSave() override {}
  void STDMETHODCALLTYPE OnClose() override {}
  int changes = 0;
};

TEST_F(ControlViewTest, TheAdviseSinkHearsOfTheSizeSetBack) {
  ViewSink sink;
  ASSERT_HRESULT_SUCCEEDED(view->SetAdvise(DVASPECT_CONTENT, 0, &sink));
  DWORD aspects = 0;
  ComPtr<IAdviseSink> given;
  ASSERT_HRESULT_SUCCEEDED(view->GetAdvise(&aspects, nullptr, given.out()));
  EXPECT_EQ(aspects, static_cast<DWORD>(DVASPECT_CONTENT));
  EXPECT_EQ(given.get(), static_cast<IAdviseSink*>(&sink));

  ComPtr<IOleObject> object;
  ASSERT_HRESULT_SUCCEEDED(view->QueryInterface(IID_IOleObject, object.outVoid()));
  SIZEL asked{10000, 10000};
  ASSERT_HRESULT_SUCCEEDED(object->SetExtent(DVASPECT_CONTENT, &asked));
  EXPECT_EQ(sink.changes, 1);
  SIZEL own = HimetricOfPixels(kWidth, kHeight);
  ASSERT_HRESULT_SUCCEEDED(object->SetExtent(DVASPECT_CONTENT, &own));
  EXPECT_EQ(sink.changes, 1);  // no change of size, no change of view

  ASSERT_HRESULT_SUCCEEDED(view->SetAdvise(DVASPECT_CONTENT, 0, nullptr));
  ASSERT_HRESULT_SUCCEEDED(object->SetExtent(DVASPECT_CONTENT, &asked));
  EXPECT_EQ(sink.changes, 1);
}

}  // namespace
}  // namespace ostrane::windows::test
