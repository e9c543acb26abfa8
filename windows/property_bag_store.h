// PropertyBagStore: the control's PropertyStore over a host's IPropertyBag, for
// IPersistPropertyBag::Load and Save.
//
// Reading asks the bag for the key's value in whatever type it holds. A bag that answers
// E_INVALIDARG, or gives an empty VARIANT, holds none: the default is returned. Strings,
// 32-bit and 16-bit integers and Booleans come back as they are; other integer types become a
// 32-bit integer and anything else its text, both through the variant conversions, and the
// control then decides whether the row accepts it. Any other failure of the bag throws
// ControlFailure, which ends the request.
//
// Writing stores strings as VT_BSTR, Booleans as VT_BOOL and integers as VT_I4; a value equal
// to its default is written all the same (a bag keeps no defaults).
//
// A failure of Load (the bag's, or a value its row refuses) goes to the host's error log, when it
// gave one, through ReportLoadFailure: under the key last read, with the failure's text.
//
// Lives for one request; the bag (and error log, which may be null) must outlive it.
#pragma once

#include <ocidl.h>

#include <string>

#include "platform/control_host.h"

namespace ostrane::windows {

class PropertyBagStore final : public PropertyStore {
 public:
  PropertyBagStore(IPropertyBag& bag, IErrorLog* errorLog) : bag_(bag), errorLog_(errorLog) {}

  PropertyValue ReadProperty(const std::string& key, const PropertyValue& defaultValue) override;
  void WriteProperty(const std::string& key, const PropertyValue& value,
                     const PropertyValue& defaultValue) override;

  // IErrorLog::AddError for the key last read; nothing without an error log or a key read.
  void ReportLoadFailure(const std::string& text) noexcept;

 private:
  IPropertyBag& bag_;
  IErrorLog* errorLog_;
  std::string lastKey_;
};

}  // namespace ostrane::windows
