#include "driver/tty_permission_hint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrane::driver {
namespace {

// Owner, group and mode of a tty against the advice: a group is named to join only when it may
// read and write the tty and joining it gives nothing more; root and the like never are.
TEST(TtyPermissionHint, NamesAGroupToJoinOnlyWhenThatIsSafeAndUsefulElseAUdevRule) {
  const struct {
    const char* what;
    std::optional<TtyOwnership> tty;
    const char* says;  // a part of the hint
    bool joinGroup;    // the hint says to join the tty's group
  } cases[] = {
      {"dialout, group may read and write", TtyOwnership{"root", "dialout", 0660},
       " (owner root, group dialout, mode 0660): add yourself to group 'dialout' ('sudo adduser "
       "$USER dialout', then log in again)",
       true},
      {"uucp of another system", TtyOwnership{"root", "uucp", 0660}, "group 'uucp'", true},
      {"root-owned 0600", TtyOwnership{"root", "root", 0600},
       " (owner root, group root, mode 0600): its group may not read and write it; give the "
       "interface a group you may join with a udev rule",
       false},
      {"root group may read and write", TtyOwnership{"root", "root", 0660},
       "group 'root' grants far more than this tty", false},
      {"tty group, other users' terminals", TtyOwnership{"root", "tty", 0620},
       "its group may not read and write it", false},
      {"wheel", TtyOwnership{"root", "wheel", 0660}, "group 'wheel' grants far more", false},
      {"dialout read only", TtyOwnership{"root", "dialout", 0640},
       "its group may not read and write it", false},
      {"group without a name", TtyOwnership{"root", "4711", 0660}, "its group has no name", false},
      {"another user's tty", TtyOwnership{"alice", "alice", 0600}, "(owner alice, group alice",
       false},
      {"status unreadable", std::nullopt, " ('ls -l /dev/ttyACM0' shows who may): give", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string hint = TtyPermissionHint("/dev/ttyACM0", c.tty);
    EXPECT_NE(hint.find(c.says), std::string::npos) << hint;
    EXPECT_EQ(hint.find("adduser $USER root"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("sudo adduser") != std::string::npos, c.joinGroup) << hint;
    if (!c.joinGroup) {
      EXPECT_NE(hint.find("SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0920\", GROUP=\"plugdev\", "
                          "MODE=\"0660\" in /etc/udev/rules.d/"),
                std::string::npos)
          << hint;
    }
  }
}

}  // namespace
}  // namespace ostrane::driver
