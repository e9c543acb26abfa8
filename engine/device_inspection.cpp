// The dry run of a download: its checks up to the image, reading only.
#include <array>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/c_network.h"
#include "files/nxe_check.h"
#include "files/nxe_reader.h"
#include "files/xif_reader.h"

namespace ostrane {
namespace {

constexpr int kStatusAttempts = 3;  // as many as a download makes
constexpr std::size_t kNodeStateByte = 11;
constexpr std::size_t kFirmwareByte = 12;
constexpr std::uint8_t kReadOnlyData = 1;
constexpr std::int32_t kBufferCodesOffset = 24;

OstraneResult CheckFiles(cNetwork& net, DownloadFacts& facts) {
  std::int16_t model = 0;
  std::int16_t firmware = 0;
  if (ReadXifInformation(net.get_xifFile(), model, firmware, facts.xifProgramId)) {
    facts.xifProgramId.clear();
    return OstraneResult_errorreadingXIFfile;
  }
  facts.xifModel = model;
  facts.xifFirmware = firmware;
  if (ReadNxeProgramId(net.get_nxeFile(), facts.nxeProgramId)) {
    facts.nxeProgramId.clear();
    return OstraneResult_errorreadingNXEFile;
  }
  if (facts.nxeProgramId != facts.xifProgramId) return OstraneResult_pidxifnxedoesnotmatch;
  // The download judges every line of the image before it touches the device; so does its dry
  // run, or it would pass a file the download refuses.
  facts.nxeBadLine = FirstBadNxeLine(net.get_nxeFile());
  if (facts.nxeBadLine != 0) return OstraneResult_errnxeformat;
  return OstraneResult_succeed;
}

// Reads everything the device tells without being changed. The first failing check of a
// download gives the result; the reads after it still run, so that the host sees the whole
// device.
OstraneResult ReadDevice(cNetwork& net, DownloadFacts& facts, bool withFiles) {
  bool answered = false;
  for (int attempt = 0; attempt < kStatusAttempts && !answered; ++attempt) {
    answered = net.QueryStatus() != tDeviceState_noresponse;
  }
  if (!answered) return OstraneResult_deviceabsent;
  facts.statusAnswered = true;
  facts.nodeState = net.get_lastStatus()[kNodeStateByte];
  facts.deviceFirmware = net.get_lastStatus()[kFirmwareByte];

  const std::uint64_t undelivered = net.get_undeliveredRequests();
  const std::uint8_t model = net.ReadModelNumber();
  facts.modelRead = true;
  facts.modelAnswered = net.get_undeliveredRequests() == undelivered;
  if (facts.modelAnswered) facts.deviceModel = model;
  facts.deviceProgramId = net.ReadProgramId();

  std::array<std::uint8_t, 2> codes{};
  if (!net.ReadMemory(false, kReadOnlyData, kBufferCodesOffset, 2, codes, 2)) {
    facts.appInBuffer = cNetwork::DecodeBufferSize(codes[0] & 0x0F);
    facts.appOutBuffer = cNetwork::DecodeBufferSize(codes[0] >> 4);
    facts.netInBuffer = cNetwork::DecodeBufferSize(codes[1] & 0x0F);
    facts.netOutBuffer = cNetwork::DecodeBufferSize(codes[1] >> 4);
  }

  std::int32_t blockSize = kDefaultBlockSize;
  std::int32_t secondLimit = kDefaultBlockSize;
  bool failed = false;
  net.ReadBufferSizes(blockSize, secondLimit, false, failed);
  if (failed || blockSize < 1 || secondLimit < 1) {
    blockSize = kDefaultBlockSize;
  }
  facts.bufferSizesRead = !failed;
  facts.blockSize = blockSize;

  if (!withFiles) return OstraneResult_succeed;
  if (facts.xifFirmware != facts.deviceFirmware) return OstraneResult_firmwaredoesnotmatch;
  if (model != facts.xifModel) return OstraneResult_neuronchipmodeldoesnotmatch;
  if (net.get_errorIfNotCompliant()) {
    if (facts.deviceProgramId.empty()) return OstraneResult_errorreadingdeviceprogramid;
    if (facts.deviceProgramId != facts.nxeProgramId) return OstraneResult_notcompliantPID;
  }
  return OstraneResult_succeed;
}

}  // namespace

OstraneResult cNetwork::InspectDevice() {
  InitDriverLibrary();
  facts_ = DownloadFacts{};
  inspectionErrorString_.clear();
  if (NeuronId_.empty()) return OstraneResult_neuronIDnotset;
  // The files are checked only when both are named: without them the dry run reports the device.
  const bool withFiles = !xifFile_.empty() && !nxeFile_.empty();
  return WithDriverSilently([&] {
    OstraneResult result = OstraneResult_succeed;
    try {
      if (withFiles) result = CheckFiles(*this, facts_);
      if (result == OstraneResult_succeed) result = ReadDevice(*this, facts_, withFiles);
    } catch (const std::exception& fault) {
      inspectionErrorString_ = fault.what();
      result = OstraneResult_genericdownloaderror;
    }
    return result;
  });
}

}  // namespace ostrane
