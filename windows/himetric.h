// Sizes between pixels (the control's own unit) and HIMETRIC (0.01 mm, the unit of
// IOleObject::SetExtent, GetExtent and IViewObject2::GetExtent), through the screen's logical
// pixels per inch: 2540 HIMETRIC to the inch, rounded to the nearest unit.
#pragma once

#include <windows.h>

namespace ostrane::windows {

SIZEL PixelsToHimetric(SIZE pixels);
SIZE HimetricToPixels(SIZEL himetric);

}  // namespace ostrane::windows
