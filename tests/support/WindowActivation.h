#pragma once

#include <QTest>
#include <QWidget>

// Makes `window` the active window and waits until it is. Tests run in parallel on one display
// without a window manager, so another test's window may take the focus just after ours asked for
// it: asking again, until a generous limit, wins it back.
inline bool activateAndWait(QWidget &window, int timeoutMs = 30000)
{
    constexpr int TryMs = 1000;
    for (int waited = 0; waited < timeoutMs; waited += TryMs) {
        window.raise();
        window.activateWindow();
        if (QTest::qWaitForWindowActive(&window, TryMs)) {
            return true;
        }
    }
    return false;
}
