// controlPanel starts the applet through Rundll32 with the product id of the
// device that init chose.
#include <gtest/gtest.h>

#include "AsioDriverFixture.h"

namespace {

// The trailing comma matters: the product id is appended directly behind it.
const std::u16string kCommand =
    u"Rundll32.exe shell32.dll,Control_RunDLL TessalyKelmorTORVIXControlPanel.cpl,0,";

TEST(AsioControlPanel, RunsTheAppletWithTheChosenDevicesProductId) {
    const struct {
        uint32_t productId;
        std::u16string suffix;
    } cases[] = {{0xC581, u"50561"}, {0xC583, u"50563"}};
    // The id is appended in decimal: 0xC581 becomes 50561. Each case takes a fresh fixture, since
    // the device is chosen during init.
    for (const auto& c : cases) {
        AsioDriverFixture f;
        f.device.listed = {{3, c.productId}};
        f.MakeHost();
        ASSERT_EQ(f.host->Init(), ASIOTrue);
        EXPECT_EQ(f.Driver()->controlPanel(), ASE_OK);
        ASSERT_EQ(f.launcher.commandLines.size(), 1u);
        EXPECT_EQ(f.launcher.commandLines[0], kCommand + c.suffix);
    }
}

// Two different causes give the same error. The single recorded command line at the end shows that
// only one of the two calls got as far as the launcher.
TEST(AsioControlPanel, AFailedLaunchIsNotPresent) {
    AsioDriverFixture f;
    f.MakeHost();
    EXPECT_EQ(f.Driver()->controlPanel(), ASE_NotPresent); // no init, no device
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    f.launcher.fails = true;
    EXPECT_EQ(f.Driver()->controlPanel(), ASE_NotPresent);
    EXPECT_EQ(f.launcher.commandLines.size(), 1u);
}

} // namespace
