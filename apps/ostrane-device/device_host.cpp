#include "apps/ostrane-device/device_host.h"

#include <algorithm>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "driver/ip852_secret.h"
#include "lon/frame.h"
#include "sim/neuron_device.h"

namespace ostrane::device {

namespace {

std::string DescribeFrame(const lon::Bytes& bytes) {
  lon::FrameError error = lon::FrameError::kNone;
  const auto frame = lon::Frame::Decode(bytes, error);
  if (frame) return frame->Describe();
  std::string text = "(";
  text += lon::Describe(error);
  text += ')';
  return text;
}

std::string Describe(const sim::DeviceNodeCounters& c) {
  const std::pair<const char*, std::uint64_t> fields[] = {
      {"frames-heard", c.framesHeard},  {"corrupt-frames", c.corruptFrames},
      {"frames-for-us", c.framesForUs}, {"frames-lost", c.framesLost},
      {"duplicates", c.duplicates},     {"records-full", c.recordsFull},
      {"answers-sent", c.answersSent},
  };
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += ' ';
    text += name;
    text += '=';
    text += std::to_string(value);
  }
  return text;
}

}  // namespace

std::unique_ptr<DeviceHost> DeviceHost::Create(const DeviceOptions& options, std::string& error) {
  sim::DefinitionFile file = sim::ReadDeviceDefinitions(options.definitionFile);
  if (!file.ok()) {
    error = file.error->Describe();
    return nullptr;
  }
  driver::Ip852ChannelConfig config;
  config.local = options.local;
  config.peers = options.peers;
  config.acceptLoopbackSenders = options.peerAnyLoopback;
  config.pcapPath = options.pcapFile;
  config.lossShare = options.dropShare;
  config.lossSeed = options.seed;
  if (!options.secretFile.empty()) {
    config.secret = driver::ReadCnipSecretFile(options.secretFile, error);
    if (!config.secret) return nullptr;
  }
  auto channel = driver::Ip852Channel::Open(std::move(config), error);
  if (!channel) return nullptr;
  std::unique_ptr<DeviceHost> host(new DeviceHost(std::move(channel), std::move(file.devices)));
  try {
    const lon::Micros now = host->channel_->clock().Now();
    for (const sim::DeviceDefinition& definition : host->definitions_) {
      host->nodes_.push_back(std::make_unique<sim::DeviceNode>(sim::NeuronDevice(definition),
                                                               host->channel_->clock()));
      host->nextPress_.push_back(
          definition.servicePinEvery == 0
              ? lon::Micros::max()
              : now + lon::Micros(std::int64_t{definition.servicePinEvery} * 1'000));
    }
  } catch (const std::invalid_argument& fault) {
    error = options.definitionFile + ": " + fault.what();
    return nullptr;
  }
  return host;
}

DeviceHost::DeviceHost(std::unique_ptr<driver::Ip852Channel> channel,
                       std::vector<sim::DeviceDefinition> definitions)
    : channel_(std::move(channel)), definitions_(std::move(definitions)) {}

void DeviceHost::Serve(const std::function<bool()>& stopRequested, std::ostream* log,
                       lon::Micros pollPeriod) {
  log_ = log;
  while (!stopRequested()) {
    const lon::Micros nextPress = PressDuePins();
    const auto frame = channel_->Receive(std::min(channel_->clock().Now() + pollPeriod, nextPress));
    if (frame) Take(*frame, log);
  }
  log_ = nullptr;
}

void DeviceHost::PressServicePins() {
  for (std::size_t i = 0; i < nodes_.size(); ++i) PressServicePin(i);
}

void DeviceHost::PressServicePin(std::size_t index) {
  for (const lon::Bytes& frame : nodes_[index]->ServicePinFrames()) {
    channel_->Send(frame);
    if (log_ != nullptr) *log_ << "tx " << DescribeFrame(frame) << '\n';
  }
  if (log_ != nullptr) log_->flush();
}

lon::Micros DeviceHost::PressDuePins() {
  const lon::Micros now = channel_->clock().Now();
  lon::Micros next = lon::Micros::max();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nextPress_[i] <= now) {
      PressServicePin(i);
      // A host that was busy does not catch up: the next press is one period from now.
      nextPress_[i] = now + lon::Micros(std::int64_t{definitions_[i].servicePinEvery} * 1'000);
    }
    next = std::min(next, nextPress_[i]);
  }
  return next;
}

void DeviceHost::Take(const lon::Bytes& frame, std::ostream* log) {
  if (log != nullptr) {
    *log << "rx " << channel_->lastSender().ToString() << ' ' << DescribeFrame(frame) << '\n';
  }
  for (const auto& node : nodes_) {
    const auto answer = node->OnFrame(frame);
    if (!answer) continue;
    channel_->Send(*answer);
    if (log != nullptr) *log << "tx " << DescribeFrame(*answer) << '\n';
  }
  if (log != nullptr) log->flush();
}

void DeviceHost::ClearFaults() {
  for (const auto& node : nodes_) node->device().faults() = sim::FaultInjector();
}

bool DeviceHost::DumpMemory(const std::string& path, std::string& error) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& node : nodes_) {
    const auto memory = node->device().memory().all();
    out.write(reinterpret_cast<const char*>(memory.data()),
              static_cast<std::streamsize>(memory.size()));
  }
  out.close();
  if (!out) {
    error = "cannot write the memory dump '" + path + "'";
    return false;
  }
  return true;
}

void DeviceHost::Summary(std::ostream& out) const {
  out << "ip852 " << driver::Describe(channel_->counters()) << '\n';
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const std::string& name = definitions_[i].name;
    out << "device " << (name.empty() ? "-" : name) << ' ' << lon::Describe(nodes_[i]->neuronId())
        << ' ' << Describe(nodes_[i]->counters()) << '\n';
  }
}

}  // namespace ostrane::device
