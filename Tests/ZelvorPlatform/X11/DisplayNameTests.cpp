// The names displays are shown by: the monitor's own EDID name, read as
// outside input, and the desktop's choice among it, the panel and the output.

#include "ZelvorPlatform/X11/DisplayInfo.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using namespace zelvor;

namespace {

// Builds a 128-byte EDID block that is zero except for the fixed eight-byte header and one
// descriptor. Within a descriptor the tag sits at byte 3 and the text at bytes 5 to 17, padded
// with spaces as a monitor would pad it. The length must not exceed 13, or the copy runs past the
// text field. The checksum byte is left at zero, not computed.
std::vector<std::uint8_t> edidWith(std::size_t descriptorOffset, std::uint8_t tag, const char* text, std::size_t length) {
    std::vector<std::uint8_t> edid(128, 0);
    const std::uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::memcpy(edid.data(), header, 8);
    edid[descriptorOffset + 3] = tag;
    std::memset(edid.data() + descriptorOffset + 5, ' ', 13);
    std::memcpy(edid.data() + descriptorOffset + 5, text, length);
    return edid;
}

TEST(EdidMonitorName, IsTheMonitorDescriptorsTextUpToItsLineEnd) {
    // Offset 90 is the third of the four descriptor slots (54, 72, 90, 108), so the reader has to
    // look past empty slots to find the name.
    const auto edid = edidWith(90, 0xfc, "DELL U2720Q\n", 12);
    EXPECT_EQ(edidMonitorName(edid.data(), edid.size()), "DELL U2720Q");
}

TEST(EdidMonitorName, AThirteenCharacterNameNeedsNoLineEnd) {
    // The text fills the 13-byte field exactly, leaving no room for a line feed or padding, so the
    // end of the field must end the name.
    const auto edid = edidWith(54, 0xfc, "LG HDR 4K PRO", 13);
    EXPECT_EQ(edidMonitorName(edid.data(), edid.size()), "LG HDR 4K PRO");
}

TEST(EdidMonitorName, OtherDescriptorsBadHeadersShortBlocksAndControlBytesGiveNoName) {
    const auto serialOnly = edidWith(54, 0xff, "SERIAL123\n", 10);
    EXPECT_EQ(edidMonitorName(serialOnly.data(), serialOnly.size()), "");
    auto badHeader = edidWith(54, 0xfc, "Monitor\n", 8);
    badHeader[0] = 0x12;
    EXPECT_EQ(edidMonitorName(badHeader.data(), badHeader.size()), "");
    const auto full = edidWith(54, 0xfc, "Monitor\n", 8);
    // The descriptor at bytes 54 to 71 lies within these 100 bytes, so it is the short length
    // alone that rejects the block.
    EXPECT_EQ(edidMonitorName(full.data(), 100), "");
    EXPECT_EQ(edidMonitorName(nullptr, 0), "");
    // The escape and bell bytes are dropped one by one while the printable characters around them
    // stay, so the name can't carry a terminal sequence.
    const auto hostile = edidWith(54, 0xfc, "A\x1b[2JB\x07\n", 8);
    EXPECT_EQ(edidMonitorName(hostile.data(), hostile.size()), "A[2JB");
    const auto blank = edidWith(54, 0xfc, "   \n", 4);
    EXPECT_EQ(edidMonitorName(blank.data(), blank.size()), "");
}

TEST(DesktopName, IsBuiltInForAPanelThenTheMonitorsNameThenTheOutputs) {
    DisplayInfo display;
    display.name = "eDP-1";
    // A monitor name is set here too, so the panel rule is shown to win over it.
    display.monitorName = "0x08e8";
    EXPECT_EQ(desktopName(display), "Built-in display");
    display.name = "LVDS1";
    EXPECT_EQ(desktopName(display), "Built-in display");
    display.name = "DP-2";
    EXPECT_EQ(desktopName(display), "0x08e8");
    display.monitorName.clear();
    EXPECT_EQ(desktopName(display), "DP-2");
    EXPECT_EQ(desktopName(DisplayInfo{}), "");
}

} // namespace
