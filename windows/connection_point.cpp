#include "windows/connection_point.h"

namespace ostrane::windows {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, const IID& iid,
                                 bool acceptDispatch)
    : container_(container), iid_(iid), acceptDispatch_(acceptDispatch) {}

ConnectionPoint::~ConnectionPoint() {
  for (auto& [cookie, sink] : sinks_) sink->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef() {
  return container_.AddRef();
}

ULONG ConnectionPoint::Release() {
  return container_.Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** cpc) {
  if (!cpc) return E_POINTER;
  *cpc = &container_;
  container_.AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  void* held = nullptr;
  if (FAILED(sink->QueryInterface(iid_, &held)) &&
      (!acceptDispatch_ || FAILED(sink->QueryInterface(IID_IDispatch, &held)))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  try {
    sinks_.emplace(nextCookie_, static_cast<IUnknown*>(held));
  } catch (...) {
    static_cast<IUnknown*>(held)->Release();
    return E_OUTOFMEMORY;
  }
  *cookie = nextCookie_++;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  const auto it = sinks_.find(cookie);
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  IUnknown* sink = it->second;
  sinks_.erase(it);
  sink->Release();
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (!connections) return E_POINTER;
  *connections = nullptr;
  return E_NOTIMPL;
}

ConnectionPoint::SinkList ConnectionPoint::Sinks() const {
  std::vector<IUnknown*> copy;
  copy.reserve(sinks_.size());
  for (const auto& [cookie, sink] : sinks_) {
    sink->AddRef();
    copy.push_back(sink);
  }
  return SinkList(std::move(copy));
}

ConnectionPoint::SinkList::~SinkList() {
  for (IUnknown* sink : sinks_) sink->Release();
}

}  // namespace ostrane::windows
