// ControlObject: OstraneControl as a COM automation object, the coclass Ostrane.OstraneControl.
//
// It holds the component and everything the component needs from Windows: the registry that
// lists the installed drivers (the real one, with the built-in `sim` driver added), our driver
// library over it, and the host services (ControlHost), which it implements itself:
//   - DownloadEvent goes to every sink advised on the _IOstraneControlEvents connection point,
//     through IDispatch::Invoke (DISPID 1), synchronously on the calling thread; a sink's
//     failure is ignored;
//   - a property-changed notice goes to IPropertyNotifySink::OnChanged with the property's
//     DISPID;
//   - sizing: the component's own size goes to the embedding part (control_embedding.h), which
//     moves the in-place window and tells the site and the view; the host's resizes
//     (IOleObject::SetExtent, the rectangles of in-place activation) go to the component, which
//     sets the picture's size back.
//
// Interfaces: IOstraneControl (dual; IDispatch through the embedded type library),
// IOstraneControlEx (the extensions, control_extensions.h; their names and DISPIDs 101-107 also
// answer on IOstraneControl's IDispatch for script hosts, outside its type information),
// IConnectionPointContainer, IProvideClassInfo2, IPersistPropertyBag, IPersistStreamInit,
// ISupportErrorInfo; and, as a control on a form, each in a part of its own sharing this
// object's identity: IOleObject (control_embedding.h), IOleInPlaceObject and
// IOleInPlaceActiveObject (in_place_activation.h), IViewObject and IViewObject2
// (control_view.h), IOleControl (ole_control.h), IQuickActivate (quick_activation.h) and
// IPersistStorage (storage_persistence.h). The picture they show is control_picture.h.
//
// Persistence: both persistence interfaces carry the same fifteen settings through the
// component's Load and Save (property_bag_store.h, stream_store.h). The object is dirty after a
// successful write of a saved property, clean after InitNew, a successful Load, and a successful
// Save that clears it.
//
// Threading: apartment-threaded. Every call comes on the thread that created the object, as the
// component requires; a download blocks that thread until it ends.
//
// Errors: no exception leaves a method (com_error.h). Method results are the component's
// OstraneResult codes, returned as the [retval]; the HRESULT fails only when the call itself
// fails (a refused property write, a failed restore or save, a bad pointer).
//
// Defaults: a host that makes its first member call (or Save) before any InitNew or Load gets
// InitNew's defaults first, as a form host would have set them; an InitNew or Load after that
// still applies. A second InitNew after InitNew or Load answers CO_E_ALREADYINITIALIZED.
//
// Re-entrance: a call from a DownloadEvent handler that would change the running download is
// refused by the component (ControlBusy), which reaches the host as E_UNEXPECTED with its text.
//
// Create() makes the object with one reference; the last Release deletes it.
#pragma once

#include <ocidl.h>

#include <atomic>
#include <memory>
#include <string>

#include "control/ostrane_control.h"
#include "driver/lon_driver_library.h"
#include "platform/control_host.h"
#include "windows/com_module.h"
#include "windows/connection_point.h"
#include "windows/control_embedding.h"
#include "windows/control_extensions.h"
#include "windows/control_picture.h"
#include "windows/control_view.h"
#include "windows/in_place_activation.h"
#include "windows/ole_control.h"
#include "windows/ostrane_idl.h"
#include "windows/quick_activation.h"
#include "windows/storage_persistence.h"
#include "windows/windows_registry.h"

namespace ostrane::windows {

class ControlObject final : public IOstraneControl,
                            public IConnectionPointContainer,
                            public IProvideClassInfo2,
                            public IPersistPropertyBag,
                            public IPersistStreamInit,
                            public ISupportErrorInfo,
                            private ControlHost {
 public:
  // The new object's interface riid, or the failure (E_NOINTERFACE, E_OUTOFMEMORY, or the
  // type library's failure to load).
  static HRESULT Create(REFIID riid, void** object) noexcept;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* dispids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override;

  // IOstraneControl, in the interface's member order
  HRESULT STDMETHODCALLTYPE get_availableDriverCount(LONG* value) override;
  HRESULT STDMETHODCALLTYPE get_availableDriverName(LONG rank, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_driverName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_driverName(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_repeatTimer(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_repeatTimer(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_transmitTimer(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_transmitTimer(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_retries(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_retries(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_NonGroupTimer(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_NonGroupTimer(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_NeuronId(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_NeuronId(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_xifFullPathName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_xifFullPathName(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_nxeFullPathName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_nxeFullPathName(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_errorIfNotCompliant(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_errorIfNotCompliant(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_DomainId(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_DomainId(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_authKey(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_authKey(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_nodeID(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_nodeID(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_subnetID(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_subnetID(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_localAddressType(::OstraneLocalAddressType* value) override;
  HRESULT STDMETHODCALLTYPE put_localAddressType(::OstraneLocalAddressType value) override;
  HRESULT STDMETHODCALLTYPE OpenDriver(::OstraneResult* result) override;
  HRESULT STDMETHODCALLTYPE CloseDriver(::OstraneResult* result) override;
  HRESULT STDMETHODCALLTYPE get_resultString(::OstraneResult iResult, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE ExtractXIFInformations(SHORT* modelNo, SHORT* FirmWareVersion,
                                                   BSTR* programID,
                                                   ::OstraneResult* result) override;
  HRESULT STDMETHODCALLTYPE ExtractNXEpid(BSTR* programID, ::OstraneResult* result) override;
  HRESULT STDMETHODCALLTYPE DownloadDevice(::OstraneResult* result) override;
  HRESULT STDMETHODCALLTYPE get_firmwareForNoPatch(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_firmwareForNoPatch(LONG value) override;
  HRESULT STDMETHODCALLTYPE AddFirmwareForPatch(LONG newFirmware) override;
  HRESULT STDMETHODCALLTYPE RemoveFirmwareForPatch(LONG newFirmware) override;
  HRESULT STDMETHODCALLTYPE ClearFirmwaresForPatch() override;
  HRESULT STDMETHODCALLTYPE get_driverOpened(VARIANT_BOOL* value) override;

  // IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  // IProvideClassInfo2
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;

  // IPersistPropertyBag and IPersistStreamInit (GetClassID and InitNew serve both)
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE InitNew() override;
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* errorLog) override;
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  ControlObject(ITypeLib& typeLibrary, ITypeInfo& typeInfo, ITypeInfo& extensionTypeInfo);
  ~ControlObject();

  // ControlHost
  void FireDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                         const std::string& description) override;
  void PropertyChanged(const std::string& key) override;
  void SetExtent(std::int32_t width, std::int32_t height) override;

  HRESULT InvokeExtract(DISPID dispid, DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                        UINT* argumentError);

  // The host asked for a size (pixels): the component's resize, which may set its own back.
  void HostResized(SIZE size);

  // InitNew's defaults, once, before the first member call of a host that made none of InitNew
  // or Load.
  void EnsureInitialised() noexcept;

  ModuleReference moduleReference_;
  std::atomic<ULONG> references_{1};
  ITypeLib& typeLibrary_;
  ITypeInfo& typeInfo_;
  WindowsRegistry registry_;
  driver::LonDriverLibrary library_;
  ostrane::OstraneControl control_;
  ControlExtensions extensions_;
  ConnectionPoint downloadEvents_;
  ConnectionPoint propertyNotify_;
  ControlPicture picture_;
  InPlaceActivation inPlace_;
  ControlView view_;
  ControlEmbedding embedding_;
  OleControl oleControl_;
  QuickActivation quickActivation_;
  StoragePersistence storage_;
  bool dirty_ = false;
  bool initialised_ = false;         // the engine holds the defaults or a loaded state
  bool persistInitialised_ = false;  // the host called InitNew or Load
};

}  // namespace ostrane::windows
