/*
 * Lists the IPv4 addresses of the machine's interfaces that are up, through getifaddrs, and checks
 * a candidate bind address against that list. The any-address, every loopback address and an
 * unreadable list all pass the check, so only a known list can refuse an address. AddressesText
 * turns a list into message text through Ip852Endpoint's own text form, dropping loopback entries.
 */
#include "apps/ostrane/inputs/machine_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "driver/ip852_endpoint.h"

namespace ostrane::cli {

namespace {

bool IsLoopback(std::uint32_t address) {
  return driver::Ip852Endpoint{address, 0}.IsLoopback();
}

std::string AddressText(std::uint32_t address) {
  const std::string endpoint = driver::Ip852Endpoint{address, 0}.ToString();
  // Everything from the last ':' on is dropped, which keeps only the address part of the endpoint
  // text.
  return endpoint.substr(0, endpoint.rfind(':'));
}

}  // namespace

std::optional<AddressList> MachineAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  AddressList addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Only IPv4 entries count: entries without an address, and those of any other family, are
    // skipped.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    addresses.push_back(driver::Ip852Endpoint::FromSockaddr(*inet).address);
  }
  ::freeifaddrs(list);
  return addresses;
}

bool IsAddressOfThisMachine(std::uint32_t address, const std::optional<AddressList>& machine) {
  // Zero, loopback or an unknown list is accepted without searching.
  if (address == 0 || IsLoopback(address) || !machine) return true;
  return std::find(machine->begin(), machine->end(), address) != machine->end();
}

std::string AddressesText(const AddressList& addresses) {
  std::string text;
  for (const std::uint32_t address : addresses) {
    if (IsLoopback(address)) continue;
    text += (text.empty() ? "" : ", ") + AddressText(address);
  }
  return text.empty() ? "127.0.0.1" : text;
}

}  // namespace ostrane::cli
