#include "windows/com_error.h"

#include <oleauto.h>

#include <exception>
#include <new>

#include "platform/control_host.h"
#include "windows/bstr_text.h"
#include "windows/ostrane_idl.h"

namespace ostrane::windows {

HRESULT ReportFailure(HRESULT hr, const std::string& description) noexcept {
  try {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return hr;
    const std::wstring text = WideFromUtf8(description);
    create->SetGUID(IID_IOstraneControl);
    create->SetSource(const_cast<LPOLESTR>(L"Ostrane.OstraneControl"));
    create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  } catch (...) {
    // The HRESULT alone still reports the failure.
  }
  return hr;
}

HRESULT ExceptionFromErrorInfo(HRESULT hr, EXCEPINFO* exception) noexcept {
  if (!exception) return hr;
  *exception = EXCEPINFO{};
  exception->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetSource(&exception->bstrSource);
    info->GetDescription(&exception->bstrDescription);
    info->Release();
  }
  return DISP_E_EXCEPTION;
}

HRESULT HResultFromCurrentException() noexcept {
  try {
    throw;
  } catch (const ControlBusy& busy) {
    return ReportFailure(E_UNEXPECTED, busy.what());
  } catch (const ControlFailure& failure) {
    return ReportFailure(E_FAIL, failure.what());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& fault) {
    return ReportFailure(E_UNEXPECTED, fault.what());
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace ostrane::windows
