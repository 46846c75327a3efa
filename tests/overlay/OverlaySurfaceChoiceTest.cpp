/*
 * Checks how the overlay's surface is picked from the user's wish, the session type and a probe of
 * the compositor. Each table row runs through one parameterized test, which passes the probe as a
 * lambda, so no real compositor is needed. A separate test covers the reason given for an
 * unrecognised wish.
 */
#include "OverlaySurfaceChoice.h"

#include <gtest/gtest.h>

namespace {

using Kind = OverlaySurfaceChoice::Kind;

struct ChoiceCase
{
    const char *name;
    const char *requested;
    bool waylandSession;
    bool layerShellOffered;
    Kind kind;
    bool asksCompositor; // whether the layer shell is tried at all
};

void PrintTo(const ChoiceCase &c, std::ostream *os)
{
    *os << c.name;
}

class OverlaySurfaceChoiceTest : public ::testing::TestWithParam<ChoiceCase>
{};

TEST_P(OverlaySurfaceChoiceTest, PicksTheSurfaceAndSaysWhy)
{
    const ChoiceCase &c = GetParam();
    // Stays false unless choose() runs the probe: "x11" on Wayland must give X11Window without
    // asking, though the probe would have said yes.
    bool asked = false;
    const OverlaySurfaceChoice::Choice choice =
        OverlaySurfaceChoice::choose(QString::fromLatin1(c.requested), c.waylandSession, [&] {
            asked = true;
            return c.layerShellOffered;
        });
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(asked, c.asksCompositor);
    EXPECT_FALSE(choice.reason.isEmpty());
}

// " X11 " must count as "x11" despite its capital and spaces, while "gtk" must act like an empty
// wish.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlaySurfaceChoiceTest,
    ::testing::Values(
        ChoiceCase{"X11SessionStaysOnX11", "", false, false, Kind::X11Window, false},
        ChoiceCase{"WaylandWithLayerShell", "", true, true, Kind::LayerShell, true},
        ChoiceCase{"WaylandWithoutLayerShellGoesThroughXWayland", "", true, false, Kind::X11Window, true},
        ChoiceCase{"AskedForX11", "x11", true, true, Kind::X11Window, false},
        ChoiceCase{"AskedForX11InAnyCase", " X11 ", true, true, Kind::X11Window, false},
        ChoiceCase{"AskedForTheLayerShell", "layer-shell", true, true, Kind::LayerShell, true},
        ChoiceCase{"AskedForTheLayerShellWhereThereIsNone", "layer-shell", true, false, Kind::X11Window, true},
        ChoiceCase{"AskedForTheLayerShellOutsideWayland", "layer-shell", false, true, Kind::X11Window, false},
        ChoiceCase{"UnknownWishIsTheDefault", "gtk", true, true, Kind::LayerShell, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(OverlaySurfaceChoice, AnUnknownWishIsNamedInTheReason)
{
    // Outside Wayland the X11 window is used whatever the wish, yet the reason must still quote
    // it.
    const auto choice = OverlaySurfaceChoice::choose(QStringLiteral("gtk"), false, [] { return false; });
    EXPECT_TRUE(choice.reason.contains(QStringLiteral("QUILLFEN_OVERLAY=gtk"))) << choice.reason.toStdString();
}

} // namespace
