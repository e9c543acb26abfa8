// ControlExtensions: IOstraneControlEx, the component's extensions on COM (docs/extensions.md):
// CancelDownload, verifyImage, coalesceWrites, the dry run (InspectDevice), discovery, and
// whether a download runs.
//
// It lives inside the control object as a second dual interface with its own IDispatch (its own
// type info and DISPIDs 101-107), so that IOstraneControl stays exactly as published. AddRef,
// Release and QueryInterface go to the control object, whose identity it shares. Script hosts,
// which see only the default interface, reach the same members through the control's IDispatch
// (control_object.h), by the same names and DISPIDs.
//
// discoveredDevices is a VARIANT holding an array (VT_ARRAY|VT_VARIANT, from 0) with one element
// per device, each itself an array of three: the Neuron ID and the program ID as texts, and the
// node state of its Query Status answer as a long (-1 when it did not answer). VBScript reads it
// as devices(i)(0), PowerShell as $devices[$i][0].
//
// CancelDownload may be called from a DownloadEvent handler or another thread: it only sets the
// engine's flag. Every other member is refused while a download runs, as the component refuses
// it (ControlBusy, E_UNEXPECTED), except the reads.
#pragma once

#include <oaidl.h>

#include <functional>

#include "control/ostrane_control.h"
#include "windows/control_part.h"
#include "windows/ostrane_idl.h"

namespace ostrane::windows {

class ControlExtensions final : public ControlPart<IOstraneControlEx> {
 public:
  // outer: the control object. beforeCall: run before every member (the control's implicit
  // initialisation).
  ControlExtensions(IUnknown& outer, ostrane::OstraneControl& control, ITypeInfo& typeInfo,
                    std::function<void()> beforeCall);
  ~ControlExtensions();

  // DISPIDs 101-107, the extensions' own.
  static bool IsExtension(DISPID dispid) { return dispid >= 101 && dispid <= 107; }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* dispids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override;

  // IOstraneControlEx
  HRESULT STDMETHODCALLTYPE CancelDownload() override;
  HRESULT STDMETHODCALLTYPE get_verifyImage(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_verifyImage(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_coalesceWrites(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_coalesceWrites(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE InspectDevice(::OstraneResult* result) override;
  HRESULT STDMETHODCALLTYPE DiscoverDevices(VARIANT_BOOL servicePin, LONG waitMs,
                                            ::OstraneResult* result) override;
  HRESULT STDMETHODCALLTYPE get_discoveredDevices(VARIANT* devices) override;
  HRESULT STDMETHODCALLTYPE get_downloading(VARIANT_BOOL* value) override;

 private:
  ostrane::OstraneControl& control_;
  ITypeInfo& typeInfo_;
  std::function<void()> beforeCall_;
};

}  // namespace ostrane::windows
