#include "windows/bstr_text.h"

#include <new>

namespace ostrane::windows {

std::string Utf8FromWide(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int wideLength = static_cast<int>(length);
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, wideLength, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::string Utf8FromBstr(BSTR text) {
  return text ? Utf8FromWide(text, SysStringLen(text)) : std::string();
}

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int utf8Length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), utf8Length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), utf8Length, wide.data(), size);
  return wide;
}

BSTR BstrFromUtf8(const std::string& text) {
  const std::wstring wide = WideFromUtf8(text);
  BSTR result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!result) throw std::bad_alloc();
  return result;
}

}  // namespace ostrane::windows
