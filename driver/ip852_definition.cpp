#include "driver/ip852_definition.h"

#include <cstdint>
#include <string>

#include "driver/ip852_secret.h"
#include "driver/vk_status.h"

namespace ostrane::driver {

namespace {

ChannelSetupError BadSetting(const DriverSetting& setting, const std::string& expected) {
  return {kVkStatusBadDefinition,
          "line " + std::to_string(setting.line) + ": '" + setting.name + "' needs " + expected};
}

// Decimal milliseconds from least to most.
std::optional<std::uint32_t> ParseMilliseconds(const std::string& text, std::uint32_t least,
                                               std::uint32_t most) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value < least || value > most) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Ip852ChannelConfig> ReadIp852Definition(const DriverDefinition& definition,
                                                      const DriverOptions& options,
                                                      ChannelSetupError& error) {
  Ip852ChannelConfig config;
  config.local = {0, kIp852DefaultPort};
  bool localSeen = false;
  const DriverSetting* secretFile = nullptr;
  for (const DriverSetting& setting : definition.settings) {
    if (setting.name == "local" || setting.name == "peer") {
      const auto endpoint = ParseIp852Endpoint(setting.value, kIp852DefaultPort);
      if (!endpoint) {
        error = BadSetting(setting, "an IPv4 address with an optional port, as 192.0.2.10:1628");
        return std::nullopt;
      }
      if (setting.name == "peer") {
        config.peers.push_back(*endpoint);
        continue;
      }
      if (localSeen) {
        error = BadSetting(setting, "to be given once");
        return std::nullopt;
      }
      localSeen = true;
      config.local = *endpoint;
    } else if (setting.name == "secret-file") {
      if (secretFile != nullptr) {
        error = BadSetting(setting, "to be given once");
        return std::nullopt;
      }
      secretFile = &setting;
    } else if (setting.name == "pcap") {
      config.pcapPath = definition.ResolvePath(setting.value);
    } else if (setting.name == "timestamp-window") {
      const auto window = ParseMilliseconds(setting.value, Ip852Channel::kLeastTimestampWindow,
                                            Ip852Channel::kMostTimestampWindow);
      if (!window) {
        error = BadSetting(
            setting, "milliseconds from " + std::to_string(Ip852Channel::kLeastTimestampWindow) +
                         " to " + std::to_string(Ip852Channel::kMostTimestampWindow));
        return std::nullopt;
      }
      config.timestampWindow = *window;
    } else if (setting.name == "escrow-time") {
      const auto escrow = ParseMilliseconds(setting.value, 0, Ip852Channel::kMostEscrowTime);
      if (!escrow) {
        error = BadSetting(
            setting, "milliseconds from 0 to " + std::to_string(Ip852Channel::kMostEscrowTime));
        return std::nullopt;
      }
      config.escrowTime = *escrow;
    } else if (setting.name == "config-server") {
      const auto endpoint = ParseIp852Endpoint(setting.value, kIp852ConfigServerPort);
      if (!endpoint || endpoint->address == 0 || endpoint->port == 0) {
        error = BadSetting(setting, "an IPv4 address with an optional port, as 192.0.2.5:1629");
        return std::nullopt;
      }
      config.configServer = *endpoint;
    } else if (setting.name == "join-wait") {
      const auto wait = ParseMilliseconds(setting.value, 1, 60'000);
      if (!wait) {
        error = BadSetting(setting, "milliseconds from 1 to 60000");
        return std::nullopt;
      }
      config.joinWait = *wait;
    } else if (setting.name == "timestamps") {
      if (setting.value != "clock" && setting.value != "none") {
        error = BadSetting(setting, "'clock' or 'none'");
        return std::nullopt;
      }
      config.stampTimestamps = setting.value == "clock";
    } else {
      error = UnknownSetting(setting, definition.channel);
      return std::nullopt;
    }
  }
  if (config.peers.empty() && !config.configServer) {
    error = {kVkStatusBadDefinition,
             "an ip852 channel needs at least one 'peer' line or a 'config-server'"};
    return std::nullopt;
  }
  if (secretFile != nullptr) {
    std::string why;
    config.secret = ReadCnipSecretFile(definition.ResolvePath(secretFile->value), why);
    if (!config.secret) {
      error = {kVkStatusChannelFailed, "line " + std::to_string(secretFile->line) + ": " + why};
      return std::nullopt;
    }
  }
  if (!options.pcapPath.empty()) config.pcapPath = options.pcapPath;
  // A definition outside the catalogue (a test's) has no key directory to keep state in.
  if (!definition.baseDirectory.empty()) {
    config.statePath = definition.baseDirectory / kIp852StateFile;
  }
  return config;
}

std::unique_ptr<lon::Channel> MakeIp852Channel(const DriverDefinition& definition,
                                               const DriverOptions& options,
                                               ChannelSetupError& error) {
  return OpenIp852Channel(definition, options, error);
}

std::unique_ptr<Ip852Channel> OpenIp852Channel(const DriverDefinition& definition,
                                               const DriverOptions& options,
                                               ChannelSetupError& error) {
  std::optional<Ip852ChannelConfig> config = ReadIp852Definition(definition, options, error);
  if (!config) return nullptr;
  std::string why;
  std::unique_ptr<Ip852Channel> channel = Ip852Channel::Open(std::move(*config), why);
  if (!channel) {
    error = {kVkStatusChannelFailed, why};
    return nullptr;
  }
  return channel;
}

}  // namespace ostrane::driver
