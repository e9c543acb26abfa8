// Failures across the COM boundary. No exception leaves a COM method: each catches everything
// and returns the HRESULT these give, after setting the thread's error info so that a script
// host shows the text (the control's ControlFailure text, such as a refused Neuron ID).
//
//   ControlFailure          E_FAIL with its text (a refused property write, a failed restore
//                           or save, a driver listing the registry cannot give)
//   std::bad_alloc          E_OUTOFMEMORY
//   any other exception     E_UNEXPECTED with its text, if it has one
// (availableDriverName of the lowest rank turns its failure into DISP_E_OVERFLOW.)
#pragma once

#include <windows.h>

#include <string>

namespace ostrane::windows {

// Call only from inside a catch block.
HRESULT HResultFromCurrentException() noexcept;

// Sets the error info (source "Ostrane.OstraneControl") and returns hr.
HRESULT ReportFailure(HRESULT hr, const std::string& description) noexcept;

}  // namespace ostrane::windows
