// MipPty: a MipEmulator on the master side of a pseudo-terminal pair, so that any process that
// opens slavePath() finds a USB network interface there (ostrane-device --usb-pty, and the usb
// channel's tests).
//
// The pair is set raw on creation. The emulator keeps a descriptor of the slave side open for
// its whole life, so that a host closing and opening the tty again never leaves the master in
// hang-up. Serve reads the master, runs the emulator's timers and writes its output, until the
// stop test says so; it is asked at least every pollPeriod.
//
// Life cycle: Create, Serve (from one thread), destroy; both descriptors are closed on every
// path. Not copyable.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "sim/mip_emulator.h"

namespace ostrane::sim {

class MipPty {
 public:
  // Nothing, with error set, when the system gives no pseudo-terminal.
  static std::unique_ptr<MipPty> Create(std::unique_ptr<MipEmulator> emulator, std::string& error);
  ~MipPty();
  MipPty(const MipPty&) = delete;
  MipPty& operator=(const MipPty&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  MipEmulator& emulator() { return *emulator_; }

  void Serve(const std::function<bool()>& stopRequested,
             lon::Micros pollPeriod = lon::Micros(50'000));

 private:
  MipPty(std::unique_ptr<MipEmulator> emulator, int master, int slave, std::string slavePath);
  bool WriteAll(const lon::Bytes& bytes);

  std::unique_ptr<MipEmulator> emulator_;
  int master_;
  int slave_;
  std::string slavePath_;
  lon::SteadyClock clock_;
};

}  // namespace ostrane::sim
