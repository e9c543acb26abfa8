// The IPv4 addresses of this machine, to refuse a local address to bind that no interface has
// before a driver is written that could never open: `drivers add --local`.
//
// The any-address (0.0.0.0) and every loopback address (127.0.0.0/8, which the loopback
// interface answers whole) count as this machine's whatever the list says. Stateless.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrane::cli {

// Host byte order, as Ip852Endpoint keeps them: 127.0.0.1 is 0x7F000001.
using AddressList = std::vector<std::uint32_t>;
// Where a command gets the machine's addresses from; nothing when they cannot be read.
using MachineAddressSource = std::function<std::optional<AddressList>()>;

// The addresses of the machine's interfaces that are up (getifaddrs); nothing when the system
// cannot list them.
std::optional<AddressList> MachineAddresses();

// Whether the address may be bound here. When the machine's addresses are unknown, any address
// passes: the driver's open says so if the system refuses it.
bool IsAddressOfThisMachine(std::uint32_t address, const std::optional<AddressList>& machine);

// "127.0.0.1, 192.0.2.10": the addresses for a message, loopback ones left out unless alone.
std::string AddressesText(const AddressList& addresses);

}  // namespace ostrane::cli
