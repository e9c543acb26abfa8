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
//     Control                           (empty): a control hosts may place on a form
//     MiscStatus                        "0"; subkey 1 (the content aspect): the OLEMISC bits
//                                       of control_embedding.h in decimal
//     Implemented Categories\{CATID_Control}
//   Ostrane.OstraneControl              description; CLSID; CurVer = Ostrane.OstraneControl.1
//   Ostrane.OstraneControl.1            description; CLSID
// and, through RegisterTypeLib, TypeLib\{libid}\1.0 and Interface\{iid} for the dual interface
// and the event dispinterface.
//
// The Control key and the category agree with the coclass's control flag in the type library.
// The class is not Insertable: it is a control for forms, not a document object.
//
// UnregisterServer removes all of it and leaves no key of ours behind. A registration that
// fails half-way is undone.
#pragma once

#include <windows.h>

namespace ostrane::windows {

HRESULT RegisterServer() noexcept;
HRESULT UnregisterServer() noexcept;

}  // namespace ostrane::windows
