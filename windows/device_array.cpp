#include "windows/device_array.h"

#include <oleauto.h>

#include <new>

#include "windows/bstr_text.h"

namespace ostrane::windows {

namespace {

SAFEARRAY* NewVariantArray(std::size_t count) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
  if (!array) throw std::bad_alloc();
  return array;
}

// Puts value (whose content the array copies) at index; the array is destroyed on failure.
void Put(SAFEARRAY* array, LONG index, VARIANT& value) {
  const HRESULT hr = SafeArrayPutElement(array, &index, &value);
  VariantClear(&value);
  if (FAILED(hr)) {
    SafeArrayDestroy(array);
    throw std::bad_alloc();
  }
}

VARIANT TextValue(const std::string& utf8) {
  VARIANT value;
  VariantInit(&value);
  V_BSTR(&value) = BstrFromUtf8(utf8);
  V_VT(&value) = VT_BSTR;
  return value;
}

SAFEARRAY* DeviceRow(const DiscoveredDevice& device) {
  SAFEARRAY* row = NewVariantArray(3);
  VARIANT neuronId = TextValue(device.neuronId);
  Put(row, 0, neuronId);
  VARIANT programId = TextValue(device.programId);
  Put(row, 1, programId);
  VARIANT state;
  VariantInit(&state);
  V_VT(&state) = VT_I4;
  V_I4(&state) = device.statusAnswered ? device.nodeState : -1;
  Put(row, 2, state);
  return row;
}

}  // namespace

SAFEARRAY* DeviceArray(const std::vector<DiscoveredDevice>& devices) {
  SAFEARRAY* array = NewVariantArray(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    VARIANT row;
    VariantInit(&row);
    try {
      V_ARRAY(&row) = DeviceRow(devices[i]);
    } catch (...) {
      SafeArrayDestroy(array);
      throw;
    }
    V_VT(&row) = VT_ARRAY | VT_VARIANT;
    Put(array, static_cast<LONG>(i), row);
  }
  return array;
}

}  // namespace ostrane::windows
