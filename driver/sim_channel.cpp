#include "driver/sim_channel.h"

#include <charconv>
#include <set>
#include <stdexcept>
#include <vector>

#include "driver/vk_status.h"
#include "platform/utf8_path.h"
#include "sim/device_definition.h"
#include "sim/neuron_device.h"

namespace ostrane::driver {

namespace {

constexpr std::uint64_t kMaxBitRate = 10'000'000;
constexpr std::uint64_t kMaxTurnaroundUs = 10'000'000;

bool ParseNumber(const std::string& text, std::uint64_t low, std::uint64_t high,
                 std::uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= low && value <= high;
}

ChannelSetupError BadValue(const DriverSetting& setting, const std::string& expected) {
  return {kVkStatusBadDefinition,
          "line " + std::to_string(setting.line) + ": '" + setting.name + "' needs " + expected};
}

}  // namespace

std::unique_ptr<sim::VirtualChannel> MakeSimChannel(const DriverDefinition& definition,
                                                    ChannelSetupError& error) {
  sim::ChannelTiming timing;
  std::vector<sim::DeviceDefinition> devices;
  bool filesGiven = false;
  bool stateFileGiven = false;
  for (const DriverSetting& setting : definition.settings) {
    std::uint64_t number = 0;
    if (setting.name == "devices") {
      filesGiven = true;
      const std::string path = Utf8FromPath(definition.ResolvePath(setting.value));
      sim::DefinitionFile file = sim::ReadDeviceDefinitions(path);
      if (!file.ok()) {
        // Line 0: the file as a whole could not be read, which is the machine's doing.
        error = {file.error->line == 0 ? kVkStatusChannelFailed : kVkStatusBadDefinition,
                 file.error->Describe()};
        return nullptr;
      }
      devices.insert(devices.end(), file.devices.begin(), file.devices.end());
    } else if (setting.name == "bit-rate") {
      if (!ParseNumber(setting.value, 1, kMaxBitRate, number)) {
        error = BadValue(setting, "a bit rate from 1 to 10000000");
        return nullptr;
      }
      timing.bitRate = static_cast<std::uint32_t>(number);
    } else if (setting.name == "turnaround-us") {
      if (!ParseNumber(setting.value, 0, kMaxTurnaroundUs, number)) {
        error = BadValue(setting, "microseconds from 0 to 10000000");
        return nullptr;
      }
      timing.turnaround = lon::Micros(number);
    } else if (setting.name == "state-file") {
      if (setting.value.empty() || stateFileGiven) {
        error = BadValue(setting, "one path, given once");
        return nullptr;
      }
      stateFileGiven = true;
    } else {
      error = UnknownSetting(setting, definition.channel);
      return nullptr;
    }
  }
  if (!filesGiven) devices.push_back(sim::BuiltInDemoDevice());

  auto channel = std::make_unique<sim::VirtualChannel>(timing);
  std::set<std::array<std::uint8_t, sim::kNeuronIdSize>> ids;
  for (const sim::DeviceDefinition& device : devices) {
    if (!ids.insert(device.neuronId).second) {
      error = {kVkStatusBadDefinition, "two devices with the Neuron ID of '" + device.name + "'"};
      return nullptr;
    }
    try {
      channel->Attach(
          std::make_unique<sim::DeviceNode>(sim::NeuronDevice(device), channel->clock()));
    } catch (const std::invalid_argument& fault) {
      error = {kVkStatusBadDefinition, fault.what()};
      return nullptr;
    }
  }
  return channel;
}

std::optional<std::filesystem::path> SimStateFile(const DriverDefinition& definition) {
  for (const DriverSetting& setting : definition.settings) {
    if (setting.name == "state-file") return definition.ResolvePath(setting.value);
  }
  return std::nullopt;
}

}  // namespace ostrane::driver
