// The entry points of ostrane.dll, as COM and regsvr32 call them.
#include <windows.h>

#include "windows/class_factory.h"
#include "windows/com_module.h"
#include "windows/in_place_activation.h"
#include "windows/ostrane_idl.h"
#include "windows/server_registration.h"

using ostrane::windows::ClassFactory;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    ostrane::windows::SetModuleHandle(instance);
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH && !reserved) {  // FreeLibrary, not process exit
    ostrane::windows::UnregisterPictureWindowClass();
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_OstraneControl)) return CLASS_E_CLASSNOTAVAILABLE;
  return ClassFactory::Create(riid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return ostrane::windows::ModuleInUse() ? S_FALSE : S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  return ostrane::windows::RegisterServer();
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return ostrane::windows::UnregisterServer();
}
