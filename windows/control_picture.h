// ControlPicture: the control's only visible face, the 65 x 33 bitmap of resource 101, drawn by
// the view (IViewObject::Draw) and by the in-place window's WM_PAINT.
//
// It draws from the resource's device-independent bits with StretchDIBits, so that it works on
// every kind of device context a host hands over: a window, a memory bitmap, a printer or a
// metafile, where a compatible memory DC cannot be made.
#pragma once

#include <windows.h>

namespace ostrane::windows {

class ControlPicture {
 public:
  // The picture of the DLL's resources; a picture that cannot be found draws nothing.
  ControlPicture();

  // The picture's own size in pixels.
  SIZE PixelSize() const;

  // Draws the picture over bounds (logical units of dc), stretched to them. False when the
  // picture is missing or GDI refused.
  bool Draw(HDC dc, const RECT& bounds) const;

 private:
  const BITMAPINFO* info_ = nullptr;
  const void* bits_ = nullptr;
};

}  // namespace ostrane::windows
