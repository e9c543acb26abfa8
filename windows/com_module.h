// The COM server's module: the DLL's own handle (for its path, type library and resources) and
// the count of live objects and server locks that DllCanUnloadNow reads. These two are the only
// process-wide state of the DLL; the count is atomic because COM may ask DllCanUnloadNow from
// another thread than the one that releases an object.
#pragma once

#include <windows.h>

#include <string>

namespace ostrane::windows {

// Set once, by DllMain on process attach.
void SetModuleHandle(HINSTANCE module);
HINSTANCE ModuleHandle();
// The full path of the DLL, as registered under InprocServer32.
std::wstring ModulePath();

void AddModuleReference();
void ReleaseModuleReference();
bool ModuleInUse();

// Holds one module reference for its lifetime: a member of every object the DLL hands out.
class ModuleReference {
 public:
  ModuleReference() { AddModuleReference(); }
  ~ModuleReference() { ReleaseModuleReference(); }
  ModuleReference(const ModuleReference&) = delete;
  ModuleReference& operator=(const ModuleReference&) = delete;
};

}  // namespace ostrane::windows
