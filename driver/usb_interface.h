// UsbInterface: a USB network interface on its tty, as a Layer5Link: the interface's link
// protocol in user space, no kernel module. Two links (docs/usb.md):
//   - MIP/U50 (U60 FT, U10 rev C; lon/usb_link.h): Open resynchronises the link (CpResync,
//     answered by CpNull) and fails with a message for the bench when the interface does not
//     answer. Every Send waits until the interface has taken the frame (acknowledged) or the link
//     gave up after its retries. Short local commands without data travel as CpNiCmdShort both
//     ways. Once the session knows the firmware version, messages for old firmware are padded
//     (usb_link_codec.h). The session asks the interface for its status and switches its mode.
//   - MIP/U61 (U10 rev A/B, U20, U60 TP-1250, U70; lon/u61_link.h): nothing to open on the
//     link, which has no acknowledgements: a Send is done once written. The session asks for
//     Layer 5 with niLAYER at open and after every interface reset, as the vendor's driver does.
// Receive runs the link until a frame comes up or the deadline passes.
//
// With a raw log stream, every chunk of bytes read or written is logged as one line:
// "<ms since open> > 7E 23 00 5F" (to the interface) or "... <" (from it), for bug reports.
//
// Life cycle: Open, then use from one thread; the port (and its descriptor) goes with the object.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/layer5_link.h"
#include "driver/serial_port.h"
#include "lon/host_link.h"
#include "lon/usb_link.h"

namespace ostrane::driver {

class UsbInterface final : public Layer5Link {
 public:
  // Nothing, with error set, when the interface does not answer its resync.
  static std::unique_ptr<UsbInterface> Open(std::unique_ptr<SerialPort> port,
                                            const std::string& path,
                                            std::unique_ptr<std::ostream> rawLog,
                                            std::string& error, lon::UsbLinkSettings settings = {});
  // A MIP/U61 interface; never fails.
  static std::unique_ptr<UsbInterface> OpenU61(std::unique_ptr<SerialPort> port,
                                               std::unique_ptr<std::ostream> rawLog);

  bool Send(const lon::LdvFrame& frame) override;
  std::optional<lon::LdvFrame> Receive(lon::Micros deadline) override;
  const lon::Clock& clock() const override { return clock_; }
  const std::string& error() const override { return error_; }
  void SetFirmwareVersion(std::uint8_t version) override;
  bool hostSetsMode() const override { return u50_ != nullptr; }
  const char* linkName() const override { return u50_ != nullptr ? "u50" : "u61"; }

 private:
  UsbInterface(std::unique_ptr<SerialPort> port, std::unique_ptr<std::ostream> rawLog,
               std::unique_ptr<lon::HostLink> link, lon::Micros itemBudget);
  // Runs the link until done() or the deadline; false when the port failed.
  bool RunUntil(lon::Micros deadline, const std::function<bool()>& done);
  bool Flush();
  void Log(char direction, std::span<const std::uint8_t> bytes);
  // Keeps the keys a message carries, as they appear on the tty, for Log to mask.
  void NoteKeys(std::span<const std::uint8_t> message);
  void Collect();

  std::unique_ptr<SerialPort> port_;
  std::unique_ptr<std::ostream> rawLog_;
  std::unique_ptr<lon::HostLink> link_;
  lon::UsbLink* u50_ = nullptr;  // the link, when it is MIP/U50
  lon::Micros itemBudget_;
  lon::SteadyClock clock_;
  lon::Micros openedAt_;
  std::deque<lon::LdvFrame> received_;
  std::vector<std::vector<std::uint8_t>> keys_;  // the latest few, plain and stuffed
  bool portFailed_ = false;
  std::string error_;
};

}  // namespace ostrane::driver
