// CheckLocalSettings: the driver's name (which must be given) and the settings the tool writes into
// the local network interface (domain, subnet, node, non-group timer, address type) checked before
// a driver is opened, whichever way they came (an option, a settings document, the control's
// defaults). A value the interface cannot take is a UsageError naming the option, the settings key,
// the value and the allowed range, instead of a failed open ("Error setting local address.") with
// no cause.
//
// The ranges are those of a LonTalk address: subnet 1 to 255, node 1 to 127 (bit 7 of the byte
// is the record's own flag; 0 is no node), a domain of 0, 1, 3 or 6 bytes written as 0, 2, 6 or
// 12 hexadecimal digits; the non-group timer is a 4-bit code (0 to 15), and the address type 0
// (keep) or 1 (set). They are checked whatever the address type, so that a document that says
// "keep" today does not fail on the day it says "set".
#pragma once

namespace ostrane {
class OstraneControl;
}

namespace ostrane::cli {

void CheckLocalSettings(const OstraneControl& control);

}  // namespace ostrane::cli
