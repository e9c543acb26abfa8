#include "driver/tty_permission_hint.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace ostrane::driver {

namespace {

// Groups whose members may administer the machine, or read and write what belongs to others
// (disks, memory, logs, other users' terminals): no tty is worth joining them.
constexpr std::array<std::string_view, 10> kPrivilegedGroups = {
    "root", "wheel", "sudo", "admin", "adm", "disk", "kmem", "shadow", "tty", "staff"};

constexpr std::uint32_t kGroupReadWrite = 0060;

// The interface's USB vendor ID (docs/usb.md): the rule follows the interface to any tty name.
constexpr char kUdevRule[] =
    "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0920\", GROUP=\"plugdev\", MODE=\"0660\"";

bool IsPrivileged(const std::string& group) {
  for (std::string_view privileged : kPrivilegedGroups) {
    if (group == privileged) return true;
  }
  return false;
}

// A gid without a name cannot be joined by name.
bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string Octal(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string UdevAdvice() {
  return std::string(
             "give the interface a group you may join with a udev rule, such as the line ") +
         kUdevRule +
         " in /etc/udev/rules.d/60-lonworks-usb.rules, then 'sudo udevadm control --reload && "
         "sudo udevadm trigger', replug it and join that group (docs/usb.md)";
}

}  // namespace

std::string TtyPermissionHint(const std::string& path,
                              const std::optional<TtyOwnership>& ownership) {
  if (!ownership) return " ('ls -l " + path + "' shows who may): " + UdevAdvice();
  const TtyOwnership& tty = *ownership;
  const std::string shown =
      " (owner " + tty.owner + ", group " + tty.group + ", mode " + Octal(tty.mode) + ")";
  if ((tty.mode & kGroupReadWrite) == kGroupReadWrite && !IsNumber(tty.group) &&
      !IsPrivileged(tty.group)) {
    return shown + ": add yourself to group '" + tty.group + "' ('sudo adduser $USER " + tty.group +
           "', then log in again) or install the udev rule of docs/usb.md";
  }
  std::string why;
  if ((tty.mode & kGroupReadWrite) != kGroupReadWrite) {
    why = "its group may not read and write it";
  } else if (IsNumber(tty.group)) {
    why = "its group has no name";
  } else {
    why = "group '" + tty.group + "' grants far more than this tty";
  }
  return shown + ": " + why + "; " + UdevAdvice();
}

}  // namespace ostrane::driver
