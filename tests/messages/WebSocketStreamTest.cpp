#include "WebSocketStream.h"
#include "Dispatch.h"
#include "ManualClock.h"

#include <QMutex>

#include <gtest/gtest.h>

// Whether a token that never arrives ends the stream is the service's choice: one whose token step
// can stall ends at the handshake's deadline, with an error in its own domain reported on the queue;
// one whose token comes on the next event-loop turn waits as long as it takes.
TEST(WebSocketStreamTest, TheTokenDeadlineAndTheErrorsDomainAreTheServices)
{
    CallbackQueue queue(QStringLiteral("WebSocketStreamTest"));
    ManualClock clock;
    for (const bool deadline : {true, false}) {
        SCOPED_TRACE(deadline ? "deadline" : "no deadline");
        // Declared before the stream, which clears its callbacks when it goes.
        QMutex mutex;
        QList<Error> errors;
        bool onQueue = false;
        WebSocketStream stream({.errorDomain = QStringLiteral("TestStream"),
                                .tokenStepDeadline = deadline,
                                .subscriptionMessages = {},
                                .parseFrame = [](const QString &) { return WebSocketStream::Frame{}; }},
                               queue, clock);
        stream.setOnError([&](const Error &error) {
            QMutexLocker lock(&mutex);
            errors << error;
            onQueue = queue.isCurrent();
        });

        clock.advance(WebSocketStream::keepAliveInterval * (WebSocketStream::handshakeTicks + 2));
        queue.postAndWait([] {});

        QMutexLocker lock(&mutex);
        if (deadline) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors.at(0).domain(), QLatin1String("TestStream"));
            EXPECT_EQ(errors.at(0).code(), WebSocketStream::TokenStepTimedOut);
            EXPECT_TRUE(onQueue);
            EXPECT_EQ(stream.state(), WebSocketStream::State::Ended);
        } else {
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(stream.state(), WebSocketStream::State::WaitingForToken);
        }
    }
}
