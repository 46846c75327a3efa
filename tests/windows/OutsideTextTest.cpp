#include "OutsideText.h"

#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

TEST(OutsideTextTest, AWindowTitleShowsTheMarkerLikeTextAsItIs)
{
    // A workspace may well be called "Team [*]"; Qt would drop the "[*]" as the modified marker.
    const QString names[] = {QStringLiteral("Team [*]"), QStringLiteral("[*][*] twice"), QStringLiteral("plain")};
    for (const QString &name : names) {
        QWidget window;
        window.setWindowTitle(OutsideText::windowTitle(name));
        window.winId();
        ASSERT_NE(window.windowHandle(), nullptr);
        EXPECT_EQ(window.windowHandle()->title().toStdString(), name.toStdString());
    }
}

} // namespace
