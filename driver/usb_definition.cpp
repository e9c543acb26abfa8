#include "driver/usb_definition.h"

#include <charconv>
#include <optional>

#include "driver/serial_port.h"
#include "driver/usb_interface.h"
#include "driver/vk_status.h"
#include "lon/u61_link_codec.h"
#include "platform/output_file.h"
#include "platform/utf8_path.h"

namespace ostrane::driver {

namespace {

constexpr std::uint32_t kU50Baud = 115'200;

// As the vendor's daemon tells the two apart: an FTDI tty is MIP/U61, anything else MIP/U50.
std::string DefaultLink(const std::string& device) {
  return device.find("ttyUSB") != std::string::npos ? "u61" : "u50";
}

ChannelSetupError Bad(const DriverSetting& setting, const std::string& why) {
  return {kVkStatusBadDefinition,
          "line " + std::to_string(setting.line) + ": '" + setting.name + "' " + why};
}

}  // namespace

std::unique_ptr<Layer5Link> MakeUsbInterface(const DriverDefinition& definition,
                                             const DriverOptions&, ChannelSetupError& error) {
  std::string device;
  std::string link;
  std::optional<std::uint32_t> baud;
  std::string rawLogPath;
  bool rawLogAppend = false;
  for (const DriverSetting& setting : definition.settings) {
    if (setting.name == "device") {
      device = setting.value;
    } else if (setting.name == "link" || setting.name == "family") {
      if (setting.value != "u50" && setting.value != "u61") {
        error = Bad(setting, "must be u50 or u61");
        return nullptr;
      }
      link = setting.value;
    } else if (setting.name == "baud") {
      const char* end = setting.value.data() + setting.value.size();
      const auto [ptr, ec] = std::from_chars(setting.value.data(), end, baud.emplace());
      if (ec != std::errc() || ptr != end || *baud == 0) {
        error = Bad(setting, "needs a line speed such as 115200");
        return nullptr;
      }
    } else if (setting.name == "raw-log") {
      rawLogPath = Utf8FromPath(definition.ResolvePath(setting.value));
    } else if (setting.name == "raw-log-append") {
      if (setting.value != "yes" && setting.value != "no") {
        error = Bad(setting, "must be yes or no");
        return nullptr;
      }
      rawLogAppend = setting.value == "yes";
    } else {
      error = UnknownSetting(setting, definition.channel);
      return nullptr;
    }
  }
  if (device.empty()) {
    error = {kVkStatusBadDefinition, "a usb driver needs 'device = /dev/ttyACM0' (its tty)"};
    return nullptr;
  }
  if (link.empty()) link = DefaultLink(device);
  const bool u61 = link == "u61";
  std::string why;
  auto port = OpenPosixSerialPort(device, baud.value_or(u61 ? lon::kU61Baud : kU50Baud), why);
  if (!port) {
    error = {kVkStatusChannelFailed, why};
    return nullptr;
  }
  std::unique_ptr<std::ostream> rawLog;
  if (!rawLogPath.empty()) {
    rawLog = OpenOutputStream(rawLogPath, rawLogAppend, why);
    if (!rawLog) {
      error = {kVkStatusChannelFailed, "cannot write the raw log '" + rawLogPath + "': " + why};
      return nullptr;
    }
  }
  if (u61) return UsbInterface::OpenU61(std::move(port), std::move(rawLog));
  auto usb = UsbInterface::Open(std::move(port), device, std::move(rawLog), why);
  if (!usb) {
    error = {kVkStatusChannelFailed, why};
    return nullptr;
  }
  return usb;
}

}  // namespace ostrane::driver
