// cNetwork: construction, the end of the engine, the settings with their own rules (clamped
// transport values, the parsed Neuron ID), the list of firmware versions that need the patch, and
// the forwarding of events to the control.
#include <algorithm>
#include <cstddef>
#include <string>

#include "engine/c_network.h"
#include "engine/hex_text.h"
#include "platform/control_host.h"

namespace ostrane {

namespace {

constexpr std::int32_t kTransportMin = 0;
constexpr std::int32_t kTransportMax = 15;

std::int32_t ClampTransportValue(std::int32_t v) {
  return std::clamp(v, kTransportMin, kTransportMax);
}

}  // namespace

cNetwork::cNetwork(DriverLibrary& library) : library_(library) {}

cNetwork::~cNetwork() {
  firmwaresForPatch_.clear();
  firmwaresForPatch_.shrink_to_fit();
  control_ = nullptr;
  // The end of the engine is the host releasing the control: nothing may escape from here, and no
  // one is listening any more for a reason the driver could not be closed.
  try {
    CloseDriver();
  } catch (...) {
  }
}

void cNetwork::put_retries(std::int32_t v) {
  retries_ = ClampTransportValue(v);
}

void cNetwork::put_repeatTimer(std::int32_t v) {
  repeatTimer_ = ClampTransportValue(v);
}

void cNetwork::put_transmitTimer(std::int32_t v) {
  transmitTimer_ = ClampTransportValue(v);
}

void cNetwork::put_NeuronId(const std::string& v) {
  // The text is kept even when it cannot be parsed, so that a later download sees a Neuron ID
  // that is set and the host reads back what it wrote.
  NeuronId_ = v;
  std::fill_n(neuronIdBytes_.begin(), 6, std::uint8_t{0});

  // Only as many characters as a Neuron ID may have are quoted: the text may be of any length.
  const std::size_t mostCharacters = 2 * neuronIdBytes_.size();
  const std::string quoted =
      "NeuronId \"" + v.substr(0, mostCharacters) + (v.size() > mostCharacters ? "...\"" : "\"");
  for (std::size_t p = 0; p < v.size(); p += 2) {
    const std::size_t index = p / 2;
    if (index >= neuronIdBytes_.size()) {
      throw ControlFailure(quoted + " is longer than " + std::to_string(mostCharacters) +
                           " characters");
    }
    const auto value = hex_text::ByteAt(v, p);
    if (!value) {
      throw ControlFailure(quoted + " is not hexadecimal at \"" + v.substr(p, 2) +
                           "\" (character " + std::to_string(p + 1) + ")");
    }
    neuronIdBytes_[index] = *value;
  }
}

void cNetwork::AddFirmwareForPatch(std::int32_t newFirmware) {
  if (std::find(firmwaresForPatch_.begin(), firmwaresForPatch_.end(), newFirmware) !=
      firmwaresForPatch_.end()) {
    return;
  }
  firmwaresForPatch_.push_back(newFirmware);
}

void cNetwork::RemoveFirmwareForPatch(std::int32_t newFirmware) {
  const auto found = std::find(firmwaresForPatch_.begin(), firmwaresForPatch_.end(), newFirmware);
  if (found != firmwaresForPatch_.end()) firmwaresForPatch_.erase(found);
}

void cNetwork::ClearFirmwaresForPatch() {
  firmwaresForPatch_.clear();
}

bool cNetwork::NeedsFirmwarePatch(std::int32_t firmwareVersion) const {
  if (firmwareVersion < firmwareForNoPatch_) return true;
  return std::find(firmwaresForPatch_.begin(), firmwaresForPatch_.end(), firmwareVersion) !=
         firmwaresForPatch_.end();
}

void cNetwork::RaiseDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                                  const std::string& description) {
  if (control_ != nullptr) control_->RaiseDownloadEvent(typeEvent, codeEvent, description);
}

}  // namespace ostrane
