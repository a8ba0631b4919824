// The device screen's density from what the desktop says of its scale: the same text and soft
// keys at the same physical size on a laptop, a 4K monitor and a scaled desktop.
#include <gtest/gtest.h>

#include "platform/window/display/HostScale.h"

namespace {

using platform::window::display::DpiFromHost;
using platform::window::display::HostScaleFacts;

// Each row gives the three sources together, so the expected dpi also shows which one won. A whole
// GDK_SCALE counts in steps of 96, so "3" gives 288 even beside an Xft.dpi of 120. The server's
// density is rounded to the nearest step but never below one: 157 / 96 is about 1.6 and gives 192,
// while 40 gives 96. The two bounds differ: a GDK_SCALE of 99 is passed over, while an Xft.dpi of
// 1500 is cut to 960.
TEST(HostScaleTest, TheDesktopsOwnScaleComesFirstThenItsFontDpiThenTheScreensDensity) {
    struct Case {
        const char* name;
        const char* gdkScale;
        const char* resources;
        double serverDpi;
        int dpi;
    } cases[] = {
        {"nothing known", nullptr, "", 0, 96},
        {"a plain desktop", nullptr, "", 96, 96},
        {"GDK_SCALE=2 on a 4K monitor", "2", "", 96, 192},
        {"GDK_SCALE over Xft.dpi", "3", "Xft.dpi:\t120\n", 96, 288},
        {"GDK_SCALE not a whole number is passed over", "1.5", "Xft.dpi:\t144\n", 0, 144},
        {"GDK_SCALE empty", "", "", 0, 96},
        {"GDK_SCALE 0", "0", "", 192, 192},
        {"Xft.dpi as xrdb writes it", nullptr,
         "Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 96, 192},
        {"Xft.dpi with a fraction", nullptr, "Xft.dpi: 143.6\n", 0, 144},
        {"Xft.dpi the last line without an end", nullptr, "Xcursor.size:\t24\nXft.dpi:\t120", 0,
         120},
        {"Xft.dpi nonsense is passed over", nullptr, "Xft.dpi:\tbig\n", 192, 192},
        {"a resource of another name", nullptr, "MyXft.dpi:\t300\n", 0, 96},
        {"a 4K screen's density, to whole steps", nullptr, "", 184, 192},
        {"a laptop between steps", nullptr, "", 157, 192},
        {"a low density is still one step", nullptr, "", 40, 96},
        {"a huge scale is bounded", "99", "", 0, 96},
        {"Xft.dpi is bounded", nullptr, "Xft.dpi:\t1500\n", 0, 960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostScaleFacts facts;
        // Null stands for a variable that is not set and "" for one set to nothing; both fall
        // through to the next source.
        facts.gdkScale = c.gdkScale;
        facts.xResources = c.resources;
        facts.serverDpi = c.serverDpi;
        EXPECT_EQ(DpiFromHost(facts), c.dpi);
    }
}

}  // namespace
