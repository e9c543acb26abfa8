#include "driver/sim_state_file.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/regular_file.h"
#include "platform/replaced_file.h"
#include "platform/utf8_path.h"
#include "sim/neuron_device.h"

namespace ostrane::driver {

namespace {

constexpr std::string_view kMagic = "OSTRANE SIM STATE 1\n";

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// What identifies a device's layout: a device restored into another layout would misread its
// own tables.
struct Identity {
  std::array<std::uint8_t, sim::kNeuronIdSize> neuronId{};
  std::uint8_t model = 0;
  std::uint8_t firmware = 0;
  std::uint8_t addressTableSize = 0;
  std::uint16_t nvCapacity = 0;
  std::uint16_t aliasCapacity = 0;

  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const sim::NeuronDevice& device) {
  const sim::DeviceDefinition& d = device.definition();
  return {device.neuronId(),  d.model,      d.firmware,
          d.addressTableSize, d.nvCapacity, d.aliasCapacity};
}

std::string NeuronIdText(const std::array<std::uint8_t, sim::kNeuronIdSize>& id) {
  std::string text;
  char digits[3];
  for (const std::uint8_t b : id) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

class Writer {
 public:
  void Bytes(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    out_.append(bytes, count);
  }
  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  std::string& text() { return out_; }

 private:
  std::string out_;
};

// Reads the file in order, keeping the CRC of what it read; any short read is a file cut short.
class Reader {
 public:
  explicit Reader(std::FILE* file) : file_(file) {}

  bool Bytes(void* data, std::size_t count) {
    if (std::fread(data, 1, count, file_) != count) return false;
    crc_ = Crc32(crc_, static_cast<const std::uint8_t*>(data), count);
    return true;
  }
  bool U8(std::uint8_t& v) { return Bytes(&v, 1); }
  bool U16(std::uint16_t& v) {
    std::array<std::uint8_t, 2> b{};
    if (!Bytes(b.data(), b.size())) return false;
    v = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    return true;
  }
  bool U32(std::uint32_t& v) {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    if (!U16(low) || !U16(high)) return false;
    v = static_cast<std::uint32_t>(low) | static_cast<std::uint32_t>(high) << 16;
    return true;
  }
  std::uint32_t crc() const { return crc_; }
  bool AtEnd() { return std::fgetc(file_) == EOF; }

 private:
  std::FILE* file_;
  std::uint32_t crc_ = 0;
};

void WriteDevice(Writer& out, const sim::NeuronDevice& device) {
  const Identity id = IdentityOf(device);
  const sim::KeptState kept = device.Kept();
  out.Bytes(id.neuronId.data(), id.neuronId.size());
  out.U8(id.model);
  out.U8(id.firmware);
  out.U8(id.addressTableSize);
  out.U16(id.nvCapacity);
  out.U16(id.aliasCapacity);
  out.U16(kept.configChecksum);
  out.U16(kept.applicationChecksum);
  out.U8(kept.resetCause);
  out.U8(kept.errorLog);
  out.U8(kept.softOffline ? 1 : 0);
  for (const auto& primary : kept.hostPrimaries) {
    out.U8(primary ? 1 : 0);
    out.U16(primary.value_or(0));
  }
  out.Bytes(kept.memory.data(), kept.memory.size());
}

// One device's record; nothing when the file ends inside it or holds a value no device has.
std::optional<std::pair<Identity, sim::KeptState>> ReadDevice(Reader& in) {
  Identity id;
  sim::KeptState kept;
  std::uint8_t softOffline = 0;
  if (!in.Bytes(id.neuronId.data(), id.neuronId.size()) || !in.U8(id.model) ||
      !in.U8(id.firmware) || !in.U8(id.addressTableSize) || !in.U16(id.nvCapacity) ||
      !in.U16(id.aliasCapacity) || !in.U16(kept.configChecksum) ||
      !in.U16(kept.applicationChecksum) || !in.U8(kept.resetCause) || !in.U8(kept.errorLog) ||
      !in.U8(softOffline) || softOffline > 1) {
    return std::nullopt;
  }
  kept.softOffline = softOffline == 1;
  for (std::uint16_t i = 0; i < id.aliasCapacity; ++i) {
    std::uint8_t present = 0;
    std::uint16_t value = 0;
    if (!in.U8(present) || !in.U16(value) || present > 1) return std::nullopt;
    kept.hostPrimaries.push_back(present == 1 ? std::optional<std::uint16_t>(value) : std::nullopt);
  }
  kept.memory.resize(sim::kMemorySize);
  if (!in.Bytes(kept.memory.data(), kept.memory.size())) return std::nullopt;
  return std::make_pair(id, std::move(kept));
}

sim::NeuronDevice* FindDevice(sim::VirtualChannel& channel, const Identity& id) {
  for (std::size_t i = 0; i < channel.deviceCount(); ++i) {
    sim::NeuronDevice& device = channel.device(i).device();
    if (device.neuronId() == id.neuronId) return &device;
  }
  return nullptr;
}

bool IsSymbolicLink(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored));
}

}  // namespace

bool LoadSimState(sim::VirtualChannel& channel, const std::filesystem::path& path,
                  std::string& error) {
  std::error_code status;
  if (IsSymbolicLink(path)) {
    error = "is a symbolic link";
    return false;
  }
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, status))) return true;
  FilePointer file = OpenRegularFile(Utf8FromPath(path), error);
  if (!file) return false;
  Reader in(file.get());
  std::string magic(kMagic.size(), '\0');
  std::uint32_t count = 0;
  if (!in.Bytes(magic.data(), magic.size()) || magic != kMagic) {
    error = "not a state file of a sim driver";
    return false;
  }
  const std::string damaged = "damaged or cut short; delete it to start from the definition";
  if (!in.U32(count)) {
    error = damaged;
    return false;
  }
  std::vector<std::pair<sim::NeuronDevice*, sim::KeptState>> restored;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto record = ReadDevice(in);
    if (!record) {
      error = damaged;
      return false;
    }
    sim::NeuronDevice* device = FindDevice(channel, record->first);
    if (device == nullptr) continue;  // no longer on the channel: dropped at the next save
    if (IdentityOf(*device) != record->first) {
      error = "device " + NeuronIdText(record->first.neuronId) +
              " was saved with another model, firmware or table sizes than its definition now "
              "gives; delete the file to start from the definition";
      return false;
    }
    restored.emplace_back(device, std::move(record->second));
  }
  const std::uint32_t computed = in.crc();
  std::uint32_t stored = 0;
  if (!in.U32(stored) || stored != computed || !in.AtEnd()) {
    error = damaged;
    return false;
  }
  for (auto& [device, kept] : restored) device->Restore(kept);
  return true;
}

bool SaveSimState(sim::VirtualChannel& channel, const std::filesystem::path& path,
                  std::string& error) {
  Writer out;
  out.Bytes(kMagic.data(), kMagic.size());
  out.U32(static_cast<std::uint32_t>(channel.deviceCount()));
  for (std::size_t i = 0; i < channel.deviceCount(); ++i) {
    WriteDevice(out, channel.device(i).device());
  }
  std::string& text = out.text();
  out.U32(Crc32(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return ReplaceFileWhole(Utf8FromPath(path), text, error);
}

}  // namespace ostrane::driver
