#include "windows/property_bag_store.h"

#include <oleauto.h>

#include <type_traits>

#include "windows/bstr_text.h"

namespace ostrane::windows {

namespace {

// Clears the VARIANT it owns at the end of its scope.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

[[noreturn]] void Fail(const char* request, const std::string& key, HRESULT hr) {
  char code[16];
  wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
  throw ControlFailure(std::string("the property bag failed to ") + request + " \"" + key + "\" (" +
                       code + ")");
}

bool IsOtherInteger(VARTYPE type) {
  switch (type) {
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
      return true;
    default:
      return false;
  }
}

PropertyValue FromVariant(VARIANT& value, const std::string& key) {
  switch (V_VT(&value)) {
    case VT_BSTR:
      return Utf8FromBstr(V_BSTR(&value));
    case VT_I4:
      return std::int32_t{V_I4(&value)};
    case VT_I2:
      return std::int16_t{V_I2(&value)};
    case VT_BOOL:
      return V_BOOL(&value) != VARIANT_FALSE;
    default:
      break;
  }
  const VARTYPE target = IsOtherInteger(V_VT(&value)) ? VT_I4 : VT_BSTR;
  const HRESULT hr = VariantChangeType(&value, &value, 0, target);
  if (FAILED(hr)) Fail("convert", key, hr);
  return FromVariant(value, key);
}

}  // namespace

PropertyValue PropertyBagStore::ReadProperty(const std::string& key,
                                             const PropertyValue& defaultValue) {
  lastKey_ = key;
  const std::wstring name = WideFromUtf8(key);
  Variant value;
  const HRESULT hr = bag_.Read(name.c_str(), &value.v, errorLog_);
  if (hr == E_INVALIDARG || (SUCCEEDED(hr) && V_VT(&value.v) == VT_EMPTY)) return defaultValue;
  if (FAILED(hr)) Fail("read", key, hr);
  return FromVariant(value.v, key);
}

void PropertyBagStore::WriteProperty(const std::string& key, const PropertyValue& value,
                                     const PropertyValue&) {
  Variant stored;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          V_VT(&stored.v) = VT_BSTR;
          V_BSTR(&stored.v) = BstrFromUtf8(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          V_VT(&stored.v) = VT_BOOL;
          V_BOOL(&stored.v) = v ? VARIANT_TRUE : VARIANT_FALSE;
        } else {
          V_VT(&stored.v) = VT_I4;
          V_I4(&stored.v) = v;
        }
      },
      value);
  const std::wstring name = WideFromUtf8(key);
  const HRESULT hr = bag_.Write(name.c_str(), &stored.v);
  if (FAILED(hr)) Fail("write", key, hr);
}

void PropertyBagStore::ReportLoadFailure(const std::string& text) noexcept {
  if (!errorLog_ || lastKey_.empty()) return;
  try {
    const std::wstring name = WideFromUtf8(lastKey_);
    EXCEPINFO error{};
    error.scode = E_FAIL;
    error.bstrSource = SysAllocString(L"Ostrane.OstraneControl");
    error.bstrDescription = BstrFromUtf8(text);
    errorLog_->AddError(name.c_str(), &error);
    SysFreeString(error.bstrSource);
    SysFreeString(error.bstrDescription);
  } catch (...) {
    // The failure itself still reaches the host as Load's result.
  }
}

}  // namespace ostrane::windows
