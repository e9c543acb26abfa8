// DeviceEmulator: a small Neuron device for engine tests, answering the requests that reach a
// FakeDriverLibrary through its responder. It keeps what a download looks at and changes: the
// node state (the soft off-line bit 0x08 over the base state, so 4 -> 12 -> 11 and 2 -> 4 as a
// device walks), firmware version, read-only data (model, program ID, address-table size,
// buffer sizes), domain 0, and every Write Memory in order. Requests to the local interface are
// carried out without looking at them.
//
// failWhen, when set, makes a request to the device go unanswered (a library failure) when it
// returns true; silentStatusQueries lets that many Query Status requests go unanswered first;
// stuck keeps the node state whatever Set Node Mode asks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/c_network.h"
#include "fake_driver_library.h"

namespace ostrane::test {

struct MemoryWrite {
  std::uint8_t mode = 0;
  std::int32_t address = 0;
  std::uint8_t form = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const MemoryWrite&) const = default;
};

// The request a call carries, for predicates and assertions.
inline std::int32_t RequestAddress(const fake::FakeCall& call) {
  return call.data.size() >= 3 ? call.data[1] * 256 + call.data[2] : -1;
}

class DeviceEmulator {
 public:
  static constexpr std::uint8_t kOfflineBit = 0x08;

  std::uint8_t nodeState = 4;
  std::uint8_t firmware = 16;
  std::array<std::uint8_t, 32> readOnly{};
  // Query Domain answer: ID bytes used, and the length byte (255 = unused entry).
  std::array<std::uint8_t, 6> domainId{0x42};
  std::uint8_t domainLength = 1;

  std::function<bool(const fake::FakeCall&)> failWhen;
  int silentStatusQueries = 0;
  bool stuck = false;

  std::vector<MemoryWrite> writes;

  DeviceEmulator() {
    readOnly[6] = 3;  // Neuron Chip model
    SetProgramId({0x80, 0x00, 0x0C, 0x50, 0x3C, 0x03, 0x04, 0x56});
    readOnly[22] = 0x30;  // three address-table entries
    readOnly[24] = 0x0B;  // input/output buffers of 66 bytes (code 11)
    readOnly[25] = 0xBB;
  }

  void SetProgramId(const std::array<std::uint8_t, 8>& id) {
    std::copy(id.begin(), id.end(), readOnly.begin() + 13);
  }

  void Attach(fake::FakeDriverLibrary& library) {
    library.responder = [this](const fake::FakeCall& call) { return Answer(call); };
  }

  fake::FakeReply Answer(const fake::FakeCall& call) {
    using fake::FakeReply;
    if (call.local) {
      return FakeReply::Ok(call.messageCode);
    }
    if (failWhen && failWhen(call)) {
      return FakeReply::Silent();
    }
    const std::vector<std::uint8_t>& d = call.data;
    switch (call.messageCode) {
      case nm::kQueryStatus: {
        if (silentStatusQueries > 0) {
          --silentStatusQueries;
          return FakeReply::Silent();
        }
        std::vector<std::uint8_t> status(15, 0);
        status[11] = nodeState;
        status[12] = firmware;
        return FakeReply::Ok(call.messageCode, status);
      }
      case nm::kSetNodeMode:
        if (!stuck) {
          SetNodeMode(d);
        }
        return FakeReply::Ok(call.messageCode);
      case nm::kReadMemory: {
        if (d.size() != 4 || d[0] != 1 || RequestAddress(call) + d[3] > 32) {
          return FakeReply::Rejected(call.messageCode);
        }
        const auto from = readOnly.begin() + RequestAddress(call);
        return FakeReply::Ok(call.messageCode, std::vector<std::uint8_t>(from, from + d[3]));
      }
      case nm::kWriteMemory:
        writes.push_back({d[0], RequestAddress(call), d[4], {d.begin() + 5, d.end()}});
        return FakeReply::Ok(call.messageCode);
      case nm::kQueryDomain: {
        std::vector<std::uint8_t> domain(15, 0);
        std::copy(domainId.begin(), domainId.end(), domain.begin());
        domain[6] = 1;     // subnet
        domain[7] = 0x85;  // node 5
        domain[8] = domainLength;
        return FakeReply::Ok(call.messageCode, domain);
      }
      default:
        return FakeReply::Ok(call.messageCode);
    }
  }

  // The image bytes written with absolute addressing, in the order they went out.
  std::vector<MemoryWrite> ImageWrites() const {
    std::vector<MemoryWrite> image;
    for (const MemoryWrite& w : writes) {
      if (w.mode == 0) {
        image.push_back(w);
      }
    }
    return image;
  }

 private:
  void SetNodeMode(const std::vector<std::uint8_t>& d) {
    if (d.size() == 2 && d[0] == 3) {
      nodeState = static_cast<std::uint8_t>((nodeState & kOfflineBit) | d[1]);
    } else if (d.size() == 1 && d[0] == 0) {
      nodeState |= kOfflineBit;
    } else if (d.size() == 1) {  // online or reset
      nodeState &= static_cast<std::uint8_t>(~kOfflineBit);
    }
  }
};

}  // namespace ostrane::test
