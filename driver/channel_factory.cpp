#include "driver/channel_factory.h"

#include "driver/ip852_definition.h"
#include "driver/sim_channel.h"
#include "driver/vk_status.h"
#ifndef OSTRANE_DRIVER_NO_LOCAL_INTERFACES
#include "driver/lonnet_interface.h"
#include "driver/usb_definition.h"
#endif

namespace ostrane::driver {

namespace {

std::unique_ptr<lon::Channel> MakeSim(const DriverDefinition& definition, const DriverOptions&,
                                      ChannelSetupError& error) {
  return MakeSimChannel(definition, error);
}

constexpr ChannelType kChannelTypes[] = {
    {"sim", &MakeSim, true},
    {"ip852", &MakeIp852Channel, false},
#ifndef OSTRANE_DRIVER_NO_LOCAL_INTERFACES
    {"usb", nullptr, false, &MakeUsbInterface},
    {"lonnet", nullptr, false, &MakeLonnetInterface},
#endif
};

}  // namespace

const ChannelType* FindChannelType(std::string_view name) {
  for (const ChannelType& type : kChannelTypes) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

ChannelSetupError UnknownSetting(const DriverSetting& setting, std::string_view channelType) {
  return {kVkStatusBadDefinition, "line " + std::to_string(setting.line) + ": '" + setting.name +
                                      "' is not a setting of channel type '" +
                                      std::string(channelType) + "'"};
}

}  // namespace ostrane::driver
