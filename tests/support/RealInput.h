#pragma once

#include <QByteArray>
#include <QPoint>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <utility>

// Pointer and keyboard input as a user gives it: X events made by xdotool on a display (the
// test's own $DISPLAY unless told otherwise), not events synthesized inside Qt. Every call waits
// until xdotool has finished, so the events are in the X server's queue when it returns; the
// caller then waits for what they should change.
class RealInput
{
public:
    explicit RealInput(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
        : m_environment(std::move(environment))
    {}

    // Runs xdotool with `arguments`; its standard output, empty when it failed.
    QByteArray xdotool(const QStringList &arguments) const
    {
        QByteArray output;
        return run(arguments, &output) ? output : QByteArray();
    }

    bool moveTo(QPoint global) const
    {
        return run({QStringLiteral("mousemove"), coordinate(global.x()), coordinate(global.y())});
    }

    // A left click at a point of the screen.
    bool click(QPoint global) const
    {
        return run({QStringLiteral("mousemove"), coordinate(global.x()), coordinate(global.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
    }

    // Two left clicks at a point, close enough together to make a double-click.
    bool doubleClick(QPoint global) const
    {
        return run({QStringLiteral("mousemove"), coordinate(global.x()), coordinate(global.y()),
                    QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                    QStringLiteral("80"), QStringLiteral("1")});
    }

    // The left button pressed at a point and held (a drag follows with moveTo and release).
    bool press(QPoint global) const
    {
        return run({QStringLiteral("mousemove"), coordinate(global.x()), coordinate(global.y()),
                    QStringLiteral("mousedown"), QStringLiteral("1")});
    }
    bool release() const { return run({QStringLiteral("mouseup"), QStringLiteral("1")}); }

    // A key by its X keysym name ("Escape", "Return", "ctrl+a"), to the window with the input focus.
    bool pressKey(const QString &keysym) const { return run({QStringLiteral("key"), keysym}); }

    // Text typed key by key, to the window with the input focus.
    bool type(const QString &text) const
    {
        return run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    // The X window that has the input focus; 0 when there is none or it cannot be asked.
    WId inputFocus() const { return xdotool({QStringLiteral("getwindowfocus")}).trimmed().toULongLong(); }

    // Waits until `widget` is shown on the screen (its window exposed) and, with `focus`, until its
    // window has the X input focus and Qt takes it for the active window. Without a window manager
    // nobody gives a window the focus on a click: the window asks for it.
    bool waitUntilReady(QWidget *widget, bool focus, int timeoutMs = 15000) const
    {
        // A window that input has just asked for may not be shown yet.
        const QPointer<QWidget> guard(widget);
        if (!QTest::qWaitFor([&] { return guard && guard->isVisible() && guard->window()->windowHandle(); },
                             timeoutMs) ||
            !QTest::qWaitForWindowExposed(widget->window(), timeoutMs)) {
            return false;
        }
        if (!focus) {
            return true;
        }
        QWidget *window = widget->window();
        window->activateWindow();
        return QTest::qWaitFor([&] { return inputFocus() == window->winId() && window->isActiveWindow(); }, timeoutMs);
    }

    // The centre of `widget` on the screen.
    static QPoint centreOf(const QWidget *widget) { return widget->mapToGlobal(widget->rect().center()); }

private:
    bool run(const QStringList &arguments, QByteArray *output = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(QStringLiteral("xdotool"), arguments);
        // The program takes each event as it comes, as it does under a user's hand: a popup that a
        // press closes has let go of the pointer before the next press arrives.
        const bool done = process.waitForStarted(15000) &&
                          QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 15000) &&
                          process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (done && output != nullptr) {
            *output = process.readAllStandardOutput();
        }
        return done;
    }
    static QString coordinate(int value) { return QString::number(value); }

    QProcessEnvironment m_environment;
};
