/*
 * Builds one U61 frame from an LDV frame; body flags are always doubled, the length and command
 * only with kAll.
 */
#include "lon/u61_link_codec.h"

#include <stdexcept>

#include "lon/usb_link_codec.h"
#include "lon/usb_link_constants.h"

namespace ostrane::lon {

Bytes EncodeU61Frame(std::span<const std::uint8_t> ldvFrame, U61Stuffing stuffing) {
  // Command plus body: an LDV frame of 5 bytes gives length 4.
  const std::size_t length = ldvFrame.size() - 1;  // command and body
  if (length >= kLinkExtendedLength) throw std::length_error("link frame too long");
  Bytes head{static_cast<std::uint8_t>(length), ldvFrame[0]};
  Bytes out{kLinkFlag, kU61FrameStart};
  const Bytes stuffedHead = stuffing == U61Stuffing::kAll ? DoubleFlags(head) : head;
  out.insert(out.end(), stuffedHead.begin(), stuffedHead.end());
  const Bytes body = DoubleFlags(ldvFrame.subspan(2));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace ostrane::lon
