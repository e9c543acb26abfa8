#include "apps/ostrane-device/device_host.h"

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
    for (const sim::DeviceDefinition& definition : host->definitions_) {
      host->nodes_.push_back(std::make_unique<sim::DeviceNode>(sim::NeuronDevice(definition),
                                                               host->channel_->clock()));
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
  while (!stopRequested()) {
    const auto frame = channel_->Receive(channel_->clock().Now() + pollPeriod);
    if (frame) Take(*frame, log);
  }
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
