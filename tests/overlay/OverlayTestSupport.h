#pragma once

#include "ManualClock.h"
#include "OverlayWindowController.h"
#include "Status.h"
#include "StreamController.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

// What the overlay tests do to an overlay: statuses to deliver and time to let pass.
namespace OverlayTestSupport {

inline std::shared_ptr<Status> post(const QString &id, const QString &text)
{
    auto status = std::make_shared<Status>();
    status->setStatusID(id);
    status->setText(text);
    return status;
}

// Deliveries continue on the main thread once the drop's picture is drawn.
inline void deliver(OverlayWindowController &overlay, StreamController &streams, const std::shared_ptr<Status> &status)
{
    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    overlay.streamControllerDidReceivedStatus(streams, status);
    ASSERT_TRUE(handled.wait(5000));
}

// Time passes in frame-sized steps, as the frame timer would see it.
inline void advance(ManualClock &clock, std::chrono::milliseconds duration)
{
    using namespace std::chrono_literals;
    for (auto step = 0ms; step < duration; step += 50ms) {
        clock.advance(std::min(50ms, duration - step));
    }
}

} // namespace OverlayTestSupport
