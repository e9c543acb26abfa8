/*
 * Implements IOstraneControlEx by forwarding each member to the shared engine object. Late-bound
 * calls are resolved against the extensions' own type information with DispGetIDsOfNames and
 * DispInvoke, which then call the typed members below through this interface's vtable. Most
 * members first run beforeCall_ and then wrap the engine call in ReadFlag, WriteProperty or
 * CallMethod from com_call.h. CancelDownload and get_downloading skip beforeCall_.
 */
#include "windows/control_extensions.h"

#include <oleauto.h>

#include <new>
#include <utility>

#include "windows/com_call.h"
#include "windows/device_array.h"

namespace ostrane::windows {

ControlExtensions::ControlExtensions(IUnknown& outer, ostrane::OstraneControl& control,
                                     ITypeInfo& typeInfo, std::function<void()> beforeCall)
    : ControlPart(outer),
      control_(control),
      typeInfo_(typeInfo),
      beforeCall_(std::move(beforeCall)) {
  // typeInfo_ is a reference, but its lifetime is a COM count: it is taken here and given back in
  // the destructor. This lets Create release its own reference right after construction.
  typeInfo_.AddRef();
}

ControlExtensions::~ControlExtensions() {
  typeInfo_.Release();
}

HRESULT ControlExtensions::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT ControlExtensions::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  // There is exactly one type information, at index 0, so any other index fails while *info stays
  // null.
  if (index != 0) return DISP_E_BADINDEX;
  typeInfo_.AddRef();
  *info = &typeInfo_;
  return S_OK;
}

HRESULT ControlExtensions::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                         DISPID* dispids) {
  // IDispatch reserves riid for IID_NULL, and any other value is refused before the type
  // information is consulted.
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return DispGetIDsOfNames(&typeInfo_, names, count, dispids);
}

HRESULT ControlExtensions::Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  // Clears the thread's error object so that an IErrorInfo left by an earlier call cannot be
  // reported as this call's failure.
  SetErrorInfo(0, nullptr);
  // The cast picks the IOstraneControlEx vtable, which is the one typeInfo_ describes, so
  // DispInvoke reaches the right slots.
  return DispInvoke(static_cast<IOstraneControlEx*>(this), &typeInfo_, dispid, flags, params,
                    result, exception, argumentError);
}

HRESULT ControlExtensions::CancelDownload() {
  // Returns S_OK whether or not a download is running.
  control_.CancelDownload();
  return S_OK;
}

HRESULT ControlExtensions::get_verifyImage(VARIANT_BOOL* value) {
  beforeCall_();
  return ReadFlag(value, [&] { return control_.get_verifyImage(); });
}

HRESULT ControlExtensions::put_verifyImage(VARIANT_BOOL value) {
  beforeCall_();
  return WriteProperty([&] { control_.put_verifyImage(value != VARIANT_FALSE); });
}

HRESULT ControlExtensions::get_coalesceWrites(VARIANT_BOOL* value) {
  beforeCall_();
  return ReadFlag(value, [&] { return control_.get_coalesceWrites(); });
}

HRESULT ControlExtensions::put_coalesceWrites(VARIANT_BOOL value) {
  beforeCall_();
  return WriteProperty([&] { control_.put_coalesceWrites(value != VARIANT_FALSE); });
}

HRESULT ControlExtensions::InspectDevice(::OstraneResult* result) {
  beforeCall_();
  return CallMethod(result, [&] { return control_.InspectDevice(); });
}

HRESULT ControlExtensions::DiscoverDevices(VARIANT_BOOL servicePin, LONG waitMs,
                                           ::OstraneResult* result) {
  beforeCall_();
  // Checked before the cast to std::uint32_t: a wait of -1 would otherwise become 4294967295
  // milliseconds.
  if (waitMs < 0) return E_INVALIDARG;
  return CallMethod(result, [&] {
    DiscoveryOptions options;
    options.servicePin = servicePin != VARIANT_FALSE;
    options.waitMs = static_cast<std::uint32_t>(waitMs);
    return control_.DiscoverDevices(options);
  });
}

HRESULT ControlExtensions::get_discoveredDevices(VARIANT* devices) {
  if (!devices) return E_POINTER;
  // Initialised before anything can fail, so on an error the caller holds VT_EMPTY rather than
  // uninitialised memory.
  VariantInit(devices);
  beforeCall_();
  return Guarded([&] {
    // The array is stored before the type is set, so if DeviceArray throws, the VARIANT stays
    // VT_EMPTY and holds nothing to free.
    V_ARRAY(devices) = DeviceArray(control_.get_discoveredDevices());
    V_VT(devices) = VT_ARRAY | VT_VARIANT;
    return S_OK;
  });
}

HRESULT ControlExtensions::get_downloading(VARIANT_BOOL* value) {
  // Does not run beforeCall_, so reading whether a download runs never triggers the implicit
  // initialisation.
  return ReadFlag(value, [&] { return control_.get_downloading(); });
}

}  // namespace ostrane::windows
