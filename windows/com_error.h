// Failures across the COM boundary. No exception leaves a COM method: each catches everything
// and returns the HRESULT these give, after setting the thread's error info so that a script
// host shows the text (the control's ControlFailure text, such as a refused Neuron ID).
//
//   ControlBusy             E_UNEXPECTED with its text (a call from a DownloadEvent handler
//                           that would change the running download)
//   ControlFailure          E_FAIL with its text (a refused property write, a failed restore
//                           or save, a driver listing the registry cannot give)
//   std::bad_alloc          E_OUTOFMEMORY
//   any other exception     E_UNEXPECTED with its text, if it has one
// (availableDriverName of the lowest rank turns its failure into DISP_E_OVERFLOW.)
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <string>

namespace ostrane::windows {

// Call only from inside a catch block.
HRESULT HResultFromCurrentException() noexcept;

// Sets the error info (source "Ostrane.OstraneControl") and returns hr.
HRESULT ReportFailure(HRESULT hr, const std::string& description) noexcept;

// For an IDispatch::Invoke that calls a member itself: the failure hr of that member, with the
// thread's error info, into *exception; DISP_E_EXCEPTION, or hr itself without exception.
HRESULT ExceptionFromErrorInfo(HRESULT hr, EXCEPINFO* exception) noexcept;

}  // namespace ostrane::windows
