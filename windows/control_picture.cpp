#include "windows/control_picture.h"

#include "control/ostrane_control.h"
#include "windows/com_module.h"
#include "windows/resource_ids.h"

namespace ostrane::windows {

ControlPicture::ControlPicture() {
  const HMODULE module = ModuleHandle();
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(OSTRANE_IDB_PICTURE), RT_BITMAP);
  if (!resource) return;
  const HGLOBAL loaded = LoadResource(module, resource);
  const auto* info = static_cast<const BITMAPINFO*>(LockResource(loaded));
  if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return;
  // A 24-bit picture has no colour table: its pixels follow the header.
  info_ = info;
  bits_ = reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize +
          info->bmiHeader.biClrUsed * sizeof(RGBQUAD);
}

SIZE ControlPicture::PixelSize() const {
  return {ostrane::OstraneControl::kPictureWidth, ostrane::OstraneControl::kPictureHeight};
}

bool ControlPicture::Draw(HDC dc, const RECT& bounds) const {
  if (!info_ || !dc) return false;
  const int previousMode = SetStretchBltMode(dc, COLORONCOLOR);
  const int lines = StretchDIBits(dc, bounds.left, bounds.top, bounds.right - bounds.left,
                                  bounds.bottom - bounds.top, 0, 0, info_->bmiHeader.biWidth,
                                  info_->bmiHeader.biHeight, bits_, info_, DIB_RGB_COLORS, SRCCOPY);
  if (previousMode) SetStretchBltMode(dc, previousMode);
  return lines > 0;  // 0 or GDI_ERROR (negative as an int) when nothing was drawn
}

}  // namespace ostrane::windows
