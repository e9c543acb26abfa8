// ConnectionPointEnumerator: IEnumConnectionPoints over the control's connection points, for
// hosts that list them instead of asking for one by its interface.
//
// It holds a reference to each point (and so to the control, with which the points share their
// count) until its own last Release. Next hands out references the caller releases.
#pragma once

#include <ocidl.h>

#include <atomic>
#include <vector>

namespace ostrane::windows {

class ConnectionPointEnumerator final : public IEnumConnectionPoints {
 public:
  // A new enumerator at the start of points, with one reference in *enumerator.
  static HRESULT Create(std::vector<IConnectionPoint*> points, IEnumConnectionPoints** enumerator);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IEnumConnectionPoints
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) override;

 private:
  ConnectionPointEnumerator(std::vector<IConnectionPoint*> points, std::size_t position);
  ~ConnectionPointEnumerator();

  std::atomic<ULONG> references_{1};
  std::vector<IConnectionPoint*> points_;
  std::size_t position_;
};

}  // namespace ostrane::windows
