// DownloadFacts: what the last DownloadDevice or InspectDevice learnt of the files and the device
// on its way, so that a host can say why a check failed (both program IDs, the firmware and
// chip model expected and found) and how far the device was changed.
//
// An extension of the component: the result codes and events stay as they are; the facts add
// what they cannot carry. Each run starts from a blank record; fields a run did not reach keep
// their blank value. Nothing here is persisted.
#pragma once

#include <cstdint>
#include <string>

namespace ostrane {

struct DownloadFacts {
  // From the files (empty / -1 when not read).
  std::string xifProgramId;
  std::string nxeProgramId;
  std::int32_t xifModel = -1;
  std::int32_t xifFirmware = -1;
  // The first line of the NXE file that is not a valid record (from 1), found before anything
  // was sent; 0 when the file passed or was not judged.
  long nxeBadLine = 0;

  // From the device.
  bool statusAnswered = false;  // a Query Status was answered
  std::int32_t nodeState = -1;  // raw node state of the last answer
  std::int32_t deviceFirmware = -1;
  bool modelRead = false;      // the model read was tried...
  bool modelAnswered = false;  // ...and answered
  std::int32_t deviceModel = -1;
  std::string deviceProgramId;  // empty when not read or not answered
  // Buffer sizes in bytes (read-only bytes 24 and 25; -1 when not read): application and network,
  // input and output.
  std::int32_t appInBuffer = -1;
  std::int32_t appOutBuffer = -1;
  std::int32_t netInBuffer = -1;
  std::int32_t netOutBuffer = -1;
  bool bufferSizesRead = false;
  std::int32_t blockSize = -1;  // the image block size a download uses
  // The most bytes one Read Memory answer may carry by those buffer sizes (the default when
  // they could not be read).
  std::int32_t answerLimit = -1;

  // How far the device was changed: the first request that changes it (the walk to
  // application-less) and the first image write.
  bool serviceChanged = false;
  bool imageStarted = false;
  // The image writes the device acknowledged: their bytes, and the address after the last one
  // (-1 while none was).
  std::int64_t imageBytesWritten = 0;
  std::int32_t imageWriteEnd = -1;
  // The image write that failed: its address and length (-1 while none failed), the driver
  // library's status (0 when the device answered) and, when it answered, its response code.
  std::int32_t failedWriteAddress = -1;
  std::int32_t failedWriteLength = -1;
  std::int32_t failedWriteStatus = 0;
  std::int32_t failedWriteResponse = -1;

  // Reading the image back (verifyImage): the bytes compared and the first difference, at
  // verifyAddress: the byte the run wrote and the byte read, or verifyRead -1 when the read of
  // that address failed.
  bool verifyStarted = false;
  std::int64_t verifiedBytes = 0;
  std::int32_t verifyAddress = -1;
  std::int32_t verifyExpected = -1;
  std::int32_t verifyRead = -1;
};

}  // namespace ostrane
