// WrittenMemory: the memory a verified download expects. Later writes win, writes in the
// read-only and configuration modes land on the same bytes as absolute ones, only the image's
// bytes are compared, and bytes the device rewrites by its own layout are left out.
#include "engine/written_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ostrane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Range = WrittenMemory::Range;

TEST(WrittenMemoryTest, AnInactiveModelRecordsNothing) {
  WrittenMemory memory;
  memory.Start(false);
  memory.Record(0, 0x4000, Bytes{1, 2, 3}, true);
  EXPECT_FALSE(memory.active());
  EXPECT_TRUE(memory.ComparedRanges().empty());
}

TEST(WrittenMemoryTest, LaterWritesInAnyModeReplaceTheImagesBytes) {
  WrittenMemory memory;
  memory.Start(true);
  memory.Record(0, 0x4000, Bytes{0xAA, 0xE9, 0x6D, 0x44}, true);  // a patched record
  memory.Record(0, 0x4000, Bytes{0x11, 0x22, 0x33}, true);        // its restoring write
  memory.Record(0, 0xF02E, Bytes{0xFF, 0xFF, 0xFF}, true);        // configuration in the image
  memory.Record(2, 0, Bytes{0x00, 0x01}, false);                  // channel ID afterwards
  memory.Record(1, 8, Bytes{0x12}, false);                        // read-only byte 8, not image
  memory.Record(0, 0x5000, Bytes{0x77}, false);                   // not the image's: not compared
  EXPECT_EQ(memory.ComparedRanges(),
            (std::vector<Range>{{0x4000, {0x11, 0x22, 0x33, 0x44}}, {0xF02E, {0x00, 0x01, 0xFF}}}));
}

TEST(WrittenMemoryTest, NodeStateAndNvTablesAreLeftOutAddressEntriesFollowTheirUpdates) {
  constexpr std::uint32_t kTable = WrittenMemory::kAddressTable;  // 0xF065
  WrittenMemory memory;
  memory.Start(true);
  memory.Record(0, 0xF014, Bytes{0x01, 0x03, 0x02}, true);  // byte 21 is the node state
  memory.Record(0, kTable, Bytes(12, 0x5A), true);          // two entries and the NV table
  memory.NoteAddressEntries(2);
  memory.RecordAddressEntry(1, Bytes{0, 0, 0, 0, 0});
  EXPECT_EQ(memory.ComparedRanges(),
            (std::vector<Range>{{0xF014, {0x01}},
                                {0xF016, {0x02}},
                                {kTable, {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0, 0, 0, 0, 0}}}));

  // Without the number of entries the NV table could start at the address table itself.
  memory.Start(true);
  memory.Record(0, kTable - 1, Bytes{0x01, 0x02}, true);
  EXPECT_EQ(memory.ComparedRanges(), (std::vector<Range>{{kTable - 1, {0x01}}}));
}

}  // namespace
}  // namespace ostrane
