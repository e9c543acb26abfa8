// Text across the COM boundary: the interface's strings are BSTRs (UTF-16), the component's are
// UTF-8. These two conversions are the only place where one becomes the other.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <string>

namespace ostrane::windows {

// A null BSTR is the empty text. Unpaired surrogates become U+FFFD.
std::string Utf8FromBstr(BSTR text);
std::string Utf8FromWide(const wchar_t* text, std::size_t length);
// Throws std::bad_alloc when the BSTR cannot be allocated. Invalid UTF-8 becomes U+FFFD.
BSTR BstrFromUtf8(const std::string& text);
std::wstring WideFromUtf8(const std::string& text);

// Owns a BSTR; frees it at the end of its scope unless released.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(BSTR owned) : text_(owned) {}
  explicit Bstr(const std::string& utf8) : text_(BstrFromUtf8(utf8)) {}
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return text_; }
  BSTR* out() {
    SysFreeString(text_);
    text_ = nullptr;
    return &text_;
  }
  BSTR release() {
    BSTR text = text_;
    text_ = nullptr;
    return text;
  }

 private:
  BSTR text_ = nullptr;
};

}  // namespace ostrane::windows
