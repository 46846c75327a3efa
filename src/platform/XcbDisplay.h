#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

struct xcb_connection_t;

// A connection of our own to an X server (`display`, or $DISPLAY when empty) and its screen's root
// window; for the parts that listen to the server beside Qt's connection. The caller disconnects.
struct XcbDisplay
{
    xcb_connection_t *connection = nullptr;
    int screen = 0;
    uint32_t root = 0;

    static std::optional<XcbDisplay> open(const QByteArray &display = {});
};
