// SerialPort: the tty a USB network interface shows (a CDC-ACM /dev/ttyACM* for MIP/U50), as
// the usb channel uses it: raw bytes in and out with a timeout. The seam lets the channel run
// over a POSIX tty here and over another platform's serial API elsewhere.
//
// OpenPosixSerialPort opens the device read-write without becoming its controlling terminal,
// takes it exclusively (TIOCEXCL and an advisory lock, so a second program gets "busy"), and
// sets it raw: 8 data bits, no parity, one stop bit, no flow control, the given speed. The
// descriptor is closed when the port is destroyed, and on every failure path of the open.
// Failures come back as a text meant for the person at the bench: a missing device, a busy one,
// one the user may not open (with its owner, group and mode, and what to do:
// tty_permission_hint.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "lon/clock.h"

namespace ostrane::driver {

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Writes every byte; false on an error of the device (unplugged).
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // Waits up to timeout for bytes; 0 when none came, -1 on an error of the device.
  virtual long Read(std::span<std::uint8_t> buffer, lon::Micros timeout) = 0;
};

std::unique_ptr<SerialPort> OpenPosixSerialPort(const std::string& path, std::uint32_t baud,
                                                std::string& error);

}  // namespace ostrane::driver
