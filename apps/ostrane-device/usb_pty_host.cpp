/*
 * Runs the devices of a definition file behind an emulated USB network interface on a
 * pseudo-terminal. Create reads the definitions and attaches one device node per definition to a
 * virtual channel. It wraps that channel in a MipEmulator with the chosen faults and link, and
 * hands the emulator to a MipPty. The host keeps the pty and the definitions. ClearFaults,
 * DumpMemory and Summary all reach the devices through the pty's emulator, in the order they were
 * attached.
 */
#include "apps/ostrane-device/usb_pty_host.h"

#include <fstream>
#include <ostream>
#include <stdexcept>

#include "lon/address.h"
#include "sim/device_node.h"

namespace ostrane::device {

std::unique_ptr<UsbPtyHost> UsbPtyHost::Create(const DeviceOptions& options, std::string& error) {
  sim::DefinitionFile file = sim::ReadDeviceDefinitions(options.definitionFile);
  // A definition file that cannot be read or parsed ends setup with its own description of the
  // error, and no channel is built.
  if (!file.ok()) {
    error = file.error->Describe();
    return nullptr;
  }
  auto channel = std::make_unique<sim::VirtualChannel>();
  try {
    // Devices are attached in file order, so device i on the channel is definitions_[i], which
    // Summary relies on for the names.
    for (const sim::DeviceDefinition& definition : file.devices) {
      channel->Attach(
          std::make_unique<sim::DeviceNode>(sim::NeuronDevice(definition), channel->clock()));
    }
  } catch (const std::invalid_argument& fault) {
    // A definition that NeuronDevice or Attach rejects gets the file name in front of the message;
    // devices attached before it are dropped together with the channel.
    error = options.definitionFile + ": " + fault.what();
    return nullptr;
  }
  auto emulator = std::make_unique<sim::MipEmulator>(std::move(channel), options.usbFaults,
                                                     sim::MipEmulator::kDefaultNeuronId,
                                                     sim::MipLinkSettings{}, options.usbLink);
  // MipPty::Create fills error itself when it fails.
  auto pty = sim::MipPty::Create(std::move(emulator), error);
  if (!pty) return nullptr;
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<UsbPtyHost>(new UsbPtyHost(std::move(pty), std::move(file.devices)));
}

UsbPtyHost::UsbPtyHost(std::unique_ptr<sim::MipPty> pty,
                       std::vector<sim::DeviceDefinition> definitions)
    : pty_(std::move(pty)), definitions_(std::move(definitions)) {}

void UsbPtyHost::ClearFaults() {
  sim::VirtualChannel& channel = pty_->emulator().channel();
  for (std::size_t i = 0; i < channel.deviceCount(); ++i) {
    // Each device's fault injector is replaced by a default-constructed one, so the faults from
    // its definition stop applying from here on.
    channel.device(i).device().faults() = sim::FaultInjector();
  }
}

bool UsbPtyHost::DumpMemory(const std::string& path, std::string& error) {
  // The file is truncated first. Each device's memory is then written one after another in attach
  // order, with no separator or header, so its size is the sum of the devices' memory sizes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  sim::VirtualChannel& channel = pty_->emulator().channel();
  for (std::size_t i = 0; i < channel.deviceCount(); ++i) {
    const auto memory = channel.device(i).device().memory().all();
    out.write(reinterpret_cast<const char*>(memory.data()),
              static_cast<std::streamsize>(memory.size()));
  }
  out.close();
  // The stream state is checked only after close, so this one test catches a failed open, a failed
  // write and a failed flush.
  if (!out) {
    error = "cannot write the memory dump '" + path + "'";
    return false;
  }
  return true;
}

void UsbPtyHost::Summary(std::ostream& out) {
  sim::MipEmulator& mip = pty_->emulator();
  // An emulator running the u61 link reports the u61 counters; otherwise the default link's
  // counters are printed.
  if (const sim::MipU61LinkCounters* u61 = mip.u61Link() ? &mip.u61Link()->counters() : nullptr) {
    out << "usb link u61 bytes-in=" << u61->bytesIn << " bytes-out=" << u61->bytesOut
        << " messages-in=" << u61->framesTaken << " messages-out=" << u61->framesSent
        << " frame-errors=" << u61->frameErrors << " timeouts=" << u61->timeouts << '\n';
  } else {
    const sim::MipLinkCounters& link = mip.link().counters();
    out << "usb link bytes-in=" << link.bytesIn << " bytes-out=" << link.bytesOut
        << " messages-in=" << link.messagesTaken << " messages-out=" << link.messagesSent
        << " retries=" << link.uplinkRetries << " duplicates=" << link.duplicates
        << " checksum-errors=" << link.checksumErrors << " broken=" << link.brokenMessages
        << " rejects=" << link.rejectsSent << '\n';
  }
  const sim::MipCounters& c = mip.counters();
  out << "usb interface transactions=" << c.transactions << " failed=" << c.failedTransactions
      << " local=" << c.localMessages << " resets=" << c.resets << " dropped=" << c.droppedFrames
      << '\n';
  for (std::size_t i = 0; i < mip.channel().deviceCount(); ++i) {
    const std::string& name = definitions_[i].name;
    const sim::DeviceNode& node = mip.channel().device(i);
    // A definition without a name is shown as "-" so that the line keeps the same number of
    // fields.
    out << "device " << (name.empty() ? "-" : name) << ' ' << lon::Describe(node.neuronId())
        << " requests=" << node.device().requestsReceived() << '\n';
  }
}

}  // namespace ostrane::device
