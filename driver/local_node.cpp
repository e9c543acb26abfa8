#include "driver/local_node.h"

#include <algorithm>

#include "sim/nm_codes.h"

namespace ostrane::driver {

namespace {

using sim::FailureCode;
using sim::SuccessCode;

constexpr std::uint8_t kServiceRequest = 3;

// Domain entry layout: ID(6) subnet node length key(6).
constexpr std::size_t kEntrySubnet = 6;
constexpr std::size_t kEntryNode = 7;
constexpr std::size_t kEntryLength = 8;
constexpr std::uint8_t kEntryUnused = 0xFF;

LocalNode::Answer Success(std::uint8_t code, lon::Bytes data = {}) {
  return {true, SuccessCode(code), std::move(data)};
}

LocalNode::Answer Failure(std::uint8_t code) {
  return {true, FailureCode(code), {}};
}

bool ValidDomainLength(std::uint8_t length) {
  return length == 0 || length == 1 || length == 3 || length == 6;
}

}  // namespace

LocalNode::LocalNode(const lon::NeuronId& neuronId) : neuronId_(neuronId) {
  domainEntry_[kEntryLength] = kEntryUnused;
}

LocalNode::Answer LocalNode::Handle(std::uint8_t serviceType, std::uint8_t messageCode,
                                    std::span<const std::uint8_t> data) {
  Answer answer;
  switch (messageCode) {
    case sim::kUpdateDomain:
      answer = UpdateDomain(data);
      break;
    case sim::kQueryDomain:
      answer = QueryDomain(data);
      break;
    case sim::kSetNodeMode:
      answer = SetNodeMode(data);
      break;
    case sim::kReadMemory:
      answer = ReadMemory(data);
      break;
    default:
      answer = Failure(messageCode);
      break;
  }
  if (serviceType != kServiceRequest) return {};
  return answer;
}

LocalNode::Answer LocalNode::UpdateDomain(std::span<const std::uint8_t> data) {
  if (data.size() != 1 + domainEntry_.size() || data[0] != 0) return Failure(sim::kUpdateDomain);
  const auto entry = data.subspan(1);
  const std::uint8_t subnet = entry[kEntrySubnet];
  const std::uint8_t node = entry[kEntryNode] & 0x7F;
  // Subnet 0 and node 0 mean "none" in LonTalk addressing: such an entry could never be answered.
  if (subnet == 0 || node == 0 || !ValidDomainLength(entry[kEntryLength])) {
    return Failure(sim::kUpdateDomain);
  }
  std::copy(entry.begin(), entry.end(), domainEntry_.begin());
  // ID bytes beyond the length carry no meaning; keeping them zero makes the entry comparable.
  std::fill(domainEntry_.begin() + entry[kEntryLength], domainEntry_.begin() + kEntrySubnet, 0);
  return Success(sim::kUpdateDomain);
}

LocalNode::Answer LocalNode::QueryDomain(std::span<const std::uint8_t> data) const {
  if (data.size() != 1 || data[0] != 0) return Failure(sim::kQueryDomain);
  return Success(sim::kQueryDomain, lon::Bytes(domainEntry_.begin(), domainEntry_.end()));
}

LocalNode::Answer LocalNode::SetNodeMode(std::span<const std::uint8_t> data) {
  if (data.empty()) return Failure(sim::kSetNodeMode);
  const std::uint8_t mode = data[0];
  switch (mode) {
    case sim::kModeOffline:
    case sim::kModeOnline:
    case sim::kModeReset:  // a reset node comes back on-line
      if (data.size() != 1) return Failure(sim::kSetNodeMode);
      online_ = mode != sim::kModeOffline;
      return Success(sim::kSetNodeMode);
    case sim::kModeChangeState: {
      if (data.size() != 2) return Failure(sim::kSetNodeMode);
      const std::uint8_t state = data[1];
      if (!sim::IsValidNodeState(state)) return Failure(sim::kSetNodeMode);
      state_ = state;
      return Success(sim::kSetNodeMode);
    }
    default:
      return Failure(sim::kSetNodeMode);
  }
}

LocalNode::Answer LocalNode::ReadMemory(std::span<const std::uint8_t> data) const {
  if (data.size() != 4 || data[0] != sim::kAddressReadOnlyRelative)
    return Failure(sim::kReadMemory);
  const std::size_t offset = static_cast<std::size_t>(data[1]) << 8 | data[2];
  const std::size_t count = data[3];
  if (count == 0 || offset + count > kReadOnlySize) return Failure(sim::kReadMemory);
  const auto structure = ReadOnlyStructure();
  return Success(sim::kReadMemory,
                 lon::Bytes(structure.begin() + offset, structure.begin() + offset + count));
}

std::array<std::uint8_t, LocalNode::kReadOnlySize> LocalNode::ReadOnlyStructure() const {
  std::array<std::uint8_t, kReadOnlySize> ro{};
  std::copy(neuronId_.begin(), neuronId_.end(), ro.begin());
  ro[6] = kHostModel;
  ro[8] = ro[9] = 0xFF;    // no NV fixed table
  ro[11] = ro[12] = 0xFF;  // no self-identification structure
  // Program ID: the host node runs no Neuron application; "OSTRANE" marks it in traces.
  constexpr std::uint8_t kProgramId[8] = {'O', 'S', 'T', 'R', 'A', 'N', 'E', 0};
  std::copy(std::begin(kProgramId), std::end(kProgramId), ro.begin() + 13);
  ro[21] = state_;
  ro[22] = 0x00;  // no address table
  ro[23] = 0x0F;  // 16 receive records
  ro[24] = 0xBB;  // application buffers 66 bytes
  ro[25] = 0xBB;  // network buffers 66 bytes
  ro[26] = 0x22;
  ro[27] = 0x55;
  ro[28] = 0x55;
  return ro;
}

lon::SubnetNode LocalNode::SourceAddress() const {
  if (!configured() || !domainInUse()) return {};
  return {domainEntry_[kEntrySubnet], static_cast<std::uint8_t>(domainEntry_[kEntryNode] & 0x7F)};
}

lon::Domain LocalNode::SourceDomain() const {
  if (!configured() || !domainInUse()) return {};
  return *lon::Domain::FromBytes(
      std::span<const std::uint8_t>(domainEntry_.data(), domainEntry_[kEntryLength]));
}

bool LocalNode::SetNonGroupTimer(std::uint8_t code) {
  if (code > 15) return false;
  nonGroupTimer_ = code;
  return true;
}

bool LocalNode::domainInUse() const {
  return domainEntry_[kEntryLength] != kEntryUnused;
}

}  // namespace ostrane::driver
