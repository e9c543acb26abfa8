#include "windows/himetric.h"

namespace ostrane::windows {

namespace {

constexpr int kHimetricPerInch = 2540;

// The screen's logical pixels per inch, horizontally and vertically (96 where there is no
// screen to ask).
SIZE ScreenPixelsPerInch() {
  SIZE perInch{96, 96};
  if (HDC screen = GetDC(nullptr)) {
    perInch = {GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY)};
    ReleaseDC(nullptr, screen);
  }
  if (perInch.cx <= 0) perInch.cx = 96;
  if (perInch.cy <= 0) perInch.cy = 96;
  return perInch;
}

}  // namespace

SIZEL PixelsToHimetric(SIZE pixels) {
  const SIZE perInch = ScreenPixelsPerInch();
  return {MulDiv(pixels.cx, kHimetricPerInch, perInch.cx),
          MulDiv(pixels.cy, kHimetricPerInch, perInch.cy)};
}

SIZE HimetricToPixels(SIZEL himetric) {
  const SIZE perInch = ScreenPixelsPerInch();
  return {MulDiv(himetric.cx, perInch.cx, kHimetricPerInch),
          MulDiv(himetric.cy, perInch.cy, kHimetricPerInch)};
}

}  // namespace ostrane::windows
