// The vocabulary of DownloadEvent: event types, event codes, their fixed description texts, and
// the interface through which the engine raises an event.
//
// Every event is raised by the engine while the control's DownloadDevice runs, through the
// back-reference the control hands the engine for exactly that time (cNetwork::put_control).
#pragma once

#include <cstdint>
#include <string>

namespace ostrane {

enum tDownloadTypeEvent : std::int32_t {
  tDownloadTypeEvent_message = 0,
  tDownloadTypeEvent_warning = 1,
  tDownloadTypeEven_error = 2,  // the published name lacks the t of "Event"
};

enum tDownloadCodeEvent : std::int32_t {
  tDownloadCodeEvent_downloadstart = 0,
  tDownloadCodeEvent_readinginfo = 1,
  tDownloadCodeEvent_getdevicestate = 2,
  tDownloadCodeEvent_getmodel = 3,
  tDownloadCodeEvent_setappless = 4,
  tDownloadCodeEvent_getbuffersize = 5,
  tDownloadCodeEvent_waitdevice = 6,
  tDownloadCodeEvent_updatechk = 7,
  tDownloadCodeEvent_setuncfg = 8,
  tDownloadCodeEvent_setchannelid = 9,
  tDownloadCodeEvent_setpriority = 10,
  tDownloadCodeEvent_clearaddr = 11,
  tDownloadCodeEvent_settingcnfg = 12,
  tDownloadCodeEvent_clearstatus = 13,
  tDownloadCodeEvent_reset = 14,
  tDownloadCodeEvent_updatenvsconfig = 15,
  tDownloadCodeEvent_writememory = 16,
  tDownloadCodeEvent_downloadend = 17,
  tDownloadCodeEvent_opendriver = 18,
  tDownloadCodeEvent_closedriver = 19,
  tDownloadCodeEvent_warn_buffersize = 20,
  tDownloadCodeEvent_err_extractxif = 21,
  tDownloadCodeEvent_err_extractnxe = 22,
  tDownloadCodeEvent_err_xifnxenotcompliant = 23,
  tDownloadCodeEvent_err_deviceabsent = 24,
  tDownloadCodeEvent_err_badfirmware = 25,
  tDownloadCodeEvent_err_badmodel = 26,
  tDownloadCodeEvent_err_readpid = 27,
  tDownloadCodeEvent_err_badprogramID = 28,
  tDownloadCodeEvent_err_badnxe = 29,
  tDownloadCodeEvent_err_writing = 30,
  tDownloadCodeEvent_err_chk = 31,
  tDownloadCodeEvent_err_state = 32,
  tDownloadCodeEvent_err_channel = 33,
  tDownloadCodeEvent_err_priority = 34,
  tDownloadCodeEvent_err_clearaddr = 35,
  tDownloadCodeEvent_err_updatenv = 36,
};

// Declared apart from tDownloadCodeEvent, as published; the event still carries it as a code.
enum tDownloadCodeEvent2 : std::int32_t {
  tDownloadCodeEvent_err_updatealias = 37,
};

// Extension codes (docs/extensions.md), after the published ones: reading the image back when
// the verifyImage extension is on (38, 39, and 41 for each read that matched) and a cancelled
// download (40).
enum tDownloadCodeEventExtension : std::int32_t {
  tDownloadCodeEvent_verifymemory = 38,
  tDownloadCodeEvent_err_verify = 39,
  tDownloadCodeEvent_err_cancelled = 40,
  tDownloadCodeEvent_verifiedmemory = 41,
};

// The fixed description texts. Codes 0, 16 and 17 are built around these pieces.
namespace event_text {
inline constexpr const char* kDownloadStartBegin = "Starting download of [";
inline constexpr const char* kDownloadStartEnd = "] ...";
inline constexpr const char* kReadingInfo = "Reading informations from files ...  ";
inline constexpr const char* kGetDeviceState = "Getting device's state ...";
inline constexpr const char* kGetModel = "Getting device's neuron chip model ...";
inline constexpr const char* kSetAppless = "Setting device in application less state ...";
inline constexpr const char* kGetBufferSize = "Getting device's buffers size ...";
inline constexpr const char* kWaitDevice = "Waiting for device after reset ...";
inline constexpr const char* kUpdateChk = "Updating device's checksums ...";
inline constexpr const char* kSetUncfg = "Setting device in unconfigured state ...";
inline constexpr const char* kSetChannelId = "Setting device's channel ID ...";
inline constexpr const char* kSetPriority = "Setting device's priority slots ...";
inline constexpr const char* kClearAddr = "Clearing device's address table ...";
inline constexpr const char* kSettingCnfg = "Setting device's in configured state ...";
inline constexpr const char* kClearStatus = "Clearing device's status ...";
inline constexpr const char* kReset = "Reseting device ...";
inline constexpr const char* kUpdateNvsConfig =
    "Updating network variables configuration and aliases ...";
inline constexpr const char* kWriteMemoryBegin = "Writing device's memory at [0x";
inline constexpr const char* kWriteMemoryMiddle = "] : ";
inline constexpr const char* kWriteMemoryEnd = " ...";
inline constexpr const char* kDownloadEndBegin = "Download of [";
inline constexpr const char* kDownloadEndEnd = "]  successfull.";
inline constexpr const char* kOpenDriver = "Opening driver ...";
inline constexpr const char* kCloseDriver = "Closing driver ...";
inline constexpr const char* kWarnBufferSize = "Error reading buffers size. Using defaults.";
inline constexpr const char* kErrExtractXif = "Error extracting data from xif file.";
inline constexpr const char* kErrExtractNxe = "Error extracting data from nxe file.";
inline constexpr const char* kErrXifNxeNotCompliant =
    "XIF and NXE file not compliant (different programID).";
inline constexpr const char* kErrDeviceAbsent = "Device does not respond.";
inline constexpr const char* kErrBadFirmware = "Device's firmware not correct.";
inline constexpr const char* kErrBadModel = "Device's neuron chip model not correct.";
inline constexpr const char* kErrReadPid = "Error reading device's program ID.";
inline constexpr const char* kErrBadProgramId =
    "Device program ID not compliant with new program ID.";
inline constexpr const char* kErrBadNxe = "Error reading NXE file (bad format).";
inline constexpr const char* kErrWriting = "Error writing memory.";
inline constexpr const char* kErrChk = "Error updating checksums.";
inline constexpr const char* kErrState = "Error setting device's state.";
inline constexpr const char* kErrChannel = "Error setting channel ID.";
inline constexpr const char* kErrPriority = "Error setting priority slots.";
inline constexpr const char* kErrClearAddr = "Error clearing address table.";
inline constexpr const char* kErrUpdateNv = "Error updating network variables configuration.";
inline constexpr const char* kErrUpdateAlias = "Error updating alias configuration.";
// Extension texts. Code 39 is built around its pieces: the address, then what was found there.
inline constexpr const char* kVerifyMemory = "Verifying device's memory ...";
inline constexpr const char* kErrVerifyBegin = "Error verifying device's memory at [0x";
inline constexpr const char* kErrVerifyMiddle = "] : ";
inline constexpr const char* kErrVerifyWritten = "written ";
inline constexpr const char* kErrVerifyRead = ", read ";
inline constexpr const char* kErrVerifyEnd = ".";
inline constexpr const char* kErrVerifyNotRead = "not read.";
inline constexpr const char* kErrCancelled = "Download cancelled.";
// Code 41: the address the read began at, then the bytes found equal so far and the bytes the
// stage compares in all: "Verified device's memory at [0x4000] : 21 of 32747 bytes."
inline constexpr const char* kVerifiedMemoryBegin = "Verified device's memory at [0x";
inline constexpr const char* kVerifiedMemoryMiddle = "] : ";
inline constexpr const char* kVerifiedMemoryOf = " of ";
inline constexpr const char* kVerifiedMemoryEnd = " bytes.";
}  // namespace event_text

// What the engine's back-reference points to: the control, which fires DownloadEvent to its
// host. Implementations must not let a failure of the host's handler escape.
class DownloadEventTarget {
 public:
  virtual void RaiseDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                                  const std::string& description) = 0;

 protected:
  ~DownloadEventTarget() = default;
};

}  // namespace ostrane
