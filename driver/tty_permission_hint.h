// What to tell a person whose user may not open a tty, from the tty's owner, group and mode
// (as `ls -l` shows them): join the group when its members may read and write the tty and it is
// a group a user can sensibly join (dialout, plugdev, uucp, ...); otherwise a udev rule that
// gives the interface such a group. Joining root, or a group that grants administration or raw
// access to disks, memory or other terminals, is never suggested: it would hand the user far
// more than one tty.
//
// Pure: the caller reads the tty's status (serial_port.cpp), so that every case can be tested.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrane::driver {

struct TtyOwnership {
  std::string owner;       // the user's name, or the uid in digits when it has none
  std::string group;       // the group's name, or the gid in digits when it has none
  std::uint32_t mode = 0;  // the permission bits, such as 0660
};

// The text after "no permission to open 'PATH'": " (owner root, group dialout, mode 0660): ...".
// Without ownership (the tty's status could not be read), the udev rule with a hint to look.
std::string TtyPermissionHint(const std::string& path,
                              const std::optional<TtyOwnership>& ownership);

}  // namespace ostrane::driver
