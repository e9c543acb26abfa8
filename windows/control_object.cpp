/*
 * The control's COM object. It keeps one reference count, and QueryInterface hands out either this
 * object (automation, connection points, class info, error info, both persistence interfaces) or
 * one of its member parts (extensions, embedding, in-place, view, OLE control, quick activation,
 * storage), all sharing this identity. Automation calls arrive through Invoke and go to the
 * extensions for their DISPIDs, to InvokeExtract for the two [in, out] methods, or otherwise to
 * DispInvoke and the typed members. Each typed member runs EnsureInitialised and then forwards to
 * control_. The engine calls back through FireDownloadEvent, PropertyChanged and SetExtent.
 */
#include "windows/control_object.h"

#include <oleauto.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "control/persistence_keys.h"
#include "driver/driver_catalogue.h"
#include "windows/bstr_text.h"
#include "windows/com_call.h"
#include "windows/com_error.h"
#include "windows/connection_point_enumerator.h"
#include "windows/property_bag_store.h"
#include "windows/script_argument.h"
#include "windows/stream_store.h"

namespace ostrane::windows {

namespace {

// The event dispinterface's one member.
constexpr DISPID kDispidDownloadEvent = 1;

// The methods of the published interface with [in, out] arguments.
constexpr DISPID kDispidExtractXif = 20;
constexpr DISPID kDispidExtractNxePid = 21;

// The DISPID a host is told of when the property saved under a key changes.
struct KeyDispid {
  // Compared by content in PropertyChanged, through std::string's operator==.
  const char* key;
  DISPID dispid;
};
// Keys absent from this table still mark the object dirty in PropertyChanged, but no
// IPropertyNotifySink hears of them.
constexpr std::array<KeyDispid, 15> kKeyDispids{{
    {persistence_key::kDriverName, 3},
    {persistence_key::kRepeatTimer, 4},
    {persistence_key::kTransmitTimer, 5},
    {persistence_key::kRetries, 6},
    {persistence_key::kNonGroupTimer, 7},
    {persistence_key::kNeuronId, 8},
    {persistence_key::kXifFullPathName, 9},
    {persistence_key::kNxeFullPathName, 10},
    {persistence_key::kErrorIfNotCompliant, 11},
    {persistence_key::kDomainId, 12},
    {persistence_key::kAuthKey, 13},
    {persistence_key::kNodeId, 14},
    {persistence_key::kSubnetId, 15},
    {persistence_key::kLocalAddressType, 16},
    {persistence_key::kFirmwareForNoPatch, 23},
}};

// An [in, out] BSTR: the callee frees what came in and hands back a new one.
void ReplaceText(BSTR* text, const std::string& utf8) {
  // The replacement is built before the old text is freed, so if the conversion throws, the
  // caller's BSTR is still intact.
  BSTR replacement = BstrFromUtf8(utf8);
  SysFreeString(*text);
  *text = replacement;
}

}  // namespace

// Loads the type library from the module itself, looks up both interface descriptions, builds the
// object and hands out the requested interface. The library and the main type information pass
// into the object, which releases them in its destructor.
HRESULT ControlObject::Create(REFIID riid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  ITypeLib* library = nullptr;
  // REGKIND_NONE loads the library without registering it.
  HRESULT hr = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &library);
  if (FAILED(hr)) return hr;
  ITypeInfo* info = nullptr;
  hr = library->GetTypeInfoOfGuid(IID_IOstraneControl, &info);
  ITypeInfo* extensionInfo = nullptr;
  // The extensions' type information is looked up only after the main lookup succeeded. On either
  // failure extensionInfo is still null, so only info and library need releasing.
  if (SUCCEEDED(hr)) hr = library->GetTypeInfoOfGuid(IID_IOstraneControlEx, &extensionInfo);
  if (FAILED(hr)) {
    if (info) info->Release();
    library->Release();
    return hr;
  }
  ControlObject* control = nullptr;
  try {
    control = new ControlObject(*library, *info, *extensionInfo);
  } catch (...) {
    // The constructor threw, so the references meant for the object are given back here.
    info->Release();
    library->Release();
    hr = HResultFromCurrentException();
  }
  // Runs on both paths: after a failed construction it frees the one reference still held.
  extensionInfo->Release();  // the extensions hold their own reference
  if (!control) return hr;
  hr = control->QueryInterface(riid, object);
  // Balances the reference the new object starts with. If QueryInterface failed, this destroys the
  // object and *object stays null.
  control->Release();
  return hr;
}

// Each part gets references to this object and to its sibling parts. The lambdas capture this and
// are called only after construction, such as view_'s size callback reading embedding_.
ControlObject::ControlObject(ITypeLib& typeLibrary, ITypeInfo& typeInfo,
                             ITypeInfo& extensionTypeInfo)
    : typeLibrary_(typeLibrary),
      typeInfo_(typeInfo),
      library_(registry_),
      control_(*this, library_, registry_),
      extensions_(*static_cast<IOstraneControl*>(this), control_, extensionTypeInfo,
                  [this] { EnsureInitialised(); }),
      downloadEvents_(*this, DIID__IOstraneControlEvents, true),
      propertyNotify_(*this, IID_IPropertyNotifySink, false),
      inPlace_(*static_cast<IOstraneControl*>(this), picture_,
               [this](SIZE size) { HostResized(size); }),
      view_(*static_cast<IOstraneControl*>(this), picture_, [this] { return embedding_.size(); }),
      embedding_(*static_cast<IOstraneControl*>(this), inPlace_, view_,
                 *static_cast<IPersistStreamInit*>(this), picture_.PixelSize(),
                 [this](SIZE size) { HostResized(size); }),
      oleControl_(*static_cast<IOstraneControl*>(this)),
      quickActivation_(*static_cast<IOstraneControl*>(this), embedding_, view_, downloadEvents_,
                       propertyNotify_),
      storage_(*static_cast<IOstraneControl*>(this), *static_cast<IPersistStreamInit*>(this)) {
  // The built-in key is the driver catalogue key, a "/" and the simulated driver's name.
  registry_.AddBuiltInKey(std::string(driver::kDriverCatalogueKey) + "/" + driver::kSimDriverName);
}

ControlObject::~ControlObject() {
  // Gives back the references that Create passed in.
  typeInfo_.Release();
  typeLibrary_.Release();
}

// --- IUnknown ----------------------------------------------------------------------------------

HRESULT ControlObject::QueryInterface(REFIID riid, void** object) {
  // Every interface maps either to this object or to one of its parts. The parts forward their
  // reference counting here, so the single AddRef below counts for whichever pointer is returned.
  // IPersist maps to the property-bag interface, and IOleWindow maps to the in-place object.
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IOstraneControl)) {
    *object = static_cast<IOstraneControl*>(this);
  } else if (IsEqualIID(riid, IID_IOstraneControlEx)) {
    *object = static_cast<IOstraneControlEx*>(&extensions_);
  } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
    *object = static_cast<IConnectionPointContainer*>(this);
  } else if (IsEqualIID(riid, IID_IProvideClassInfo) || IsEqualIID(riid, IID_IProvideClassInfo2)) {
    *object = static_cast<IProvideClassInfo2*>(this);
  } else if (IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IPersistPropertyBag)) {
    *object = static_cast<IPersistPropertyBag*>(this);
  } else if (IsEqualIID(riid, IID_IPersistStreamInit)) {
    *object = static_cast<IPersistStreamInit*>(this);
  } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
    *object = static_cast<ISupportErrorInfo*>(this);
  } else if (IsEqualIID(riid, IID_IOleObject)) {
    *object = static_cast<IOleObject*>(&embedding_);
  } else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceObject)) {
    *object = static_cast<IOleInPlaceObject*>(&inPlace_);
  } else if (IsEqualIID(riid, IID_IOleInPlaceActiveObject)) {
    *object = static_cast<IOleInPlaceActiveObject*>(&inPlace_);
  } else if (IsEqualIID(riid, IID_IViewObject) || IsEqualIID(riid, IID_IViewObject2)) {
    *object = static_cast<IViewObject2*>(&view_);
  } else if (IsEqualIID(riid, IID_IOleControl)) {
    *object = static_cast<IOleControl*>(&oleControl_);
  } else if (IsEqualIID(riid, IID_IQuickActivate)) {
    *object = static_cast<IQuickActivate*>(&quickActivation_);
  } else if (IsEqualIID(riid, IID_IPersistStorage)) {
    *object = static_cast<IPersistStorage*>(&storage_);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG ControlObject::AddRef() {
  return ++references_;
}

ULONG ControlObject::Release() {
  const ULONG left = --references_;
  // Returns the local copy, because the member no longer exists after delete.
  if (left == 0) delete this;
  return left;
}

// --- IDispatch ---------------------------------------------------------------------------------

HRESULT ControlObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT ControlObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  // There is only one type information, at index 0.
  if (index != 0) return DISP_E_BADINDEX;
  typeInfo_.AddRef();
  *info = &typeInfo_;
  return S_OK;
}

HRESULT ControlObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                     DISPID* dispids) {
  // IID_NULL is required, as IDispatch reserves riid.
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const HRESULT hr = DispGetIDsOfNames(&typeInfo_, names, count, dispids);
  // Script hosts reach only the default interface: the extensions' names answer there too, with
  // their own DISPIDs, while the published type information stays as it is.
  if (hr == DISP_E_UNKNOWNNAME) {
    // A name that neither type information knows gives back the extensions' DISP_E_UNKNOWNNAME.
    // Names of both interfaces mixed in one call cannot be resolved, because each lookup sees only
    // one type information.
    return extensions_.GetIDsOfNames(riid, names, count, LOCALE_USER_DEFAULT, dispids);
  }
  return hr;
}

HRESULT ControlObject::Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  // DISPIDs 101-107 are handed over before error info is cleared, because the extensions' Invoke
  // clears it itself.
  if (ControlExtensions::IsExtension(dispid)) {
    return extensions_.Invoke(dispid, riid, lcid, flags, params, result, exception, argumentError);
  }
  SetErrorInfo(0, nullptr);
  // Only method calls that carry arguments take the custom path. A property-style call, or one
  // with no params, falls through to DispInvoke.
  if ((dispid == kDispidExtractXif || dispid == kDispidExtractNxePid) &&
      (flags & DISPATCH_METHOD) && params) {
    return InvokeExtract(dispid, *params, result, exception, argumentError);
  }
  return DispInvoke(static_cast<IOstraneControl*>(this), &typeInfo_, dispid, flags, params, result,
                    exception, argumentError);
}

// The two methods with [in, out] arguments, for script hosts as well as typed callers
// (script_argument.h). The type library stays as published.
HRESULT ControlObject::InvokeExtract(DISPID dispid, DISPPARAMS& params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argumentError) {
  // ExtractXIFInformations takes a model, a firmware and a program ID, which is 3 arguments.
  // ExtractNXEpid takes only the program ID.
  const UINT expected = dispid == kDispidExtractXif ? 3 : 1;
  if (params.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (params.cArgs != expected) return DISP_E_BADPARAMCOUNT;
  // rgvarg holds the arguments last first: the program ID is always rgvarg[0].
  ScriptArgument programId(params.rgvarg[0]);
  // Records which argument's write-back failed, so argumentError can name it. It stays 0 when the
  // program ID itself cannot be written.
  UINT failedAt = 0;
  const auto refuse = [&](HRESULT hr, UINT index) {
    if (argumentError) *argumentError = index;
    return hr;
  };
  // Runs before any argument is read, so the engine is set up even when the call is later refused.
  EnsureInitialised();
  std::int16_t model = 0;
  std::int16_t firmware = 0;
  std::string id;
  HRESULT hr = programId.ReadText(id);
  // An unreadable program ID is reported as argument index 0.
  if (FAILED(hr)) return refuse(hr, 0);
  if (dispid == kDispidExtractXif) {
    // For the XIF call, rgvarg[2] is the first script argument (model) and rgvarg[1] the second
    // (firmware). The first one that cannot be read stops the call and is reported by its index.
    for (const auto& [index, value] : {std::pair{2u, &model}, std::pair{1u, &firmware}}) {
      if (FAILED(hr = ScriptArgument(params.rgvarg[index]).ReadShort(*value))) {
        return refuse(hr, index);
      }
    }
  }
  ::OstraneResult code{};
  hr = Guarded([&] {
    code = static_cast<::OstraneResult>(dispid == kDispidExtractXif
                                            ? control_.ExtractXIFInformations(model, firmware, id)
                                            : control_.ExtractNXEpid(id));
    return S_OK;
  });
  // On an engine failure, the error is turned into the EXCEPINFO, and no argument is written back.
  if (FAILED(hr)) return ExceptionFromErrorInfo(hr, exception);
  // Writes back in the order program ID, model, firmware, and stops at the first failure. For
  // example, a model that cannot be written leaves the firmware argument untouched and reports
  // index 2.
  hr = programId.WriteText(id);
  if (SUCCEEDED(hr) && dispid == kDispidExtractXif) {
    hr = ScriptArgument(params.rgvarg[2]).WriteShort(model);
    failedAt = 2;
    if (SUCCEEDED(hr)) {
      hr = ScriptArgument(params.rgvarg[1]).WriteShort(firmware);
      failedAt = 1;
    }
  }
  if (FAILED(hr)) return refuse(hr, failedAt);
  // The result is optional, and the engine's code is returned as VT_I4.
  if (result) {
    VariantInit(result);
    V_VT(result) = VT_I4;
    V_I4(result) = code;
  }
  // The engine's own outcome travels in the result value, so an error code there still returns
  // S_OK.
  return S_OK;
}

// --- IOstraneControl ---------------------------------------------------------------------------

HRESULT ControlObject::get_availableDriverCount(LONG* value) {
  EnsureInitialised();
  return ReadNumber(value, [&] { return control_.get_availableDriverCount(); });
}

HRESULT ControlObject::get_availableDriverName(LONG rank, BSTR* value) {
  EnsureInitialised();
  const HRESULT hr = ReadText(value, [&] { return control_.get_availableDriverName(rank); });
  // The lowest rank has no rank before it: an automation overflow, as hosts name it.
  if (FAILED(hr) && rank == std::numeric_limits<LONG>::min()) return DISP_E_OVERFLOW;
  return hr;
}

HRESULT ControlObject::get_driverName(BSTR* value) {
  EnsureInitialised();
  return ReadText(value, [&] { return control_.get_driverName(); });
}

HRESULT ControlObject::put_driverName(BSTR value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_driverName(Utf8FromBstr(value)); });
}

HRESULT ControlObject::get_repeatTimer(LONG* value) {
  EnsureInitialised();
  return ReadNumber(value, [&] { return control_.get_repeatTimer(); });
}

HRESULT ControlObject::put_repeatTimer(LONG value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_repeatTimer(value); });
}

HRESULT ControlObject::get_transmitTimer(LONG* value) {
  EnsureInitialised();
  return ReadNumber(value, [&] { return control_.get_transmitTimer(); });
}

HRESULT ControlObject::put_transmitTimer(LONG value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_transmitTimer(value); });
}

HRESULT ControlObject::get_retries(LONG* value) {
  EnsureInitialised();
  return ReadNumber(value, [&] { return control_.get_retries(); });
}

HRESULT ControlObject::put_retries(LONG value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_retries(value); });
}

HRESULT ControlObject::get_NonGroupTimer(LONG* value) {
  EnsureInitialised();
  return ReadNumber(value, [&] { return control_.get_NonGroupTimer(); });
}

HRESULT ControlObject::put_NonGroupTimer(LONG value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_NonGroupTimer(value); });
}

HRESULT ControlObject::get_NeuronId(BSTR* value) {
  EnsureInitialised();
  return ReadText(value, [&] { return control_.get_NeuronId(); });
}

HRESULT ControlObject::put_NeuronId(BSTR value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_NeuronId(Utf8FromBstr(value)); });
}

HRESULT ControlObject::get_xifFullPathName(BSTR* value) {
  EnsureInitialised();
  return ReadText(value, [&] { return control_.get_xifFullPathName(); });
}

HRESULT ControlObject::put_xifFullPathName(BSTR value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_xifFullPathName(Utf8FromBstr(value)); });
}

HRESULT ControlObject::get_nxeFullPathName(BSTR* value) {
  EnsureInitialised();
  return ReadText(value, [&] { return control_.get_nxeFullPathName(); });
}

HRESULT ControlObject::put_nxeFullPathName(BSTR value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_nxeFullPathName(Utf8FromBstr(value)); });
}

HRESULT ControlObject::get_errorIfNotCompliant(VARIANT_BOOL* value) {
  EnsureInitialised();
  return ReadFlag(value, [&] { return control_.get_errorIfNotCompliant(); });
}

HRESULT ControlObject::put_errorIfNotCompliant(VARIANT_BOOL value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_errorIfNotCompliant(value != VARIANT_FALSE); });
}

HRESULT ControlObject::get_DomainId(BSTR* value) {
  EnsureInitialised();
  return ReadText(value, [&] { return control_.get_DomainId(); });
}

HRESULT ControlObject::put_DomainId(BSTR value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_DomainId(Utf8FromBstr(value)); });
}

HRESULT ControlObject::get_authKey(BSTR* value) {
  EnsureInitialised();
  return ReadText(value, [&] { return control_.get_authKey(); });
}

HRESULT ControlObject::put_authKey(BSTR value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_authKey(Utf8FromBstr(value)); });
}

HRESULT ControlObject::get_nodeID(LONG* value) {
  EnsureInitialised();
  return ReadNumber(value, [&] { return control_.get_nodeID(); });
}

HRESULT ControlObject::put_nodeID(LONG value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_nodeID(value); });
}

HRESULT ControlObject::get_subnetID(LONG* value) {
  EnsureInitialised();
  return ReadNumber(value, [&] { return control_.get_subnetID(); });
}

HRESULT ControlObject::put_subnetID(LONG value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_subnetID(value); });
}

HRESULT ControlObject::get_localAddressType(::OstraneLocalAddressType* value) {
  EnsureInitialised();
  // The enum property has no reading helper, so the null check and the conversion are done here
  // inside Guarded.
  if (!value) return E_POINTER;
  return Guarded([&] {
    *value = static_cast<::OstraneLocalAddressType>(control_.get_localAddressType());
    return S_OK;
  });
}

HRESULT ControlObject::put_localAddressType(::OstraneLocalAddressType value) {
  EnsureInitialised();
  return WriteProperty(
      [&] { control_.put_localAddressType(static_cast<ostrane::OstraneLocalAddressType>(value)); });
}

HRESULT ControlObject::OpenDriver(::OstraneResult* result) {
  EnsureInitialised();
  return CallMethod(result, [&] { return control_.OpenDriver(); });
}

HRESULT ControlObject::CloseDriver(::OstraneResult* result) {
  EnsureInitialised();
  return CallMethod(result, [&] { return control_.CloseDriver(); });
}

HRESULT ControlObject::get_resultString(::OstraneResult iResult, BSTR* value) {
  EnsureInitialised();
  return ReadText(value, [&] {
    return control_.get_resultString(static_cast<ostrane::OstraneResult>(iResult));
  });
}

HRESULT ControlObject::ExtractXIFInformations(SHORT* modelNo, SHORT* FirmWareVersion,
                                              BSTR* programID, ::OstraneResult* result) {
  EnsureInitialised();
  // All three [in, out] pointers are required before the engine runs.
  if (!modelNo || !FirmWareVersion || !programID) return E_POINTER;
  return CallMethod(result, [&] {
    // The engine works on copies. The caller's values are replaced only after it returns without
    // throwing, so a failure leaves the caller's arguments as they were.
    std::int16_t model = *modelNo;
    std::int16_t firmware = *FirmWareVersion;
    std::string id = Utf8FromBstr(*programID);
    const ostrane::OstraneResult code = control_.ExtractXIFInformations(model, firmware, id);
    ReplaceText(programID, id);
    *modelNo = model;
    *FirmWareVersion = firmware;
    return code;
  });
}

HRESULT ControlObject::ExtractNXEpid(BSTR* programID, ::OstraneResult* result) {
  EnsureInitialised();
  if (!programID) return E_POINTER;
  return CallMethod(result, [&] {
    std::string id = Utf8FromBstr(*programID);
    const ostrane::OstraneResult code = control_.ExtractNXEpid(id);
    ReplaceText(programID, id);
    return code;
  });
}

HRESULT ControlObject::DownloadDevice(::OstraneResult* result) {
  EnsureInitialised();
  // A host may release its last reference from inside an event handler; the object stays alive
  // until the download has returned.
  AddRef();
  const HRESULT hr = CallMethod(result, [&] { return control_.DownloadDevice(); });
  Release();
  return hr;
}

HRESULT ControlObject::get_firmwareForNoPatch(LONG* value) {
  EnsureInitialised();
  return ReadNumber(value, [&] { return control_.get_firmwareForNoPatch(); });
}

HRESULT ControlObject::put_firmwareForNoPatch(LONG value) {
  EnsureInitialised();
  return WriteProperty([&] { control_.put_firmwareForNoPatch(value); });
}

HRESULT ControlObject::AddFirmwareForPatch(LONG newFirmware) {
  EnsureInitialised();
  return WriteValue([&] { control_.AddFirmwareForPatch(newFirmware); });
}

HRESULT ControlObject::RemoveFirmwareForPatch(LONG newFirmware) {
  EnsureInitialised();
  return WriteValue([&] { control_.RemoveFirmwareForPatch(newFirmware); });
}

HRESULT ControlObject::ClearFirmwaresForPatch() {
  EnsureInitialised();
  return WriteValue([&] { control_.ClearFirmwaresForPatch(); });
}

HRESULT ControlObject::get_driverOpened(VARIANT_BOOL* value) {
  EnsureInitialised();
  return ReadFlag(value, [&] { return control_.get_driverOpened(); });
}

// --- IConnectionPointContainer -----------------------------------------------------------------

HRESULT ControlObject::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  *points = nullptr;
  return Guarded([&] {
    // Enumerates the two connection points in a fixed order: download events first, then property
    // notifications.
    return ConnectionPointEnumerator::Create({&downloadEvents_, &propertyNotify_}, points);
  });
}

HRESULT ControlObject::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  // Matches on each point's interface and adds a reference to the point that is returned. Any
  // other interface gives CONNECT_E_NOCONNECTION.
  for (ConnectionPoint* candidate : {&downloadEvents_, &propertyNotify_}) {
    if (IsEqualIID(riid, candidate->iid())) {
      *point = candidate;
      candidate->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

// --- IProvideClassInfo2 ------------------------------------------------------------------------

HRESULT ControlObject::GetClassInfo(ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  // The coclass description comes from the same type library that Create loaded.
  return typeLibrary_.GetTypeInfoOfGuid(CLSID_OstraneControl, info);
}

HRESULT ControlObject::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  // Only the default source dispinterface can be asked for. Any other kind zeroes the GUID and
  // fails.
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = GUID_NULL;
    return E_INVALIDARG;
  }
  *guid = DIID__IOstraneControlEvents;
  return S_OK;
}

// --- IPersistPropertyBag and IPersistStreamInit ------------------------------------------------

HRESULT ControlObject::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_OstraneControl;
  return S_OK;
}

HRESULT ControlObject::InitNew() {
  // Refused after InitNew or Load, but not after EnsureInitialised, which sets only initialised_.
  // A host's InitNew after a script has already touched properties therefore initialises the
  // engine again.
  if (persistInitialised_) return CO_E_ALREADYINITIALIZED;
  return WriteValue([&] {
    control_.InitNew();
    // Both flags and the clean state are set only if the engine's InitNew did not throw.
    initialised_ = persistInitialised_ = true;
    dirty_ = false;
  });
}

// Scripts, .NET interop and other late-bound hosts never call InitNew: without this they would
// download with no retries and a zero timer. A Load that follows still replaces these values,
// and a Load that comes first keeps its own outcome, failed rows included.
void ControlObject::EnsureInitialised() noexcept {
  if (initialised_) return;
  try {
    control_.InitNew();
    // Set only on success, so a failed attempt is retried by the next call that runs
    // EnsureInitialised.
    initialised_ = true;
  } catch (...) {
    // Left to the first call that reaches the engine, which reports its own failure.
  }
}

HRESULT ControlObject::Load(IPropertyBag* bag, IErrorLog* errorLog) {
  if (!bag) return E_POINTER;
  // Set before loading, even if the load fails. A later InitNew then answers
  // CO_E_ALREADYINITIALIZED, and EnsureInitialised no longer steps in.
  initialised_ = persistInitialised_ = true;
  PropertyBagStore store(*bag, errorLog);
  return WriteValue([&] {
    try {
      // A ControlFailure is written to the host's error log and then rethrown, so WriteValue still
      // reports the failure and dirty_ is left unchanged.
      control_.Load(store);
    } catch (const ControlFailure& failure) {
      store.ReportLoadFailure(failure.what());
      throw;
    }
    dirty_ = false;
  });
}

HRESULT ControlObject::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
  // Makes sure an object that was never initialised or loaded still saves the engine's initialised
  // values.
  EnsureInitialised();
  if (!bag) return E_POINTER;
  return WriteValue([&] {
    PropertyBagStore store(*bag, nullptr);
    control_.Save(store);
    // With clearDirty false, as for a save-a-copy, the object stays dirty.
    if (clearDirty) dirty_ = false;
  });
}

HRESULT ControlObject::IsDirty() {
  // dirty_ is set by PropertyChanged and cleared by InitNew, by either Load, and by either Save
  // with clearDirty.
  return dirty_ ? S_OK : S_FALSE;
}

HRESULT ControlObject::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  initialised_ = persistInitialised_ = true;
  return WriteValue([&] {
    // The whole stream is read into the store before the engine sees any value.
    StreamStore store = StreamStore::ReadFrom(*stream);
    control_.Load(store);
    dirty_ = false;
  });
}

HRESULT ControlObject::Save(IStream* stream, BOOL clearDirty) {
  EnsureInitialised();
  if (!stream) return E_POINTER;
  return WriteValue([&] {
    StreamStore store;
    control_.Save(store);
    store.WriteTo(*stream);
    if (clearDirty) dirty_ = false;
  });
}

HRESULT ControlObject::GetSizeMax(ULARGE_INTEGER* size) {
  EnsureInitialised();
  if (!size) return E_POINTER;
  // The size comes from performing the save in memory and measuring its encoding.
  return WriteValue([&] {
    StreamStore store;
    control_.Save(store);
    size->QuadPart = store.Encode().size();
  });
}

// --- ISupportErrorInfo -------------------------------------------------------------------------

HRESULT ControlObject::InterfaceSupportsErrorInfo(REFIID riid) {
  // Error info is provided only for the two automation interfaces.
  return IsEqualIID(riid, IID_IOstraneControl) || IsEqualIID(riid, IID_IOstraneControlEx) ? S_OK
                                                                                          : S_FALSE;
}

// --- ControlHost -------------------------------------------------------------------------------

void ControlObject::FireDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                                      const std::string& description) {
  if (oleControl_.eventsFrozen()) return;  // ole_control.h: dropped, not queued
  Bstr text(description);
  std::array<VARIANTARG, 3> arguments{};  // last argument first
  V_VT(&arguments[0]) = VT_BSTR;
  V_BSTR(&arguments[0]) = text.get();
  V_VT(&arguments[1]) = VT_I4;
  V_I4(&arguments[1]) = codeEvent;
  V_VT(&arguments[2]) = VT_I4;
  V_I4(&arguments[2]) = typeEvent;
  // Three positional arguments and no named ones. In script order this means typeEvent, codeEvent,
  // description, because rgvarg is reversed.
  DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};

  // The loop walks this copy of the sink list, not the connection point's live list.
  const ConnectionPoint::SinkList sinks = downloadEvents_.Sinks();
  for (IUnknown* sink : sinks.items()) {
    // A sink's failure is its own: the download goes on.
    reinterpret_cast<IDispatch*>(sink)->Invoke(kDispidDownloadEvent, IID_NULL, LOCALE_USER_DEFAULT,
                                               DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
}

void ControlObject::PropertyChanged(const std::string& key) {
  // Marks the object dirty for every key, including those that notify no one.
  dirty_ = true;
  const auto* entry = std::find_if(kKeyDispids.begin(), kKeyDispids.end(),
                                   [&](const KeyDispid& k) { return key == k.key; });
  if (entry == kKeyDispids.end()) return;
  const ConnectionPoint::SinkList sinks = propertyNotify_.Sinks();
  for (IUnknown* sink : sinks.items()) {
    // Each sink's answer is ignored, and the sinks are told only of the DISPID, not the new value.
    reinterpret_cast<IPropertyNotifySink*>(sink)->OnChanged(entry->dispid);
  }
}

void ControlObject::SetExtent(std::int32_t width, std::int32_t height) {
  // Called when the engine sets its own size. The embedding then moves the window, the site and
  // the view to match.
  embedding_.SetOwnSize({width, height});
}

void ControlObject::HostResized(SIZE size) {
  // Size requests from the host, coming from the in-place and embedding parts, reach the engine
  // here. The engine answers through SetExtent above.
  control_.OnResize(size.cx, size.cy);
}

}  // namespace ostrane::windows
