#include "apps/ostrane-device/device_host.h"

#include <cstdio>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "driver/ip852_secret.h"
#include "lon/frame.h"
#include "platform/output_file.h"
#include "sim/neuron_device.h"

namespace ostrane::device {

namespace {

// Frames held at once each way: far more than a download keeps in flight; a flood beyond it
// waits in the socket's buffer instead.
constexpr std::size_t kDelayLineFrames = 4096;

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
  config.configServer = options.configServer;
  config.pcapPath = options.pcapFile;
  config.lossShare = options.dropShare;
  config.lossSeed = options.seed;
  config.escrowTime = options.escrowTime;
  if (!options.secretFile.empty()) {
    config.secret = driver::ReadCnipSecretFile(options.secretFile, error);
    if (!config.secret) return nullptr;
  }
  const bool authenticated = config.secret.has_value();
  auto channel = driver::Ip852Channel::Open(std::move(config), error);
  if (!channel) return nullptr;
  std::unique_ptr<DeviceHost> host(
      new DeviceHost(std::move(channel), std::move(file.devices), options.delay, authenticated));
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
                       std::vector<sim::DeviceDefinition> definitions, lon::Micros delay,
                       bool authenticated)
    : channel_(std::move(channel)),
      memberAnswers_(*channel_, authenticated, "ostrane-device"),
      definitions_(std::move(definitions)),
      arrivals_(delay, kDelayLineFrames),
      answers_(delay, kDelayLineFrames) {}

void DeviceHost::Serve(const std::function<bool()>& stopRequested, std::ostream* log,
                       lon::Micros pollPeriod) {
  const lon::Clock& clock = channel_->clock();
  log_ = log;
  while (!stopRequested()) {
    const lon::Micros nextPress = PressDuePins();
    // Without a delay every frame is due at once, so this is the plain receive-and-answer loop.
    TakeDueFrames(log);
    SendDueAnswers(log);
    const lon::Micros wake = std::min(NextWake(clock.Now() + pollPeriod), nextPress);
    if (!arrivals_.HasRoom()) {
      std::this_thread::sleep_for(std::max(wake - clock.Now(), lon::Micros(0)));
      continue;
    }
    auto frame = channel_->Receive(wake);
    if (frame) arrivals_.Push(clock.Now(), Arrival{std::move(*frame), channel_->lastSender()});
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

void DeviceHost::TakeDueFrames(std::ostream* log) {
  while (answers_.HasRoom(nodes_.size())) {
    const auto arrival = arrivals_.PopDue(channel_->clock().Now());
    if (!arrival) return;
    Take(*arrival, log);
  }
}

void DeviceHost::SendDueAnswers(std::ostream* log) {
  while (const auto answer = answers_.PopDue(channel_->clock().Now())) {
    channel_->Send(*answer);
    if (log != nullptr) *log << "tx " << DescribeFrame(*answer) << '\n';
  }
  if (log != nullptr) log->flush();
}

lon::Micros DeviceHost::NextWake(lon::Micros pollDeadline) const {
  lon::Micros wake = pollDeadline;
  if (const auto due = answers_.NextDue()) wake = std::min(wake, *due);
  // An arrival whose answers have no room yet waits for an answer to leave instead.
  if (const auto due = arrivals_.NextDue(); due && answers_.HasRoom(nodes_.size())) {
    wake = std::min(wake, *due);
  }
  return wake;
}

void DeviceHost::Take(const Arrival& arrival, std::ostream* log) {
  if (log != nullptr) {
    *log << "rx " << arrival.sender.ToString() << ' ' << DescribeFrame(arrival.frame) << '\n';
  }
  for (const auto& node : nodes_) {
    auto answer = node->OnFrame(arrival.frame);
    if (answer) answers_.Push(channel_->clock().Now(), std::move(*answer));
  }
}

void DeviceHost::ClearFaults() {
  for (const auto& node : nodes_) node->device().faults() = sim::FaultInjector();
}

bool DeviceHost::DumpMemory(const std::string& path, std::string& error) const {
  // The devices' memory holds their domain keys: a private file, never a planted link.
  std::string why;
  const FilePointer out = OpenOutputFile(path, false, why);
  bool written = out != nullptr;
  for (const auto& node : nodes_) {
    if (!written) break;
    const auto memory = node->device().memory().all();
    written = std::fwrite(memory.data(), 1, memory.size(), out.get()) == memory.size();
  }
  if (written) written = std::fflush(out.get()) == 0;
  if (!written) {
    error = "cannot write the memory dump '" + path + "'" + (why.empty() ? "" : ": " + why);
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
