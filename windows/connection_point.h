// ConnectionPoint: one outgoing interface of the control and the sinks that hosts advised on it.
//
// The control has two: the source dispinterface _IOstraneControlEvents (DownloadEvent), whose
// sinks may also be plain IDispatch implementations (as script engines and .NET give), and
// IPropertyNotifySink, which tells a host that a saved property changed. A sink is queried for
// the point's interface on Advise and held (one reference) until Unadvise or the end of the
// control.
//
// The point lives inside the control object and shares its reference count: AddRef and Release
// go to the container. Calls come on the host's thread; a sink may unadvise while it is being
// called, so callers iterate over Sinks(), a copy holding its own references.
#pragma once

#include <ocidl.h>
#include <olectl.h>

#include <map>
#include <vector>

namespace ostrane::windows {

class ConnectionPoint final : public IConnectionPoint {
 public:
  // container: the control object, which owns this point. acceptDispatch: a sink that lacks iid
  // is taken as IDispatch (the event dispinterface is called through IDispatch::Invoke alone).
  ConnectionPoint(IConnectionPointContainer& container, const IID& iid, bool acceptDispatch);
  ~ConnectionPoint();

  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IConnectionPoint
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** cpc) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

  const IID& iid() const { return iid_; }

  // The advised sinks, each holding a reference the holder releases with it.
  class SinkList {
   public:
    explicit SinkList(std::vector<IUnknown*> sinks) : sinks_(std::move(sinks)) {}
    ~SinkList();
    SinkList(const SinkList&) = delete;
    SinkList& operator=(const SinkList&) = delete;
    const std::vector<IUnknown*>& items() const { return sinks_; }

   private:
    std::vector<IUnknown*> sinks_;
  };
  SinkList Sinks() const;

 private:
  IConnectionPointContainer& container_;
  IID iid_;
  bool acceptDispatch_;
  std::map<DWORD, IUnknown*> sinks_;
  DWORD nextCookie_ = 1;
};

}  // namespace ostrane::windows
