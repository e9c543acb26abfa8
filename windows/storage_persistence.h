// StoragePersistence: IPersistStorage, for containers that give each embedded object a storage
// of its own (OleCreate, compound documents).
//
// The settings go into one stream of that storage, "Contents", in the control's stream format
// (stream_store.h), through the control's own IPersistStreamInit: InitNew is its InitNew (with
// the same refusal of a second one), Load reads the stream and Save writes it, replacing it.
// The control keeps no pointer to the storage between calls, so SaveCompleted and
// HandsOffStorage have nothing to do. A Save to the storage the control was loaded from clears
// the dirty flag.
#pragma once

#include <ocidl.h>

#include "windows/control_part.h"

namespace ostrane::windows {

class StoragePersistence final : public ControlPart<IPersistStorage> {
 public:
  StoragePersistence(IUnknown& outer, IPersistStreamInit& streams)
      : ControlPart(outer), streams_(streams) {}

  // The stream's name inside the storage.
  static constexpr wchar_t kStreamName[] = L"Contents";

  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;

  // IPersistStorage
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) override;
  HRESULT STDMETHODCALLTYPE Load(IStorage* storage) override;
  HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL sameAsLoad) override;
  HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* storage) override;
  HRESULT STDMETHODCALLTYPE HandsOffStorage() override;

 private:
  IPersistStreamInit& streams_;
};

}  // namespace ostrane::windows
