// Resource identifiers of ostrane.dll, shared by the resource script and the registration.
// The type library is resource TYPELIB 1, where LoadTypeLib looks for it by default.
#pragma once

#define OSTRANE_IDB_PICTURE 101  // the control's picture, 65 x 33, 24-bit colour
#define OSTRANE_IDB_TOOLBOX 102  // the toolbox icon, 16 x 15, 24-bit colour
