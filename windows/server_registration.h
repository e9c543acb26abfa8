// Self-registration of ostrane.dll (regsvr32): the coclass, its two ProgIDs and its type
// library.
//
// Keys written under HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                       description
//     InprocServer32                    the DLL's path; ThreadingModel = Apartment
//     ProgID                            Ostrane.OstraneControl.1
//     VersionIndependentProgID          Ostrane.OstraneControl
//     TypeLib                           {libid}
//     Version                           1.0
//     ToolboxBitmap32                   "<dll path>, 102"
//   Ostrane.OstraneControl              description; CLSID; CurVer = Ostrane.OstraneControl.1
//   Ostrane.OstraneControl.1            description; CLSID
// and, through RegisterTypeLib, TypeLib\{libid}\1.0 and Interface\{iid} for the dual interface
// and the event dispinterface.
//
// The DLL is not registered as an insertable control (no "Control" key): it has no in-place
// activation, so a form designer could not place it.
//
// UnregisterServer removes all of it and leaves no key of ours behind. A registration that
// fails half-way is undone.
#pragma once

#include <windows.h>

namespace ostrane::windows {

HRESULT RegisterServer() noexcept;
HRESULT UnregisterServer() noexcept;

}  // namespace ostrane::windows
