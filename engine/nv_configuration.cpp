#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/c_network.h"
#include "files/xif_nv_reader.h"

namespace ostrane {
namespace {

// Selector bits 13-8 of every entry: the selector is 0x3FFF minus the NV index.
constexpr int kSelectorHigh = 0x3F;
// No address-table entry.
constexpr int kNoAddressEntry = 15;

[[noreturn]] void Fault(const XifNvReader& reader, const XifNvRecord& record,
                        const std::string& what) {
  throw std::out_of_range(reader.path() + ":" + std::to_string(record.line) + ": " + what);
}

std::uint8_t EntryByte(const XifNvReader& reader, const XifNvRecord& record, int byteNumber,
                       int value) {
  if (value < 0 || value > 255) {
    Fault(reader, record,
          "NV configuration byte " + std::to_string(byteNumber) + " out of range (" +
              std::to_string(value) + ")");
  }
  return static_cast<std::uint8_t>(value);
}

// The Update NV Config entry of element `element` of record: NV index, then the configuration
// entry with the record's priority, direction, service and authentication.
std::array<std::uint8_t, 4> BuildEntry(const XifNvReader& reader, const XifNvRecord& record,
                                       int element) {
  const int index = record.nvIndex + element;
  if (index < 0 || index > 255) {
    Fault(reader, record, "NV index " + std::to_string(index) + " out of range");
  }
  return {
      static_cast<std::uint8_t>(index),
      EntryByte(reader, record, 1, record.priority * 128 + record.direction * 64 + kSelectorHigh),
      static_cast<std::uint8_t>(255 - index),
      EntryByte(reader, record, 3,
                record.serviceType * 32 + record.authenticated * 16 + kNoAddressEntry),
  };
}

int EntryCount(const XifNvRecord& record) {
  if (record.arrayCount > 0) {
    return record.arrayCount;
  }
  return record.arrayCount == 0 ? 1 : 0;
}

}  // namespace

OstraneResult cNetwork::UpdateNvConfiguration() {
  RaiseDownloadEvent(tDownloadTypeEvent_message, tDownloadCodeEvent_updatenvsconfig,
                     event_text::kUpdateNvsConfig);
  try {
    std::int32_t nvCount = 0;
    std::int32_t aliasCount = 0;
    std::int32_t aliasBase = 0;
    {
      // Each record's entries go out before the next record is read; the file is closed when
      // the reader goes out of scope, on every way out.
      XifNvReader reader(xifFile_);
      while (const auto record = reader.Next()) {
        for (int element = 0; element < EntryCount(*record); ++element) {
          const auto entry = BuildEntry(reader, *record, element);
          ++nvCount;
          if (UpdateNvConfig(entry)) {
            RaiseDownloadEvent(tDownloadTypeEven_error, tDownloadCodeEvent_err_updatenv,
                               event_text::kErrUpdateNv);
            return OstraneResult_errorupdateingnvconfig;
          }
        }
      }
      aliasCount = reader.aliasCount();
      // The device numbers its alias entries after its whole NV table: the entries written from
      // the records plus the dynamic ones it keeps room for. Starting at the records' end alone
      // would overwrite NV entries of a device whose NVs are not declared by records.
      aliasBase = nvCount + reader.dynamicNvCount();
    }
    for (std::int32_t k = 0; k < aliasCount; ++k) {
      if (UpdateAlias(aliasBase + k, false, 0, 0, 0, false, 0, false, kNoAddressEntry, -1)) {
        RaiseDownloadEvent(tDownloadTypeEven_error, tDownloadCodeEvent_err_updatealias,
                           event_text::kErrUpdateAlias);
        return OstraneResult_errorupdateingnvconfig;
      }
    }
  } catch (const std::exception& fault) {
    lastErrorString_ = fault.what();
    return OstraneResult_genericxiferror;
  }
  return OstraneResult_succeed;
}

}  // namespace ostrane
