#include "control/result_text.h"

#include <array>

#include "engine/ostrane_result.h"

namespace ostrane {

namespace {

struct ResultText {
  std::int32_t result;
  std::string_view text;
};

constexpr std::array kResultTexts{
    ResultText{OstraneResult_drivernamenotset, "Driver name not set."},
    ResultText{OstraneResult_cannotopendriver, "Cannot open driver."},
    ResultText{OstraneResult_errsettinglocaladdress, "Error setting local address."},
    ResultText{OstraneResult_errchangelocalmode,
               "Error setting local interface configured/online."},
    ResultText{OstraneResult_errsettingnongrouptimer, "Error setting non group timer."},
    ResultText{OstraneResult_XIFfilenotset, "Pathname of XIF file not set."},
    ResultText{OstraneResult_errorreadingXIFfile, "Error opening or reading xif file."},
    ResultText{OstraneResult_NXEfilenotset, "Pathname of NXE file not set."},
    ResultText{OstraneResult_errorreadingNXEFile, "Error opening or reading NXE file."},
    ResultText{OstraneResult_neuronIDnotset, "Neuron ID not set."},
    ResultText{OstraneResult_deviceabsent, "Device does not respond to request."},
    ResultText{OstraneResult_pidxifnxedoesnotmatch,
               "Program ID in xif file and in NXE file does not match."},
    ResultText{OstraneResult_firmwaredoesnotmatch, "Firmware version of device is not correct."},
    ResultText{OstraneResult_neuronchipmodeldoesnotmatch,
               "Neuron Chip model of device is not correct."},
    ResultText{OstraneResult_errorreadingdeviceprogramid, "Error reading device's program ID."},
    ResultText{OstraneResult_notcompliantPID,
               "Device programID is not the same as XIF and NXE file."},
    ResultText{OstraneResult_errwritememory, "Error writing memory."},
    ResultText{OstraneResult_errupdatechecksup, "Error updating device checksums."},
    ResultText{OstraneResult_errsettingmode, "Error setting device mode."},
    ResultText{OstraneResult_errsettingchannelid, "Error setting channel id."},
    ResultText{OstraneResult_errsettingpriority, "Error setting device priority slots."},
    ResultText{OstraneResult_errclearaddresstable, "Error clearing address table."},
    ResultText{OstraneResult_errorupdateingnvconfig,
               "Error updating network variable's configuration."},
    ResultText{OstraneResult_errnxeformat, "Error reading NXE file."},
};

constexpr std::array kExtensionResultTexts{
    ResultText{OstraneResult_downloadcancelled, "Download cancelled."},
    ResultText{OstraneResult_errverifymemory, "Error verifying device's memory."},
};

template <std::size_t N>
std::optional<std::string_view> Find(const std::array<ResultText, N>& table, std::int32_t result) {
  for (const ResultText& entry : table) {
    if (entry.result == result) return entry.text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> FixedResultText(std::int32_t result) {
  return Find(kResultTexts, result);
}

std::optional<std::string_view> ExtensionResultText(std::int32_t result) {
  return Find(kExtensionResultTexts, result);
}

}  // namespace ostrane
