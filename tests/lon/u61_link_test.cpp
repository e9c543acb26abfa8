// The host's end of the MIP/U61 link, byte for byte. Every case names the public source of the
// bytes it expects:
//   [K]  github izot/lon-driver, u61/U61Link.c (U61LinkWrite, ProcessUplink,
//        CheckUplinkCompleted) and u61/include/U61Defs.h (UMIP_ESC, DEF_LLPTIMEOUT);
//   [S]  github izot/lon-stack-dx, include/lon_usb/lon_usb_link.h (FRAME_SYNC_ONLY: 7E 00, no
//        code packet fields, no acknowledgements) and lon_usb/lon_usb_link.c (ProcessUplinkBytes).
// The interface's end is tested against this one in tests/sim/mip_u61_link_test.cpp.
#include "lon/u61_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrane::lon {
namespace {

using namespace std::chrono_literals;

// One reading case. Its chunks are fed in order, each at the time with the same index, and then
// the frames and frame errors the link holds are compared.
struct Case {
  const char* what;  // and its source
  std::vector<Bytes> chunks;
  std::vector<Micros> times;  // when each chunk comes; 0 when absent
  std::vector<Bytes> frames;  // LDV frames the host takes
  // Counts frames broken by a restart or a bad escape. The timeout case expects 0 here, so a frame
  // dropped for lateness is counted elsewhere.
  std::uint64_t frameErrors = 0;
};

TEST(U61Link, WritesFramesAsTheInterfacesFirmwareExpects) {
  const struct {
    const char* what;
    Bytes ldv;
    Bytes line;
  } cases[] = {
      {"7E 00, length counting the command, command, body; nothing more: no code packet, no "
       "checksum [K U61LinkWrite; S FRAME_SYNC_ONLY]",
       {0x12, 0x02, 0x01, 0x02},
       {0x7E, 0x00, 0x03, 0x12, 0x01, 0x02}},
      {"a 7E in the body is sent twice [K ByteDownlink]",
       {0x22, 0x03, 0x7E, 0x01, 0x7E},
       {0x7E, 0x00, 0x04, 0x22, 0x7E, 0x7E, 0x01, 0x7E, 0x7E}},
      {"a local command without data is a frame of length 1; the link has no short form [K "
       "U61LinkWrite; S supports_short_local_cmds false]",
       {0x50, 0x00},
       {0x7E, 0x00, 0x01, 0x50}},
      {"niLAYER with its mode byte: E5 01 00 for Layer 5 [K MsgModeL5]",
       {0xE5, 0x01, 0x00},
       {0x7E, 0x00, 0x02, 0xE5, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    U61Link link;
    link.QueueFrame(c.ldv);
    // A queued frame keeps the link busy until its bytes are taken.
    EXPECT_FALSE(link.idle());
    EXPECT_EQ(link.TakeOutput(), c.line);
    EXPECT_TRUE(link.idle()) << "done once written: nothing acknowledges it";
  }
  // A length byte of 7E goes as it is: the firmware does not expect the length doubled [K
  // U61LinkWrite, EPR 69432].
  Bytes ldv{0x12, 0x7D};
  // An LDV length of 0x7D gives 0x7D body bytes. Counting the command, the line length becomes
  // 0x7E.
  ldv.resize(2 + 0x7D, 0x01);
  U61Link link;
  link.QueueFrame(ldv);
  const Bytes line = link.TakeOutput();
  // Two sync bytes, the length and the command, then 0x7D body bytes of 0x01. A doubled length
  // would make the line one byte longer.
  ASSERT_EQ(line.size(), 4u + 0x7D);
  EXPECT_EQ(Bytes(line.begin(), line.begin() + 4), (Bytes{0x7E, 0x00, 0x7E, 0x12}));
}

std::vector<Case> Cases() {
  Bytes longBody{0x7E, 0x00, 0x7E, 0x7E, 0x16};  // length 7E, doubled as every upward byte
  longBody.resize(longBody.size() + 0x7D, 0x05);
  Bytes rawLength{0x7E, 0x00, 0x7E, 0x16};  // a lone 7E length, then the command
  rawLength.resize(rawLength.size() + 0x7D, 0x05);
  // Both line forms above should give this LDV frame: command 0x16, LDV length 0x7D and 0x7D bytes
  // of 0x05. The line length is 0x7E because it also counts the command.
  Bytes longFrame{0x16, 0x7D};
  longFrame.resize(2 + 0x7D, 0x05);
  return {
      {"an upward frame: 7E 00, length, command, body [K ProcessUplink, CheckUplinkCompleted]",
       {{0x7E, 0x00, 0x03, 0x18, 0x01, 0x02}},
       {},
       {{0x18, 0x02, 0x01, 0x02}}},
      {"a doubled 7E in the body is one byte [K ProcessUplink UL_ESCD1]",
       {{0x7E, 0x00, 0x03, 0x16, 0x7E, 0x7E, 0x02}},
       {},
       {{0x16, 0x02, 0x7E, 0x02}}},
      {"byte by byte, across reads, the same",
       {{0x7E}, {0x00}, {0x03}, {0x16}, {0x7E}, {0x7E}, {0x02}},
       {},
       {{0x16, 0x02, 0x7E, 0x02}}},
      {"an uplink niRESET with mode and TXID [K CheckUplinkCompleted: Message[0] mode, [1] "
       "TXID]",
       {{0x7E, 0x00, 0x03, 0x50, 0x00, 0x07}},
       {},
       {{0x50, 0x02, 0x00, 0x07}}},
      {"an uplink niRESET without data [K: 'NI Reset received, no data']",
       {{0x7E, 0x00, 0x01, 0x50}},
       {},
       {{0x50, 0x00}}},
      {"noise between frames is skipped [K UL_IDLE1]",
       {{0x11, 0x22, 0x7E, 0x00, 0x01, 0x50}},
       {},
       {{0x50, 0x00}}},
      {"7E 00 inside a frame starts it afresh [K UL_ESCD1: re-framed]",
       {{0x7E, 0x00, 0x05, 0x18, 0x01, 0x7E, 0x00, 0x01, 0x50}},
       {},
       {{0x50, 0x00}},
       1},
      {"7E and any other byte inside a frame breaks it; the next 7E 00 is read [K UL_ESCD1: "
       "unknown 2nd byte, must re-frame]",
       {{0x7E, 0x00, 0x05, 0x18, 0x01, 0x7E, 0x33, 0x7E, 0x00, 0x01, 0x50}},
       {},
       {{0x50, 0x00}},
       1},
      {"a length byte of 7E comes doubled, as every byte after the frame start [K "
       "ProcessUplink: a 7E in UL_PACKET is an escape]",
       {longBody},
       {},
       {longFrame}},
      {"a lone 7E length followed by a command is taken as it is (the safer reading)",
       {rawLength},
       {},
       {longFrame}},
      {"a frame not complete a second after its start is dropped [K DEF_LLPTIMEOUT 1000, "
       "ProcessUplink]",
       {{0x7E, 0x00, 0x05, 0x18, 0x01}, {0x02, 0x7E, 0x00, 0x01, 0x50}},
       {Micros(0), Micros(1'000'000)},
       {{0x50, 0x00}}},
      {"an extended length FF, high byte first, counting command and body [K U61LinkWrite]; "
       "longer than the library's frames: dropped",
       {[] {
         // FF, then 01 10, announces 0x110 bytes counting the command 0x16, so 0x10F body bytes
         // follow. The frame is dropped, and the trailing 7E 00 01 50 still yields niRESET.
         Bytes b{0x7E, 0x00, 0xFF, 0x01, 0x10, 0x16};
         b.resize(b.size() + 0x10F, 0x01);
         b.insert(b.end(), {0x7E, 0x00, 0x01, 0x50});
         return b;
       }()},
       {},
       {{0x50, 0x00}}},
  };
}

TEST(U61Link, ReadsFramesAsTheInterfacesSendThem) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    U61Link link;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      // A chunk with no listed time arrives at 0, so those cases never reach the frame timeout.
      const Micros at = i < c.times.size() ? c.times[i] : Micros(0);
      // Polling before each chunk drops an expired frame before the next bytes are read. The
      // timeout case relies on this: its second chunk comes one second after the frame start, and
      // its leading 02 is then only noise.
      link.Poll(at);
      link.Receive(c.chunks[i], at);
    }
    std::vector<Bytes> frames;
    while (auto frame = link.TakeFrame()) frames.push_back(*frame);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(link.counters().frameErrors, c.frameErrors);
    EXPECT_TRUE(link.TakeOutput().empty()) << "the host never answers on this link";
  }
}

// The deadline exists only between a frame start and its completion or drop. Polling at the
// deadline is what ends the frame.
TEST(U61Link, ATimerRunsOnlyWhileAFrameIsOpen) {
  U61Link link;
  // No frame is open, so there is no deadline.
  EXPECT_FALSE(link.NextDeadline());
  // 7E 00 03 18 opens a frame that is still owed two body bytes, so the timer starts at 5 ms.
  link.Receive(Bytes{0x7E, 0x00, 0x03, 0x18}, Micros(5'000));
  ASSERT_TRUE(link.NextDeadline());
  EXPECT_EQ(*link.NextDeadline(), Micros(5'000) + kU61FrameTimeout);
  // Polling exactly at the deadline is enough to drop the frame and count one timeout.
  link.Poll(*link.NextDeadline());
  EXPECT_EQ(link.counters().timeouts, 1u);
  EXPECT_FALSE(link.NextDeadline());
  // Without a new 7E 00, these bytes belong to no frame, even though they would have completed the
  // dropped one.
  link.Receive(Bytes{0x01, 0x02}, Micros(1'100'000));
  EXPECT_FALSE(link.TakeFrame()) << "the rest of a dropped frame is noise";
}

}  // namespace
}  // namespace ostrane::lon
