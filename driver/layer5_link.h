// Layer5Link: the host's side of a network interface that runs LonTalk layers 2 to 5 itself
// (a USB interface in Layer 5 mode, or the lonN network device of the vendor's kernel driver).
// The host and the interface exchange LDV frames (lon/ldv_frame.h); the interface runs each
// transaction and hands back its response and completion.
//
// Implementations: UsbInterface (a tty and the MIP/U50 or MIP/U61 link) and LonnetInterface
// (an AF_PACKET socket). Layer5Session uses one for the calls of the driver library.
// Single-threaded; the link owns its descriptors and closes them when destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lon/clock.h"
#include "lon/ldv_frame.h"

namespace ostrane::driver {

class Layer5Link {
 public:
  virtual ~Layer5Link() = default;

  // Hands one frame to the interface; false when the link could not deliver it (error() says
  // why). Local commands without data may travel in a shorter form than a frame.
  virtual bool Send(const lon::LdvFrame& frame) = 0;
  // The next frame the interface sends up, or nothing once clock().Now() reaches deadline or
  // the link fails.
  virtual std::optional<lon::LdvFrame> Receive(lon::Micros deadline) = 0;
  virtual const lon::Clock& clock() const = 0;
  // What went wrong last, for messages to the user.
  virtual const std::string& error() const = 0;
  // Whether the session asks the interface for its status and switches it to Layer 5 with
  // niLAYER5 (MIP/U50); false where a kernel driver stands between (the lonN device) or the
  // interface takes its mode as niLAYER with data (MIP/U61): the session then sends niLAYER with
  // data 0 at open and after every interface reset.
  virtual bool hostSetsMode() const { return true; }
  // The link's name for messages ("u50", "u61"), empty where there is none to tell.
  virtual const char* linkName() const { return ""; }
  // The interface's firmware version, once known: old firmware needs its messages padded.
  virtual void SetFirmwareVersion(std::uint8_t /*version*/) {}
};

}  // namespace ostrane::driver
