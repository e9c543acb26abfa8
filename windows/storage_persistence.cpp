#include "windows/storage_persistence.h"

namespace ostrane::windows {

HRESULT StoragePersistence::GetClassID(CLSID* clsid) {
  return streams_.GetClassID(clsid);
}

HRESULT StoragePersistence::IsDirty() {
  return streams_.IsDirty();
}

HRESULT StoragePersistence::InitNew(IStorage* storage) {
  if (!storage) return E_POINTER;
  return streams_.InitNew();
}

HRESULT StoragePersistence::Load(IStorage* storage) {
  if (!storage) return E_POINTER;
  IStream* stream = nullptr;
  HRESULT hr =
      storage->OpenStream(kStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(hr)) return hr;
  hr = streams_.Load(stream);
  stream->Release();
  return hr;
}

HRESULT StoragePersistence::Save(IStorage* storage, BOOL sameAsLoad) {
  if (!storage) return E_POINTER;
  IStream* stream = nullptr;
  HRESULT hr = storage->CreateStream(kStreamName, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE,
                                     0, 0, &stream);
  if (FAILED(hr)) return hr;
  hr = streams_.Save(stream, sameAsLoad);
  stream->Release();
  return hr;
}

HRESULT StoragePersistence::SaveCompleted(IStorage*) {
  return S_OK;
}

HRESULT StoragePersistence::HandsOffStorage() {
  return S_OK;
}

}  // namespace ostrane::windows
