/*
 * Turns a failed result and what the run learnt into the lines printed under the result line, and
 * sorts those lines into cause, state and next step. FailureContextOf gathers the context from the
 * session's control after its last run. ExplainFailure builds the result's cause lines, puts the
 * driver library's reason first, and, unless the run was dry, appends the state and next-step
 * lines of StateLines. SplitCauses later sorts those lines only by their prefixes ("next: ",
 * "device left", "device untouched"), so the texts StateLines returns must keep those prefixes or
 * they are counted as causes.
 */
#include "apps/ostrane/output/failure_causes.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "apps/ostrane/control_session.h"
#include "apps/ostrane/inputs/text_util.h"
#include "driver/vk_status.h"
#include "lon/transaction_timers.h"
#include "platform/regular_file.h"

namespace ostrane::cli {

namespace {

// Names the file's problem in the order the user must mend it: no path at all, then a path that
// will not open, and only then whenReadable, which is what the reader could not find in a file
// that does open.
std::string FileCause(const std::string& kind, const std::string& path,
                      const std::string& whenReadable) {
  if (path.empty()) return kind + " file: no path set";
  // FileOpenProblem's text already begins with the path, so it is not repeated here: "XIF file " +
  // "PATH: reason".
  if (std::string problem = FileOpenProblem(path); !problem.empty()) {
    return kind + " file " + problem;
  }
  return kind + " file " + path + ": " + whenReadable;
}

// Upper-case hexadecimal of a byte or an address, as the events write them.
std::string Hex(std::int32_t value, std::size_t width) {
  // Fills from the rightmost digit and shifts value four bits per digit, so only the low width*4
  // bits show: Hex(0x12345, 4) gives "2345", Hex(0xA, 2) gives "0A".
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text(width, '0');
  for (std::size_t i = width; i-- > 0; value >>= 4) text[i] = kDigits[value & 0xF];
  return text;
}

// The state a failure leaves the device in, and the next step; empty while it is untouched,
// unless the user can mend the cause before the next run.
std::vector<std::string> StateLines(OstraneResult result, const FailureContext& context) {
  const DownloadFacts& facts = context.facts;
  const std::string again =
      "next: run the download again until it ends with 0; do not leave the device as it is";
  // Each state text starts "device left" or "device untouched" and each step starts "next: ", the
  // prefixes SplitCauses sorts by.
  switch (result) {
    case OstraneResult_errnxeformat:
      // Found by the check of every line before the device is asked anything.
      if (!facts.imageStarted && facts.nxeBadLine != 0) {
        return {"device untouched: nothing was sent; fix " + context.nxePath + ":" +
                std::to_string(facts.nxeBadLine)};
      }
      // A format error found after writing began, or with no bad line recorded, leaves a partial
      // image, so it is told as a failed memory write.
      [[fallthrough]];
    case OstraneResult_errwritememory:
      return {
          "device left application-less with a partial image (the records before the "
          "failure are in, the checksum no longer matches)",
          again};
    case OstraneResult_errupdatechecksup:
      return {"device left application-less: the whole new image is in, its checksums are stale",
              again};
    case OstraneResult_errsettingchannelid:
    case OstraneResult_errsettingpriority:
    case OstraneResult_errclearaddresstable:
    case OstraneResult_errorupdateingnvconfig:
    case OstraneResult_genericxiferror:
      return {"device left unconfigured: the new image is in, its configuration partly rewritten",
              again};
    case OstraneResult_errverifymemory:
      return {
          "device left unconfigured and not reset: the new image is in, but differs from "
          "what was written, so its application is not started",
          "next: run the download again; if it fails at the same address again, the "
          "device's memory is faulty"};
    case OstraneResult_errsettingmode:
      // Which of the two lines applies turns only on whether the image had begun to be written.
      if (!facts.imageStarted) {
        return {"device left stopped (soft off-line or application-less), old application intact",
                again};
      }
      return {"device left application-less or unconfigured with the new image", again};
    case OstraneResult_downloadcancelled:
      // Checked from most to least changed: bytes written, writing begun with none written, only
      // the service mode changed, nothing changed. For example, 512 bytes written with
      // imageWriteEnd 0x1200 gives "512 bytes of it are in, the last write ending before 0x1200".
      if (facts.imageStarted && facts.imageBytesWritten > 0) {
        return {
            "device left application-less with a partial image (the download was cancelled "
            "between two writes: " +
                std::to_string(facts.imageBytesWritten) +
                " bytes of it are in, the last write ending before 0x" +
                Hex(facts.imageWriteEnd, 4) + "; the checksum no longer matches)",
            again};
      }
      if (facts.imageStarted) {
        return {
            "device left stopped (soft off-line or application-less), no byte of the image "
            "written: the download was cancelled before its first write; old application "
            "and program ID intact",
            again};
      }
      if (facts.serviceChanged) {
        return {"device left stopped (soft off-line or application-less), old application intact",
                again};
      }
      // No "next:" line here, so SplitCauses supplies its default next step.
      return {"device untouched: the download was cancelled before it changed the device"};
    case OstraneResult_genericdownloaderror:
      if (facts.imageStarted) {
        return {"device left application-less or unconfigured, image possibly partial", again};
      }
      if (facts.serviceChanged) {
        return {"device left stopped (soft off-line or application-less), old application intact",
                again};
      }
      return {"device untouched"};
    default:
      // Every other result gives no state line; SplitCauses then reports the device untouched with
      // the default next step.
      return {};
  }
}

// A negative field means it was not recorded. With no address there is nothing to point at, and
// with no read value only the expected byte can be shown. For example, address 0x4010, expected
// 0x3C, read 0xFF after 200 matching bytes gives "verify: at 0x4010 expected 3C, read FF (200
// bytes matched before it)".
std::string VerifyCause(const DownloadFacts& facts) {
  if (facts.verifyAddress < 0) return "verify: no difference recorded";
  const std::string at = "verify: at 0x" + Hex(facts.verifyAddress, 4);
  if (facts.verifyRead < 0) {
    return at + " the read-back request failed (no answer or refused); expected " +
           Hex(facts.verifyExpected, 2);
  }
  return at + " expected " + Hex(facts.verifyExpected, 2) + ", read " + Hex(facts.verifyRead, 2) +
         " (" + std::to_string(facts.verifiedBytes) + " bytes matched before it)";
}

// The image write that failed, and how: the device's silence (with how long it was waited for)
// or its failure response.
std::string FailedWriteCause(const FailureContext& context) {
  const DownloadFacts& facts = context.facts;
  // An empty text tells ExplainFailure to add no line for the write.
  if (facts.failedWriteAddress < 0) return {};
  const std::string write = "write of " + std::to_string(facts.failedWriteLength) + " bytes at 0x" +
                            Hex(facts.failedWriteAddress, 4) + ": ";
  // Status 0 is taken as the device having answered with its own failure response, which is shown
  // as two hex digits.
  if (facts.failedWriteStatus == 0) {
    return write + "refused by the device (failure response 0x" +
           Hex(facts.failedWriteResponse, 2) + ")";
  }
  // The wait time is given only when both transport settings are known; either one at -1 falls
  // through to the plain status line.
  if (facts.failedWriteStatus == driver::kVkStatusNoResponse && context.retries >= 0 &&
      context.transmitTimer >= 0) {
    // The first send is not a retry, so retries 3 means 4 attempts.
    const int attempts = context.retries + 1;
    // Attempts times the transmit timer's count, divided by 1e6 for seconds. If the count were
    // 64000, 4 attempts would give 0.256, printed "0.26 s" because values under a second keep two
    // decimals.
    const double seconds =
        static_cast<double>(attempts) *
        static_cast<double>(
            lon::TransmitTimer(static_cast<std::uint8_t>(context.transmitTimer)).count()) /
        1e6;
    std::ostringstream text;
    text << write << "no answer after " << attempts << (attempts == 1 ? " attempt" : " attempts")
         << " (" << std::fixed << std::setprecision(seconds < 1.0 ? 2 : 1) << seconds << " s)";
    return text.str();
  }
  return write + "the driver could not carry it (status " +
         std::to_string(facts.failedWriteStatus) + ")";
}

// A negative firmware or model value was never read and prints as "unknown".
std::string Decimal(std::int32_t value) {
  return value < 0 ? std::string("unknown") : std::to_string(value);
}

}  // namespace

// An empty result means the file opened. Any text begins with the path, so callers add only the
// file's kind.
std::string FileOpenProblem(const std::string& path) {
  // Opened as the readers open it, so that a FIFO or a device is named, never waited on.
  std::string error;
  if (!OpenRegularFile(path, error)) return path + ": " + error;
  return {};
}

// Lines keep their order within each part, joined by "; ". For example, {"no answer to three
// status queries", "check: ...", "device untouched"} gives cause "no answer to three status
// queries; check: ...", state "device untouched" and the default next step.
CauseParts SplitCauses(OstraneResult result, const std::vector<std::string>& lines) {
  static constexpr std::string_view kNext = "next: ";
  CauseParts parts;
  // A success yields all three parts empty, whatever lines were passed.
  if (result == OstraneResult_succeed) return parts;
  const auto add = [](std::string& to, const std::string& line) {
    to += (to.empty() ? "" : "; ") + line;
  };
  for (const std::string& line : lines) {
    if (line.starts_with(kNext)) {
      add(parts.next, line.substr(kNext.size()));
    } else if (line.starts_with("device left") || line.starts_with("device untouched")) {
      add(parts.state, line);
    } else {
      add(parts.cause, line);
    }
  }
  // The defaults make sure a failure always shows a state and a next step, even when StateLines
  // gave none.
  if (parts.state.empty()) parts.state = "device untouched";
  if (parts.next.empty()) parts.next = "mend the cause, then run the download again";
  return parts;
}

// Positional initialisation must follow FailureContext's field order. dryRun is always false here,
// so a dry run's caller has to set it.
FailureContext FailureContextOf(ControlSession& session) {
  const OstraneControl& control = session.control();
  return FailureContext{
      control.get_driverName(),      session.DriverFailureReason(),   control.get_xifFullPathName(),
      control.get_nxeFullPathName(), control.get_lastDownloadFacts(), false,
      session.DriverChannelNotes(),  control.get_retries(),           control.get_transmitTimer()};
}

std::vector<std::string> SilentDeviceChecklist(const std::string& driverName,
                                               const std::vector<std::string>& channelNotes) {
  // The channel's notes come first, so what the channel saw precedes the generic checks.
  std::vector<std::string> lines = channelNotes;
  lines.push_back("check: the Neuron ID (from the device's label or its service-pin message)");
  lines.push_back("check: the device is powered and on the channel of driver '" + driverName + "'");
  lines.push_back(
      "check: over IP-852, this machine and the device's router are members of the channel "
      "(the configuration server's member list, the definition's peer lines)");
  // Drops the channel explained (stale timestamps, replayed sessions) are not the secret's.
  const bool explained = !channelNotes.empty();
  const bool digestWrong = std::any_of(channelNotes.begin(), channelNotes.end(), [](auto& note) {
    return note.find("(counter bad-digest)") != std::string::npos;
  });
  if (!explained || digestWrong) {
    lines.push_back(
        "check: over IP-852 with authentication, the secret matches the channel's, and this "
        "machine's clock agrees with the router's to within the timestamp window (1000 ms unless "
        "the driver sets timestamp-window; keep both on NTP)");
  }
  return lines;
}

std::vector<std::string> ExplainFailure(OstraneResult result, const FailureContext& context) {
  const DownloadFacts& facts = context.facts;
  std::vector<std::string> lines;
  // The switch adds only result-specific cause lines; the driver reason and the state lines are
  // added after it.
  switch (result) {
    case OstraneResult_succeed:
      return {};
    case OstraneResult_drivernamenotset:
      lines.push_back("no driver: give --driver NAME (`ostrane drivers` lists them)");
      break;
    case OstraneResult_cannotopendriver:
    case OstraneResult_errsettinglocaladdress:
    case OstraneResult_errchangelocalmode:
    case OstraneResult_errsettingnongrouptimer:
      // For the open failures the driver's reason is the whole cause, and no line is added when
      // the library gave none.
      if (!context.driverReason.empty()) {
        lines.push_back("driver '" + context.driverName + "': " + context.driverReason);
      }
      break;
    case OstraneResult_errorreadingXIFfile:
      lines.push_back(FileCause("XIF", context.xifPath,
                                "no program ID, chip model and firmware version where an XIF "
                                "file holds them (lines 1, 4, 5 and 6)"));
      break;
    case OstraneResult_errorreadingNXEFile:
      lines.push_back(FileCause("NXE", context.nxePath,
                                "no program ID at address 0xF00D of its Intel hex records"));
      break;
    case OstraneResult_pidxifnxedoesnotmatch:
      lines.push_back("program ID: XIF file " + facts.xifProgramId + ", NXE file " +
                      facts.nxeProgramId);
      break;
    case OstraneResult_deviceabsent:
      // The checklist follows the single fact, with its channel notes in front.
      lines.push_back("no answer to three status queries");
      for (std::string& line : SilentDeviceChecklist(context.driverName, context.channelNotes))
        lines.push_back(line);
      break;
    case OstraneResult_firmwaredoesnotmatch:
      lines.push_back("firmware version: XIF file expects " + Decimal(facts.xifFirmware) +
                      ", device has " + Decimal(facts.deviceFirmware));
      break;
    case OstraneResult_neuronchipmodeldoesnotmatch:
      // Only when the chip model was read and got no answer; otherwise the expected and found
      // models are compared.
      if (facts.modelRead && !facts.modelAnswered) {
        // The procedure compares the read's sentinel with the XIF's model: the files are not
        // at fault.
        lines.push_back(
            "the device answered its status query but not the read of its chip model; the "
            "files are not at fault");
        for (std::string& line : SilentDeviceChecklist(context.driverName, context.channelNotes))
          lines.push_back(line);
      } else {
        lines.push_back("Neuron Chip model: XIF file expects " + Decimal(facts.xifModel) +
                        ", device has " + Decimal(facts.deviceModel));
      }
      break;
    case OstraneResult_errorreadingdeviceprogramid:
      lines.push_back("the device did not answer the read of its program ID");
      break;
    case OstraneResult_notcompliantPID:
      lines.push_back("program ID: device holds " + facts.deviceProgramId + ", NXE file has " +
                      facts.nxeProgramId);
      break;
    case OstraneResult_errverifymemory:
      lines.push_back(VerifyCause(facts));
      break;
    case OstraneResult_errwritememory:
      // A line is added only when a failed write was recorded.
      if (std::string cause = FailedWriteCause(context); !cause.empty()) {
        lines.push_back(std::move(cause));
      }
      break;
    case OstraneResult_errnxeformat:
      // A download names the line in its message; the dry run has only this line to say it.
      if (context.dryRun && facts.nxeBadLine != 0) {
        lines.push_back("NXE file " + context.nxePath + ":" + std::to_string(facts.nxeBadLine) +
                        ": not a valid record");
      }
      break;
    default:
      break;
  }
  // The same four results as the case above, which already printed the driver's reason; this keeps
  // it from being printed twice.
  const bool openFailure =
      result == OstraneResult_cannotopendriver || result == OstraneResult_errsettinglocaladdress ||
      result == OstraneResult_errchangelocalmode || result == OstraneResult_errsettingnongrouptimer;
  if (!openFailure && !context.driverReason.empty()) {
    // The network interface itself failed (a USB interface unplugged): that comes first, before
    // anything said of the device.
    lines.insert(lines.begin(), "driver '" + context.driverName + "': " + context.driverReason);
  }
  // A dry run wrote nothing, so it gets no state or next-step lines.
  if (!context.dryRun) {
    for (std::string& line : StateLines(result, context)) lines.push_back(line);
  }
  return lines;
}

}  // namespace ostrane::cli
