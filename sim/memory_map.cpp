#include "sim/memory_map.h"

#include <array>

namespace ostrane::sim {

namespace {

constexpr std::array<MemoryArea, 6> kAreas = {{
    {MemoryAreaKind::kSystemImage, kSystemImageBegin, kApplicationCodeBegin, false, "system image"},
    {MemoryAreaKind::kApplicationCode, kApplicationCodeBegin, kRamBegin, true, "application code"},
    {MemoryAreaKind::kRam, kRamBegin, kReadOnlyBase, true, "RAM"},
    {MemoryAreaKind::kReadOnly, kReadOnlyBase, kConfigBase, true, "read-only structure"},
    {MemoryAreaKind::kConfiguration, kConfigBase, kApplicationEepromBegin, true, "configuration"},
    {MemoryAreaKind::kApplicationEeprom, kApplicationEepromBegin, kMemorySize, true,
     "application EEPROM"},
}};

static_assert(kConfigBase == kReadOnlyBase + kReadOnlySize);

}  // namespace

const MemoryArea& AreaOf(std::uint32_t address) {
  for (const MemoryArea& area : kAreas) {
    if (address >= area.begin && address < area.end) return area;
  }
  return kAreas.back();  // addresses past the space are clipped by callers; keep total
}

std::optional<TableLayout> TableLayout::For(std::size_t addressEntries, std::size_t nvCapacity,
                                            std::size_t aliasCapacity) {
  if (addressEntries > kMaxAddressEntries || nvCapacity > kMaxNvEntries ||
      aliasCapacity > kMaxAliasEntries) {
    return std::nullopt;
  }
  TableLayout layout;
  layout.domainTable = kConfigBase + kConfigStructSize;
  layout.addressTable = layout.domainTable + kDomainEntries * kDomainEntrySize;
  layout.addressEntries = addressEntries;
  layout.nvTable =
      static_cast<std::uint32_t>(layout.addressTable + addressEntries * kAddressEntrySize);
  layout.nvCapacity = nvCapacity;
  layout.aliasTable = static_cast<std::uint32_t>(layout.nvTable + nvCapacity * kNvEntrySize);
  layout.aliasCapacity = aliasCapacity;
  layout.end = static_cast<std::uint32_t>(layout.aliasTable + aliasCapacity * kAliasEntrySize);
  if (layout.end > kApplicationEepromBegin) return std::nullopt;
  return layout;
}

}  // namespace ostrane::sim
