// ScriptArgument: an [in, out] argument of an IDispatch::Invoke call as script hosts pass it.
//
// The type library says `short*` or `BSTR*`, and a typed caller passes VT_BYREF|VT_I2 or
// VT_BYREF|VT_BSTR, which DispInvoke takes. VBScript and JScript pass their variables as
// VT_BYREF|VT_VARIANT, and literals or expressions by value; DispInvoke refuses both. This reads
// the value through any of these forms, coerced to the parameter's type, and writes the result
// back where the caller can see it: into the referenced storage, replacing the referenced
// variant's value (its old content freed), or nowhere for a value passed by value.
#pragma once

#include <oaidl.h>

#include <string>

namespace ostrane::windows {

class ScriptArgument {
 public:
  explicit ScriptArgument(VARIANTARG& argument) : argument_(argument) {}

  // The value coerced to a 16-bit integer or a text; DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW
  // when it cannot be.
  HRESULT ReadShort(SHORT& value) const;
  HRESULT ReadText(std::string& utf8) const;

  // The result back into the caller's storage; DISP_E_TYPEMISMATCH for a reference of another
  // type.
  HRESULT WriteShort(SHORT value);
  HRESULT WriteText(const std::string& utf8);

 private:
  HRESULT Coerce(VARTYPE type, VARIANT& coerced) const;
  VARIANT* ReferencedVariant() const;

  VARIANTARG& argument_;
};

}  // namespace ostrane::windows
