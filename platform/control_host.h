// ControlHost: the services the component's host provides: delivering DownloadEvent, taking
// property-changed notices, a property store, and sizing.
//
// The control calls these on the host's single thread. FireDownloadEvent may throw; the control
// swallows any such failure. Property store operations throw ControlFailure when the store
// fails, and the control lets that reach the host as the failure of its request.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

namespace ostrane {

// The one exception type that goes back to a host: a refused property write, a failed restore
// or save. Faults inside a download never reach the host this way; they become result codes.
class ControlFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A call refused because a download is running on the control (an event handler calling back
// in); the running download is left as it was.
class ControlBusy : public ControlFailure {
 public:
  using ControlFailure::ControlFailure;
};

// A stored property value: the store keeps the type it was written with.
using PropertyValue = std::variant<std::string, std::int32_t, std::int16_t, bool>;

class PropertyStore {
 public:
  // The stored value for key, or defaultValue when the store holds none.
  virtual PropertyValue ReadProperty(const std::string& key, const PropertyValue& defaultValue) = 0;
  // Stores value under key; the default lets the store leave out a value equal to it.
  virtual void WriteProperty(const std::string& key, const PropertyValue& value,
                             const PropertyValue& defaultValue) = 0;

 protected:
  ~PropertyStore() = default;
};

class ControlHost {
 public:
  virtual ~ControlHost() = default;

  virtual void FireDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                                 const std::string& description) = 0;
  // The saved property stored under key has changed.
  virtual void PropertyChanged(const std::string& key) = 0;
  // The control's own size in pixels; called by the control when it sets its extent.
  virtual void SetExtent(std::int32_t width, std::int32_t height) = 0;
};

}  // namespace ostrane
