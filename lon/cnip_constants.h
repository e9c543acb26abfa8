// CN/IP (IP-852) packet constants. docs/wire-format.md describes the packet in prose;
// cnip_packet.h is the codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrane::lon {

inline constexpr std::size_t kCnipHeaderSize = 20;
inline constexpr std::size_t kCnipExtensionWordSize = 4;
// The MD5 digest that follows a packet whose security flag is set; not counted in its size.
inline constexpr std::size_t kCnipDigestSize = 16;

// Byte 2: version in bits 4..0; bit 7 announces a vendor-private packet.
inline constexpr std::uint8_t kCnipVersion = 1;
inline constexpr std::uint8_t kCnipVersionMask = 0x1F;
inline constexpr std::uint8_t kCnipVendorPrivate = 0x80;

// Byte 5: bit 5 security (digest appended); bits 4..0 protocol.
inline constexpr std::uint8_t kCnipFlagSecurity = 0x20;
inline constexpr std::uint8_t kCnipProtocolMask = 0x1F;
inline constexpr std::uint8_t kCnipProtocolLonTalk = 0;

// Byte 3: packet types.
inline constexpr std::uint8_t kCnipTypeData = 0x01;
inline constexpr std::uint8_t kCnipTypeDeviceRegistration = 0x03;
inline constexpr std::uint8_t kCnipTypeChannelMembership = 0x04;
inline constexpr std::uint8_t kCnipTypeSendList = 0x06;
inline constexpr std::uint8_t kCnipTypeAcknowledge = 0x07;
inline constexpr std::uint8_t kCnipTypeChannelRouting = 0x08;
inline constexpr std::uint8_t kCnipTypeStatisticsRequest = 0x60;
inline constexpr std::uint8_t kCnipTypeDeviceConfigurationRequest = 0x63;
inline constexpr std::uint8_t kCnipTypeChannelMembershipRequest = 0x64;
inline constexpr std::uint8_t kCnipTypeSendListRequest = 0x66;
inline constexpr std::uint8_t kCnipTypeChannelRoutingRequest = 0x68;
inline constexpr std::uint8_t kCnipTypeStatisticsResponse = 0x70;
inline constexpr std::uint8_t kCnipTypeDeviceConfiguration = 0x71;
inline constexpr std::uint8_t kCnipTypeSegment = 0x7F;

// The standard vendor code.
inline constexpr std::uint16_t kCnipVendorStandard = 0;

}  // namespace ostrane::lon
