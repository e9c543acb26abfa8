#include "driver/channel_destination.h"

#include <vector>

#include "driver/ip852_endpoint.h"

namespace ostrane::driver {

namespace {

std::vector<std::string> Values(const DriverDefinition& definition, const std::string& name) {
  std::vector<std::string> values;
  for (const DriverSetting& setting : definition.settings) {
    if (setting.name == name) values.push_back(setting.value);
  }
  return values;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// With the port the channel would use when the value gives none.
std::string Endpoint(const std::string& value, std::uint16_t defaultPort) {
  const auto endpoint = ParseIp852Endpoint(value, defaultPort);
  return endpoint ? endpoint->ToString() : value;
}

std::string Ip852Destination(const DriverDefinition& definition) {
  std::vector<std::string> parts;
  for (const std::string& server : Values(definition, "config-server")) {
    parts.push_back("config-server " + Endpoint(server, kIp852ConfigServerPort));
  }
  for (const std::string& peer : Values(definition, "peer")) {
    parts.push_back(Endpoint(peer, kIp852DefaultPort));
  }
  return parts.empty() ? "no peer" : Joined(parts, " ");
}

// The files as written: a relative one is in the driver's own folder, and stays short.
std::string SimDestination(const DriverDefinition& definition) {
  const std::vector<std::string> files = Values(definition, "devices");
  return files.empty() ? "simulated (built-in demo device)"
                       : "simulated (devices " + Joined(files, ", ") + ")";
}

// The last value of the setting, as the channel takes it; fallback when there is none.
std::string LastValue(const DriverDefinition& definition, const std::string& name,
                      const char* fallback) {
  const std::vector<std::string> values = Values(definition, name);
  return values.empty() ? fallback : values.back();
}

}  // namespace

std::string ChannelDestination(const DriverDefinition& definition) {
  if (definition.channel == "ip852") return Ip852Destination(definition);
  if (definition.channel == "sim") return SimDestination(definition);
  if (definition.channel == "usb") return LastValue(definition, "device", "no device");
  if (definition.channel == "lonnet") return LastValue(definition, "interface", "no device");
  return "unknown channel type";
}

}  // namespace ostrane::driver
