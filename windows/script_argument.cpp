#include "windows/script_argument.h"

#include <oleauto.h>

#include "windows/bstr_text.h"

namespace ostrane::windows {

VARIANT* ScriptArgument::ReferencedVariant() const {
  if (V_VT(&argument_) != (VT_BYREF | VT_VARIANT)) return nullptr;
  return V_VARIANTREF(&argument_);
}

HRESULT ScriptArgument::Coerce(VARTYPE type, VARIANT& coerced) const {
  VariantInit(&coerced);
  // VARIANT_NOVALUEPROP: an object is not asked for its default value.
  return VariantChangeType(&coerced, &argument_, VARIANT_NOVALUEPROP, type);
}

HRESULT ScriptArgument::ReadShort(SHORT& value) const {
  VARIANT coerced;
  HRESULT hr = Coerce(VT_I2, coerced);
  if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
  value = V_I2(&coerced);
  return S_OK;
}

HRESULT ScriptArgument::ReadText(std::string& utf8) const {
  VARIANT coerced;
  const HRESULT hr = Coerce(VT_BSTR, coerced);
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  utf8 = Utf8FromBstr(V_BSTR(&coerced));
  VariantClear(&coerced);
  return S_OK;
}

HRESULT ScriptArgument::WriteShort(SHORT value) {
  if (VARIANT* target = ReferencedVariant()) {
    VariantClear(target);
    V_VT(target) = VT_I2;
    V_I2(target) = value;
    return S_OK;
  }
  if (V_VT(&argument_) == (VT_BYREF | VT_I2)) {
    *V_I2REF(&argument_) = value;
    return S_OK;
  }
  return (V_VT(&argument_) & VT_BYREF) ? DISP_E_TYPEMISMATCH : S_OK;
}

HRESULT ScriptArgument::WriteText(const std::string& utf8) {
  const bool toVariant = ReferencedVariant() != nullptr;
  const bool toText = V_VT(&argument_) == (VT_BYREF | VT_BSTR);
  if (!toVariant && !toText) return (V_VT(&argument_) & VT_BYREF) ? DISP_E_TYPEMISMATCH : S_OK;
  BSTR text = BstrFromUtf8(utf8);
  if (toVariant) {
    VARIANT* target = ReferencedVariant();
    VariantClear(target);
    V_VT(target) = VT_BSTR;
    V_BSTR(target) = text;
  } else {
    SysFreeString(*V_BSTRREF(&argument_));
    *V_BSTRREF(&argument_) = text;
  }
  return S_OK;
}

}  // namespace ostrane::windows
