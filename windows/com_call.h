// The shapes of a COM member's body: run the component's call, turn any exception into the
// HRESULT and error info of com_error.h, check the out-pointer first. Every member of the
// control's interfaces is one of these, so no exception leaves a COM method.
#pragma once

#include <oleauto.h>
#include <olectl.h>

#include <string>

#include "platform/control_host.h"
#include "windows/bstr_text.h"
#include "windows/com_error.h"
#include "windows/ostrane_idl.h"

namespace ostrane::windows {

template <typename Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return HResultFromCurrentException();
  }
}

template <typename Read>
HRESULT ReadNumber(LONG* value, Read&& read) noexcept {
  if (!value) return E_POINTER;
  return Guarded([&] {
    *value = read();
    return S_OK;
  });
}

template <typename Read>
HRESULT ReadText(BSTR* value, Read&& read) noexcept {
  if (!value) return E_POINTER;
  *value = nullptr;
  return Guarded([&] {
    *value = BstrFromUtf8(read());
    return S_OK;
  });
}

template <typename Read>
HRESULT ReadFlag(VARIANT_BOOL* value, Read&& read) noexcept {
  if (!value) return E_POINTER;
  return Guarded([&] {
    *value = read() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

template <typename Write>
HRESULT WriteValue(Write&& write) noexcept {
  return Guarded([&] {
    write();
    return S_OK;
  });
}

// A property write: a value the component refuses is CTL_E_INVALIDPROPERTYVALUE ("Invalid
// property value"), as controls report it, with the component's reason as the error's text.
template <typename Write>
HRESULT WriteProperty(Write&& write) noexcept {
  try {
    write();
    return S_OK;
  } catch (const ControlBusy&) {
    return HResultFromCurrentException();
  } catch (const ControlFailure& failure) {
    return ReportFailure(CTL_E_INVALIDPROPERTYVALUE, failure.what());
  } catch (...) {
    return HResultFromCurrentException();
  }
}

template <typename Call>
HRESULT CallMethod(::OstraneResult* result, Call&& call) noexcept {
  if (!result) return E_POINTER;
  return Guarded([&] {
    *result = static_cast<::OstraneResult>(call());
    return S_OK;
  });
}

}  // namespace ostrane::windows
