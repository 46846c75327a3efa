#include "StreamCallbacks.h"

#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <thread>

using Callbacks = StreamCallbacks<QString>;

namespace {

void listen(Callbacks &callbacks, QStringList &heard)
{
    callbacks.setOnStatus([&heard](const QString &text) { heard << QStringLiteral("status ") + text; });
    callbacks.setOnError([&heard](const Error &error) { heard << QStringLiteral("error ") + error.domain(); });
    callbacks.setOnConnected([&heard] { heard << QStringLiteral("connected"); });
    callbacks.setOnDisconnected([&heard] { heard << QStringLiteral("disconnected"); });
}

void reportAll(const Callbacks &callbacks)
{
    callbacks.reportConnected();
    callbacks.reportStatus(QStringLiteral("hello"));
    callbacks.reportError(Error(QStringLiteral("Test"), 1));
    callbacks.reportDisconnected();
}

} // namespace

// Clearing the callbacks and asking for the close both silence every one of the four reports.
TEST(StreamCallbacksTest, ReportsReachTheirCallbacksUntilClearedOrClosed)
{
    const std::pair<const char *, void (*)(Callbacks &)> silencers[] = {
        {"clear", [](Callbacks &c) { c.clear(); }},
        {"requestClose", [](Callbacks &c) { c.requestClose(); }},
    };
    for (const auto &[name, silence] : silencers) {
        SCOPED_TRACE(name);
        Callbacks callbacks;
        QStringList heard;
        listen(callbacks, heard);
        reportAll(callbacks);
        EXPECT_EQ(heard, (QStringList{QStringLiteral("connected"), QStringLiteral("status hello"),
                                      QStringLiteral("error Test"), QStringLiteral("disconnected")}));
        silence(callbacks);
        heard.clear();
        reportAll(callbacks);
        EXPECT_TRUE(heard.isEmpty()) << heard.join(u", ").toStdString();
    }
}

// The stream controller retires a handle from inside the handle's own error callback, and a
// callback may replace the callbacks: neither deadlocks, and a replacement takes the next report.
TEST(StreamCallbacksTest, ACallbackMayReplaceTheCallbacksOrDestroyTheirOwner)
{
    auto owner = std::make_unique<Callbacks>();
    QStringList heard;
    owner->setOnStatus([&](const QString &text) {
        heard << text;
        owner->setOnStatus([&heard](const QString &later) { heard << QStringLiteral("replaced ") + later; });
    });
    owner->setOnError([&](const Error &) {
        owner->clear();
        owner.reset();
        heard << QStringLiteral("owner gone");
    });

    owner->reportStatus(QStringLiteral("first"));
    owner->reportStatus(QStringLiteral("second"));
    owner->reportError(Error(QStringLiteral("Test"), 1));

    EXPECT_EQ(heard,
              (QStringList{QStringLiteral("first"), QStringLiteral("replaced second"), QStringLiteral("owner gone")}));
    EXPECT_EQ(owner, nullptr);
}

// What lets a callback use its owner's members: clearing from the owner's thread returns only
// once a report running on the stream's thread has finished, and nothing runs after it.
TEST(StreamCallbacksTest, ClearingWaitsForACallbackRunningOnAnotherThread)
{
    Callbacks callbacks;
    QSemaphore callbackStarted;
    QSemaphore clearing;
    QSemaphore cleared;
    bool clearedWhileRunning = true;
    int calls = 0;
    callbacks.setOnConnected([&] {
        ++calls;
        callbackStarted.release();
        clearing.acquire();
        // Had clear() not waited for this callback, it would have returned by now.
        clearedWhileRunning = cleared.tryAcquire(1, 300);
    });

    std::thread stream([&] { callbacks.reportConnected(); });
    callbackStarted.acquire();
    std::thread owner([&] {
        clearing.release();
        callbacks.clear();
        cleared.release();
    });
    owner.join();
    stream.join();
    callbacks.reportConnected();

    EXPECT_FALSE(clearedWhileRunning);
    EXPECT_EQ(calls, 1);
}
