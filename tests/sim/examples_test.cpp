// The example files against each other and against the demo device: valid Intel hex with CR LF
// line ends, the same program ID, model and firmware everywhere, and a download of each image
// into the built-in demo device, step by step as a loader does it at the message level, that
// leaves the device configured and running the new program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/device_definition.h"
#include "sim/neuron_device.h"

namespace ostrane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads in binary mode so that CR bytes reach CrLfLines unchanged and a stray CR or LF can be
// detected there.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Lines of a file whose every line ends in CR LF.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // Text that does not end in CR LF records a failure and loses its last partial line. For
    // example, "a\r\nb" gives {"a"}.
    const std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "last line without CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    // Steps past both bytes of the CR LF pair.
    start = end + 2;
  }
  // A CR or LF left inside a split line means the file mixes line ends.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "lone CR or LF in: " << line;
  }
  return lines;
}

// Holds one parsed hex line: its 16-bit load address, its record type (0 data, 1 end) and only the
// data bytes, without the length, address, type or checksum.
struct HexRecord {
  std::uint32_t address = 0;
  std::uint8_t type = 0;
  Bytes data;
};

// Strict Intel hex: colon, even number of digits, length and checksum right, types 00/01.
std::vector<HexRecord> ReadHex(const std::string& path) {
  std::vector<HexRecord> records;
  for (const std::string& line : CrLfLines(ReadFile(path))) {
    // The shortest record is a colon plus five bytes as hex pairs, which is 11 characters, and a
    // colon plus whole pairs always has an odd length.
    EXPECT_TRUE(line.size() >= 11 && line[0] == ':' && line.size() % 2 == 1) << line;
    Bytes bytes;
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    // Fewer than five bytes cannot hold length, address, type and checksum. The expectation above
    // has already failed for such a line, so it is skipped.
    if (bytes.size() < 5) continue;
    // The length byte counts only the data. For example, ":01F00A00" plus one data byte and a
    // checksum is 6 bytes, which is 5 + 1.
    EXPECT_EQ(bytes.size(), 5u + bytes[0]) << line;
    std::uint8_t sum = 0;
    // All bytes, the checksum included, must add up to 0 modulo 256.
    for (std::uint8_t byte : bytes) sum = static_cast<std::uint8_t>(sum + byte);
    // A zero-length type 00 record at address 0 is the marker where Download resets the device.
    const bool resetMarker = line == ":0000000000";
    EXPECT_TRUE(sum == 0 || resetMarker) << "checksum of " << line;
    EXPECT_TRUE(bytes[3] == 0 || bytes[3] == 1) << line;
    // Bytes 1 and 2 give a big-endian address, so F0 0A is 0xF00A. The data is everything between
    // the type byte and the checksum.
    records.push_back({static_cast<std::uint32_t>(bytes[1] << 8 | bytes[2]), bytes[3],
                       Bytes(bytes.begin() + 4, bytes.end() - 1)});
  }
  return records;
}

std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// These are the facts the test needs from the interface file. A -1 means the value was never read.
struct XifFacts {
  Bytes programId;
  int model = -1;
  int firmware = -1;
  int aliasCount = -1;
  struct Nv {
    int index;
    int elements;
    int direction, service, auth, priority;
  };
  std::vector<Nv> nvs;
  // Counts every element of an array separately. The test compares this total with the device's NV
  // count after the download.
  int nvElements() const {
    int n = 0;
    for (const Nv& nv : nvs) n += nv.elements;
    return n;
  }
};

XifFacts ReadXif(const std::string& path) {
  XifFacts facts;
  const auto lines = CrLfLines(ReadFile(path));
  int significant = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const auto fields = Fields(line);
    // Indexing fields[0][0] is only done after the empty check, and each field from Fields has at
    // least one character.
    if (fields.empty() || fields[0][0] == '#') continue;
    ++significant;
    if (significant == 1) {
      EXPECT_NE(line.find("XIF Version 4.401"), std::string::npos);
    } else if (significant == 4) {
      // The program ID is eight two-digit hex numbers, one every three characters from the start
      // of the line.
      for (std::size_t k = 0; k < 8; ++k) {
        facts.programId.push_back(
            static_cast<std::uint8_t>(std::stoi(line.substr(3 * k, 2), nullptr, 16)));
      }
    } else if (significant == 5) {
      EXPECT_GE(fields.size(), 19u);
      facts.aliasCount = std::stoi(fields.at(18));
    } else if (significant == 6) {
      facts.model = std::stoi(fields.at(0));
      facts.firmware = std::stoi(fields.at(2));
    } else if (line.rfind("VAR ", 0) == 0 && i + 1 < lines.size()) {
      const std::string& flags = lines[i + 1];
      EXPECT_GE(flags.size(), 18u);
      // An array size of 0 marks a scalar, which still counts as one element.
      const int array = std::stoi(fields.at(5));
      // The line after each VAR line carries flag digits at columns 7, 9, 13 and 17. These are
      // read as single digits for direction, service, auth and priority.
      facts.nvs.push_back({std::stoi(fields.at(2)), array > 0 ? array : 1, flags[7] - '0',
                           flags[9] - '0', flags[13] - '0', flags[17] - '0'});
    }
  }
  return facts;
}

// A loader at the message level: every request must succeed.
class Loader {
 public:
  explicit Loader(NeuronDevice& device) : device_(device) {}

  // Every request goes through the device's handler with the current framing. A missing answer or
  // a code other than the request's success code records a failure.
  Response Ask(std::uint8_t code, const Bytes& data) {
    const auto response = device_.Handle(code, data, framing_);
    EXPECT_TRUE(response) << "no answer to 0x" << std::hex << int{code};
    if (!response) return {};
    EXPECT_EQ(response->code, SuccessCode(code)) << "request 0x" << std::hex << int{code};
    return *response;
  }

  // Byte 11 of the Query Status answer is the node state that Download checks between steps.
  std::uint8_t State() { return Ask(kQueryStatus, {}).data.at(11); }

  // Gives the largest data count for one Write Memory request. It takes the smaller of two limits
  // set by the buffer codes and the domain length, then removes the five header bytes that Write
  // adds. For example, with 66-byte buffers and a 1-byte domain: min(66 - 6, 66 - 17) - 5 = 44.
  std::size_t BlockSize() {
    const Bytes codes = Ask(kReadMemory, {kAddressReadOnlyRelative, 0, kRoBufferCodes, 2}).data;
    const Bytes domain = Ask(kQueryDomain, {0}).data;
    // The loader talks in the device's domain; an unused entry counts as 3 bytes.
    const std::uint8_t length = domain.at(kDomainLengthOffset);
    const int d = length == 0xFF ? 3 : length;
    // The framing changes only after the domain query, so that query itself still went out with
    // the initial framing.
    framing_.domainLength = length == 0xFF ? 0 : length;
    const int a = static_cast<int>(BufferSize(codes.at(0) & 0x0F));
    const int b = static_cast<int>(BufferSize(codes.at(1) & 0x0F));
    return static_cast<std::size_t>(std::min(a - 6, b - (d + 16)) - 5);
  }

  void Write(std::uint8_t mode, std::uint32_t address, const Bytes& bytes, std::uint8_t form,
             std::size_t blockSize) {
    // Splits the bytes into requests of at most blockSize data bytes. For example, 100 bytes with
    // a block of 44 go out as 44, 44 and 12 bytes at address, address + 44 and address + 88.
    for (std::size_t done = 0; done < bytes.size(); done += blockSize) {
      const std::size_t n = std::min(blockSize, bytes.size() - done);
      const std::uint32_t at = address + static_cast<std::uint32_t>(done);
      // Only the low 16 bits of the address are sent, high byte first, followed by the count and
      // the form byte.
      Bytes data = {mode, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at & 0xFF),
                    static_cast<std::uint8_t>(n), form};
      data.insert(data.end(), bytes.begin() + static_cast<long>(done),
                  bytes.begin() + static_cast<long>(done + n));
      Ask(kWriteMemory, data);
    }
  }

 private:
  NeuronDevice& device_;
  // Framing starts with a domain length of 0, which stays in use until BlockSize reads the
  // device's domain.
  Framing framing_{kNeuronIdAddressBytes, 0};
};

void Download(NeuronDevice& device, const std::vector<HexRecord>& image, const XifFacts& xif) {
  Loader loader(device);
  // ASSERT inside a void helper returns from Download only. The test's checks afterwards then
  // report what state the device was left in.
  ASSERT_EQ(loader.State(), kStateConfigured);
  EXPECT_EQ(loader.Ask(kQueryStatus, {}).data.at(12), xif.firmware);
  EXPECT_EQ(loader.Ask(kReadMemory, {kAddressReadOnlyRelative, 0, kRoModel, 1}).data,
            Bytes{static_cast<std::uint8_t>(xif.model)});

  // The device must pass through offline and then applicationless before any memory write.
  loader.Ask(kSetNodeMode, {kModeOffline});
  ASSERT_EQ(loader.State(), 12);
  loader.Ask(kSetNodeMode, {kModeChangeState, kStateApplicationless});
  ASSERT_EQ(loader.State(), 11);

  const std::size_t blockSize = loader.BlockSize();
  ASSERT_EQ(blockSize, 44u) << "66-byte buffers, 1-byte domain";
  for (std::size_t i = 0; i < image.size(); ++i) {
    const HexRecord& record = image[i];
    // The first record, a single byte, is skipped here and written by the write after the loop,
    // once everything else is in place.
    if (i == 0 && record.data.size() == 1) continue;  // held back, written last
    if (!record.data.empty()) {
      loader.Write(kAddressAbsolute, record.address, record.data, 0, blockSize);
    } else if (record.type == 0) {  // reset marker
      loader.Ask(kClearStatus, {});
      loader.Ask(kSetNodeMode, {kModeReset});
      EXPECT_EQ(loader.State(), kStateApplicationless);
    }
  }
  loader.Write(kAddressAbsolute, image[0].address, image[0].data, 0, blockSize);

  // After loading, the device is set unconfigured before its configuration is written. Both config
  // writes are two bytes, so each fits one request even with a block of 15.
  loader.Ask(kChecksumRecalculate, {1});
  loader.Ask(kSetNodeMode, {kModeChangeState, kStateUnconfigured});
  loader.Write(kAddressConfigRelative, kCfgChannelId, {0, 1}, kFormConfigChecksum, 15);
  loader.Write(kAddressConfigRelative, kCfgNodePriority, {0, 4}, kFormConfigChecksum, 15);
  // The high nibble of this read-only byte is the number of address table entries, and each one is
  // cleared to zeros.
  const std::uint8_t entries =
      loader.Ask(kReadMemory, {kAddressReadOnlyRelative, 0, kRoAddressCount, 1}).data.at(0) >> 4;
  for (std::uint8_t i = 0; i < entries; ++i) loader.Ask(kUpdateAddress, {i, 0, 0, 0, 0, 0});
  int nvCount = 0;
  for (const auto& nv : xif.nvs) {
    // nvCount counts elements, not NV lines, so that alias entries are numbered after the last NV
    // element.
    for (int e = 0; e < nv.elements; ++e, ++nvCount) {
      const int index = nv.index + e;
      // The flags are packed into bits. For example, index 2 with priority 0, direction 1, service
      // 0 and auth 1 gives {2, 127, 253, 31}.
      loader.Ask(kUpdateNvConfig,
                 {static_cast<std::uint8_t>(index),
                  static_cast<std::uint8_t>(nv.priority * 128 + nv.direction * 64 + 63),
                  static_cast<std::uint8_t>(255 - index),
                  static_cast<std::uint8_t>(nv.service * 32 + nv.auth * 16 + 15)});
    }
  }
  for (int k = 0; k < xif.aliasCount; ++k) {
    loader.Ask(kUpdateNvConfig, {static_cast<std::uint8_t>(nvCount + k), 0, 0, 0x0F, 0xFF});
  }
  // The device is marked configured, its status is cleared, and it is reset so that it starts the
  // new program.
  loader.Ask(kSetNodeMode, {kModeChangeState, kStateConfigured});
  loader.Ask(kClearStatus, {});
  loader.Ask(kSetNodeMode, {kModeReset});
}

class ExampleImage : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleImage, LoadsIntoTheDemoDevice) {
  const auto image = ReadHex(std::string(OSTRANE_EXAMPLES "/") + GetParam());
  const XifFacts xif = ReadXif(OSTRANE_EXAMPLES "/demo.xif");
  const DeviceDefinition demo = BuiltInDemoDevice();
  // At least eight records are required because the shape checks below index records 0 to 2 and
  // the last one.
  ASSERT_GE(image.size(), 8u);
  ASSERT_EQ(xif.programId.size(), 8u);

  // Shape: one byte at 0xF00A first, the program ID second, the third record above 0xF042,
  // one reset marker, the end record last.
  EXPECT_EQ(image[0].address, 0xF00Au);
  EXPECT_EQ(image[0].data.size(), 1u);
  EXPECT_EQ(image[1].address, kReadOnlyBase + kRoProgramId);
  EXPECT_EQ(image[1].data, xif.programId);
  EXPECT_GT(image[2].address, 0xF042u);
  EXPECT_GE(image[2].data.size(), 3u);
  EXPECT_EQ(image.back().type, 1);
  EXPECT_EQ(std::count_if(image.begin(), image.end(),
                          [](const HexRecord& r) { return r.type == 0 && r.data.empty(); }),
            1);
  for (const HexRecord& record : image) {
    if (record.data.empty()) continue;
    EXPECT_TRUE(DeviceMemory::Writable(record.address, record.data.size()))
        << "record at 0x" << std::hex << record.address;
  }
  EXPECT_EQ(xif.model, demo.model);
  EXPECT_EQ(xif.firmware, demo.firmware);
  // A different program ID before the download means the later match proves the image's ID was
  // written.
  EXPECT_NE(Bytes(demo.programId.begin(), demo.programId.end()), xif.programId)
      << "the demo device holds an older program";

  NeuronDevice device(demo);
  Download(device, image, xif);

  EXPECT_EQ(device.status().nodeState, kStateConfigured);
  EXPECT_TRUE(device.applicationRunning());
  EXPECT_EQ(device.status().errorLog, kErrorNone);
  const auto pid = device.programId();
  EXPECT_EQ(Bytes(pid.begin(), pid.end()), xif.programId);
  EXPECT_EQ(device.nvCount(), static_cast<std::size_t>(xif.nvElements()));
  EXPECT_EQ(device.aliasCount(), static_cast<std::size_t>(xif.aliasCount));
  // BlockSize depends on these codes, so the image must leave them as the device had them.
  const auto codes = device.memory().View(kReadOnlyBase + kRoBufferCodes, kBufferCodeBytes);
  EXPECT_TRUE(std::equal(codes.begin(), codes.end(), demo.bufferCodes.begin()))
      << "the image keeps the device's buffer codes";
  for (const HexRecord& record : image) {
    for (std::size_t k = 0; k < record.data.size(); ++k) {
      const std::uint32_t address = record.address + static_cast<std::uint32_t>(k);
      // Byte 10 comes last from the held record; the state byte is the loader's to set.
      if (address == kReadOnlyBase + kRoFlags || address == kReadOnlyBase + kRoStateByte) continue;
      EXPECT_EQ(device.memory().at(address), record.data[k]) << "at 0x" << std::hex << address;
    }
  }
  // The held-back byte must hold its value after the final write.
  EXPECT_EQ(device.memory().at(0xF00A), image[0].data[0]);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleImage, ::testing::Values("demo.nxe", "bench32k.nxe"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // Cuts the file name at its first dot, so the instances are named demo
                           // and bench32k.
                           return name.substr(0, name.find('.'));
                         });

// Only records from the reset marker to the end count as code. The marker and the end record carry
// no data.
TEST(ExampleImages, BenchImageHoldsAtLeast32KiBOfCode) {
  const auto image = ReadHex(OSTRANE_EXAMPLES "/bench32k.nxe");
  const auto marker = std::find_if(
      image.begin(), image.end(), [](const HexRecord& r) { return r.type == 0 && r.data.empty(); });
  ASSERT_NE(marker, image.end());
  std::size_t code = 0;
  for (auto it = marker; it != image.end(); ++it) code += it->data.size();
  EXPECT_GE(code, 32u * 1024u);
}

}  // namespace
}  // namespace ostrane::sim
