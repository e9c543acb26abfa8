#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/c_network.h"
#include "engine/coalesced_run.h"
#include "engine/firmware_patch.h"
#include "engine/hex_text.h"
#include "files/nxe_reader.h"
#include "platform/text_file.h"

namespace ostrane {
namespace {

// Where the device keeps its buffer-size codes in its read-only data (address mode 1).
constexpr std::uint8_t kReadOnlyData = 1;
constexpr std::int32_t kBufferSizeOffset = 24;
constexpr std::int16_t kBufferSizeBytes = 2;

// Write Memory for the image: absolute addresses, plain write form.
constexpr std::uint8_t kAbsolute = 0;
constexpr std::uint8_t kPlainWrite = 0;

constexpr std::int32_t kApplicationReset = 2;
constexpr int kStatusQueriesAfterReset = 5;

// The domain length in bytes for a domain ID text: half its length, halves to even. The six
// letters of an unused entry therefore count as a 3-byte domain.
std::int64_t DomainLength(const std::string& domainId) {
  const auto half = static_cast<std::int64_t>(domainId.size() / 2);
  const bool odd = domainId.size() % 2 != 0;
  return (odd && half % 2 != 0) ? half + 1 : half;
}

std::int32_t ToInt32(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw std::overflow_error("buffer size out of range");
  }
  return static_cast<std::int32_t>(value);
}

// The bytes a record's data text stands for, converted in full whatever the record's count says;
// throws for a text longer than the buffer or holding a character that is not hexadecimal.
std::array<std::uint8_t, 256> ImageBytes(std::int32_t address, const std::string& data) {
  std::array<std::uint8_t, 256> buffer{};
  for (std::size_t i = 0; i < data.size(); i += 2) {
    if (i / 2 >= buffer.size()) {
      throw std::length_error("image record at 0x" +
                              hex_text::Upper(static_cast<std::uint32_t>(address), 4) +
                              " holds more than " + std::to_string(buffer.size()) + " bytes");
    }
    const auto byte = hex_text::ByteAt(data, i);
    if (!byte) {
      throw std::runtime_error("image data \"" + data + "\" at 0x" +
                               hex_text::Upper(static_cast<std::uint32_t>(address), 4) +
                               " holds a character that is not a hexadecimal digit");
    }
    buffer[i / 2] = *byte;
  }
  return buffer;
}

// Marks the writes of the image stage as the image's, for verification, until the stage ends.
class ImageStageMark {
 public:
  explicit ImageStageMark(bool& flag) : flag_(flag) { flag_ = true; }
  ~ImageStageMark() { flag_ = false; }
  ImageStageMark(const ImageStageMark&) = delete;
  ImageStageMark& operator=(const ImageStageMark&) = delete;

 private:
  bool& flag_;
};

void RaiseWriteMemoryEvent(cNetwork& network, std::int32_t address, const std::string& data) {
  network.RaiseDownloadEvent(
      tDownloadTypeEvent_message, tDownloadCodeEvent_writememory,
      event_text::kWriteMemoryBegin + hex_text::Upper(static_cast<std::uint32_t>(address), 4) +
          event_text::kWriteMemoryMiddle + data + event_text::kWriteMemoryEnd);
}

}  // namespace

void cNetwork::ReadBufferSizes(std::int32_t& blockSize, std::int32_t& secondLimit, bool local,
                               bool& failed) {
  failed = true;
  try {
    std::array<std::uint8_t, kBufferSizeBytes> codes{};
    if (ReadMemory(local, kReadOnlyData, kBufferSizeOffset, kBufferSizeBytes, codes,
                   kBufferSizeBytes)) {
      return;
    }
    std::string domainId;
    std::string key;
    std::uint8_t subnet = 0;
    std::uint8_t node = 0;
    bool inUse = false;
    if (QueryDomain(local, 0, domainId, subnet, node, key, inUse)) {
      return;
    }

    const std::int64_t a = DecodeBufferSize(codes[0] & 0x0F);
    const std::int64_t b = DecodeBufferSize(codes[1] & 0x0F);
    const std::int64_t c = DecodeBufferSize(codes[1] >> 4);
    const std::int64_t overhead = DomainLength(domainId) + 16;
    const std::int32_t block = ToInt32(std::min(a - 6, b - overhead) - 5);
    const std::int32_t second = ToInt32(std::min(a - 6, c - overhead));
    blockSize = block;
    secondLimit = second;
    failed = false;
  } catch (...) {
    // A device that cannot tell its sizes is written with the default block size instead.
    failed = true;
  }
}

void cNetwork::WriteImageBlock(std::int32_t address, std::int32_t count, const std::string& data,
                               std::int16_t blockSize, bool& failed) {
  RaiseWriteMemoryEvent(*this, address, data);
  const auto buffer = ImageBytes(address, data);
  failed = WriteMemory(kAbsolute, kPlainWrite, address, count, buffer, blockSize);
}

void cNetwork::WriteCoalescedRecord(CoalescedRun& run, const NxeRecord& record,
                                    std::int16_t blockSize, bool& failed) {
  RaiseWriteMemoryEvent(*this, record.address, record.data);
  const auto buffer = ImageBytes(record.address, record.data);
  failed = false;
  if (record.count <= 0) return;
  if (!run.Follows(record.address)) {
    failed = FlushRun(run, blockSize);
    if (failed) return;
  }
  const auto count = std::min<std::size_t>(static_cast<std::size_t>(record.count), buffer.size());
  run.Append(record.address, std::span<const std::uint8_t>(buffer).first(count));
  const auto block = static_cast<std::size_t>(blockSize);
  while (run.size() >= block) {
    const CoalescedRun::Block next = run.TakeBlock(block);
    if (WriteMemory(kAbsolute, kPlainWrite, next.address,
                    static_cast<std::int32_t>(next.bytes.size()), next.bytes, blockSize)) {
      failed = true;
      return;
    }
  }
}

bool cNetwork::FlushRun(CoalescedRun& run, std::int16_t blockSize) {
  while (!run.empty()) {
    const CoalescedRun::Block next = run.TakeBlock(static_cast<std::size_t>(blockSize));
    if (WriteMemory(kAbsolute, kPlainWrite, next.address,
                    static_cast<std::int32_t>(next.bytes.size()), next.bytes, blockSize)) {
      return true;
    }
  }
  return false;
}

void cNetwork::ResetAtMarker() {
  RaiseDownloadEvent(tDownloadTypeEvent_message, tDownloadCodeEvent_clearstatus,
                     event_text::kClearStatus);
  ClearStatus();
  RaiseDownloadEvent(tDownloadTypeEvent_message, tDownloadCodeEvent_reset, event_text::kReset);
  SetNodeMode(false, false, kApplicationReset);
  RaiseDownloadEvent(tDownloadTypeEvent_message, tDownloadCodeEvent_waitdevice,
                     event_text::kWaitDevice);
  for (int i = 0; i < kStatusQueriesAfterReset; ++i) {
    if (QueryStatus() != tDeviceState_noresponse) {
      break;
    }
  }
}

// The image's read-only records may give the device other buffers, which it takes at the reset:
// a merged request sized for the old ones would be too long for smaller new ones and be dropped.
// Requests of one record (coalescing off) keep the block size read before the image.
std::int16_t cNetwork::BlockSizeAfterReset(std::int16_t blockSize) {
  std::int32_t block = kDefaultBlockSize;
  std::int32_t answer = kDefaultBlockSize;
  bool failed = false;
  ReadBufferSizes(block, answer, false, failed);
  if (failed || block < 1 || answer < 1) block = kDefaultBlockSize;  // as before the image
  const auto smaller = static_cast<std::int16_t>(std::min<std::int32_t>(blockSize, block));
  facts_.blockSize = smaller;
  return smaller;
}

OstraneResult cNetwork::WriteImage(std::int32_t blockSize, bool needsPatch) {
  if (blockSize < 1 || blockSize > std::numeric_limits<std::int16_t>::max()) {
    throw std::invalid_argument("image block size " + std::to_string(blockSize) + " out of range");
  }
  auto chunk = static_cast<std::int16_t>(blockSize);
  const ImageStageMark mark(writingImage_);

  OstraneResult result = OstraneResult_succeed;
  bool patched = false;
  int resetCount = 0;
  NxeRecord held;
  NxeRecord unpatched;
  // Stays empty unless coalesceWrites is on, so that flushing it sends nothing.
  CoalescedRun run;
  bool failed = false;
  {
    TextFile file(nxeFile_, kNxeMostLineLength);
    long lineNumber = 0;
    while (!file.AtEnd()) {
      // Bytes a coalesced run holds are not sent: the device is left as after a failed write.
      if (StopOnCancel()) return OstraneResult_downloadcancelled;
      const std::string line = file.ReadLine();
      ++lineNumber;
      NxeRecord record;
      if (ParseNxeLine(line, record)) {
        // The records before a bad line are in the device when the stage ends on it.
        failed = FlushRun(run, chunk);
        if (!failed) {
          RaiseDownloadEvent(tDownloadTypeEven_error, tDownloadCodeEvent_err_badnxe,
                             event_text::kErrBadNxe);
          result = OstraneResult_errnxeformat;
          break;
        }
      } else if (lineNumber == 1 && record.count == 1) {
        // A one-byte first line is written last, once everything it may refer to is in place.
        held = record;
        continue;
      } else if (needsPatch && firmware_patch::QualifiesForPatch(lineNumber, record)) {
        // The patched bytes go out on their own, so that the restoring write covers them alone.
        failed = FlushRun(run, chunk);
        if (!failed) {
          NxeRecord patchedRecord;
          PatchImageRecord(record, patchedRecord);
          patched = true;
          unpatched = record;
          WriteImageBlock(patchedRecord.address, patchedRecord.count, patchedRecord.data, chunk,
                          failed);
        }
      } else if (record.count != 0) {
        if (coalesceWrites_) {
          WriteCoalescedRecord(run, record, chunk, failed);
        } else {
          WriteImageBlock(record.address, record.count, record.data, chunk, failed);
        }
      } else if (record.checksum == 0) {
        // Bytes of the image before a reset marker are in the device before it resets.
        failed = FlushRun(run, chunk);
        if (!failed) {
          ResetAtMarker();
          ++resetCount;
          if (coalesceWrites_) chunk = BlockSizeAfterReset(chunk);
        }
      }
      if (failed) {
        RaiseDownloadEvent(tDownloadTypeEven_error, tDownloadCodeEvent_err_writing,
                           event_text::kErrWriting);
        result = OstraneResult_errwritememory;
        break;
      }
    }
  }
  if (result != OstraneResult_succeed) {
    return result;
  }
  if (StopOnCancel()) return OstraneResult_downloadcancelled;
  if (FlushRun(run, chunk)) {
    RaiseDownloadEvent(tDownloadTypeEven_error, tDownloadCodeEvent_err_writing,
                       event_text::kErrWriting);
    return OstraneResult_errwritememory;
  }

  if (!held.data.empty()) {
    if (StopOnCancel()) return OstraneResult_downloadcancelled;
    WriteImageBlock(held.address, held.count, held.data, chunk, failed);
    if (failed) {
      RaiseDownloadEvent(tDownloadTypeEven_error, tDownloadCodeEvent_err_writing,
                         event_text::kErrWriting);
      return OstraneResult_errwritememory;
    }
  }
  if (needsPatch && patched) {
    if (StopOnCancel()) return OstraneResult_downloadcancelled;
    const NxeRecord restore = firmware_patch::RestoringRecord(unpatched);
    WriteImageBlock(restore.address, restore.count, restore.data, chunk, failed);
    if (failed) {
      RaiseDownloadEvent(tDownloadTypeEven_error, tDownloadCodeEvent_err_writing,
                         event_text::kErrWriting);
      return OstraneResult_errwritememory;
    }
  }
  if (resetCount == 0) {
    RaiseDownloadEvent(tDownloadTypeEvent_message, tDownloadCodeEvent_reset, event_text::kReset);
    SetNodeMode(false, false, kApplicationReset);
  }
  return OstraneResult_succeed;
}

}  // namespace ostrane
