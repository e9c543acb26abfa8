#include "windows/com_module.h"

#include <atomic>

namespace ostrane::windows {

namespace {

HINSTANCE module = nullptr;
std::atomic<long> references{0};

}  // namespace

void SetModuleHandle(HINSTANCE handle) {
  module = handle;
}

HINSTANCE ModuleHandle() {
  return module;
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void AddModuleReference() {
  ++references;
}

void ReleaseModuleReference() {
  --references;
}

bool ModuleInUse() {
  return references.load() != 0;
}

}  // namespace ostrane::windows
