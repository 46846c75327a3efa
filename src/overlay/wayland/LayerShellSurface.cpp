#include "LayerShellSurface.h"

#include "OverlayLogging.h"

#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <wayland-client.h>
#include <wayland-cursor.h>

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

struct LayerShellSurface::Output
{
    LayerShellSurface *owner = nullptr;
    uint32_t name = 0; // the registry's
    wl_output *output = nullptr;
    zxdg_output_v1 *xdgOutput = nullptr;
    QString outputName;
    QRect logical; // in the compositor's layout
    int scale = 1;

    ~Output()
    {
        if (xdgOutput != nullptr) {
            zxdg_output_v1_destroy(xdgOutput);
        }
        if (output != nullptr) {
            if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
                wl_output_release(output);
            } else {
                wl_output_destroy(output);
            }
        }
    }
};

struct LayerShellSurface::Buffer
{
    wl_buffer *buffer = nullptr;
    void *memory = nullptr;
    std::size_t bytes = 0;
    QImage image;         // over `memory`
    bool busy = false;    // the compositor reads it until it releases it
    bool retired = false; // of an old size: destroyed once released
    bool fresh = true;    // nothing drawn in it yet
    double scale = 0.0;   // of its picture: the same pixels at another scale are another picture
    QList<QRect> painted; // what its picture shows, logical pixels
    LayerShellSurface *owner = nullptr;

    ~Buffer()
    {
        if (buffer != nullptr) {
            wl_buffer_destroy(buffer);
        }
        if (memory != nullptr) {
            munmap(memory, bytes);
        }
    }
};

// The listener tables libwayland calls into; every event of the bound versions has its entry.
struct LayerShellListeners
{
    static void outputGeometry(void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *,
                               const char *, int32_t)
    {}
    static void outputMode(void *, wl_output *, uint32_t, int32_t, int32_t, int32_t) {}
    static void outputDone(void *, wl_output *) {}
    static void outputScale(void *data, wl_output * /*output*/, int32_t factor)
    {
        auto *output = static_cast<LayerShellSurface::Output *>(data);
        const int scale = std::max(1, factor);
        if (output->scale == scale) {
            return;
        }
        output->scale = scale;
        // The surface's output changed scale: the next frame is drawn anew at the new one.
        if (output->owner->m_surfaceOutput == output && output->owner->m_fractional == 0) {
            qCInfo(lcOverlay) << "The overlay's output is now at scale" << scale;
            output->owner->m_dirty = true;
            output->owner->draw();
        }
    }
    static constexpr wl_output_listener output{.geometry = outputGeometry,
                                               .mode = outputMode,
                                               .done = outputDone,
                                               .scale = outputScale,
                                               .name = nullptr,
                                               .description = nullptr};

    static void xdgPosition(void *data, zxdg_output_v1 *, int32_t x, int32_t y)
    {
        static_cast<LayerShellSurface::Output *>(data)->logical.moveTo(x, y);
    }
    static void xdgSize(void *data, zxdg_output_v1 *, int32_t width, int32_t height)
    {
        static_cast<LayerShellSurface::Output *>(data)->logical.setSize(QSize(width, height));
    }
    static void xdgDone(void *, zxdg_output_v1 *) {}
    static void xdgName(void *data, zxdg_output_v1 *, const char *name)
    {
        static_cast<LayerShellSurface::Output *>(data)->outputName = QString::fromUtf8(name);
    }
    static void xdgDescription(void *, zxdg_output_v1 *, const char *) {}
    static constexpr zxdg_output_v1_listener xdgOutput{.logical_position = xdgPosition,
                                                       .logical_size = xdgSize,
                                                       .done = xdgDone,
                                                       .name = xdgName,
                                                       .description = xdgDescription};

    static void seatCapabilities(void *data, wl_seat *seat, uint32_t capabilities)
    {
        auto *self = static_cast<LayerShellSurface *>(data);
        const bool hasPointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
        if (hasPointer && self->m_wlPointer == nullptr) {
            self->m_wlPointer = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(self->m_wlPointer, &pointer, self);
        } else if (!hasPointer && self->m_wlPointer != nullptr) {
            wl_pointer_release(self->m_wlPointer);
            self->m_wlPointer = nullptr;
            self->m_pointer.reset();
            self->cursorChanged();
        }
    }
    static void seatName(void *, wl_seat *, const char *) {}
    static constexpr wl_seat_listener seat{.capabilities = seatCapabilities, .name = seatName};

    static void pointerEnter(void *data, wl_pointer *, uint32_t serial, wl_surface *surface, wl_fixed_t x, wl_fixed_t y)
    {
        auto *self = static_cast<LayerShellSurface *>(data);
        if (surface == nullptr || surface != self->m_surface) {
            return;
        }
        self->setCursorImage(serial);
        self->m_pointer = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
        self->cursorChanged();
    }
    static void pointerLeave(void *data, wl_pointer *, uint32_t, wl_surface *)
    {
        auto *self = static_cast<LayerShellSurface *>(data);
        self->m_pointer.reset();
        self->cursorChanged();
    }
    static void pointerMotion(void *data, wl_pointer *, uint32_t, wl_fixed_t x, wl_fixed_t y)
    {
        auto *self = static_cast<LayerShellSurface *>(data);
        if (self->m_pointer) {
            self->m_pointer = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
            self->cursorChanged();
        }
    }
    static void pointerButton(void *data, wl_pointer *, uint32_t, uint32_t, uint32_t button, uint32_t state)
    {
        auto *self = static_cast<LayerShellSurface *>(data);
        if (button == BTN_LEFT && state == WL_POINTER_BUTTON_STATE_RELEASED && self->m_pointer) {
            self->mouseUp(*self->m_pointer);
        }
    }
    static void pointerAxis(void *, wl_pointer *, uint32_t, uint32_t, wl_fixed_t) {}
    static void pointerFrame(void *, wl_pointer *) {}
    static void pointerAxisSource(void *, wl_pointer *, uint32_t) {}
    static void pointerAxisStop(void *, wl_pointer *, uint32_t, uint32_t) {}
    static void pointerAxisDiscrete(void *, wl_pointer *, uint32_t, int32_t) {}
    static constexpr wl_pointer_listener pointer{.enter = pointerEnter,
                                                 .leave = pointerLeave,
                                                 .motion = pointerMotion,
                                                 .button = pointerButton,
                                                 .axis = pointerAxis,
                                                 .frame = pointerFrame,
                                                 .axis_source = pointerAxisSource,
                                                 .axis_stop = pointerAxisStop,
                                                 .axis_discrete = pointerAxisDiscrete,
                                                 .axis_value120 = nullptr};

    static constexpr wl_registry_listener registry{.global = LayerShellSurface::registryGlobal,
                                                   .global_remove = LayerShellSurface::registryGlobalRemove};
    static constexpr zwlr_layer_surface_v1_listener layerSurface{.configure = LayerShellSurface::layerConfigure,
                                                                 .closed = LayerShellSurface::layerClosed};
    static constexpr wl_callback_listener frame{.done = LayerShellSurface::frameDone};

    static void bufferRelease(void *data, wl_buffer *)
    {
        auto *buffer = static_cast<LayerShellSurface::Buffer *>(data);
        buffer->busy = false;
        // A frame that found every buffer taken is drawn now.
        if (buffer->owner->m_dirty) {
            buffer->owner->draw();
        }
    }
    static constexpr wl_buffer_listener buffer{.release = bufferRelease};

    static void preferredScale(void *data, wp_fractional_scale_v1 *, uint32_t scale)
    {
        auto *self = static_cast<LayerShellSurface *>(data);
        if (self->m_fractional != scale) {
            self->m_fractional = scale;
            qCInfo(lcOverlay) << "The overlay's output is now at scale" << scale / 120.0;
            self->m_dirty = true;
            self->draw();
        }
    }
    static constexpr wp_fractional_scale_v1_listener fractionalScale{.preferred_scale = preferredScale};
};

namespace {

// Versions the listeners above are written for.
constexpr uint32_t CompositorVersion = 4; // damage_buffer
constexpr uint32_t SeatVersion = 5;
constexpr uint32_t OutputVersion = 3;
constexpr uint32_t XdgOutputVersion = 3;
constexpr uint32_t LayerShellVersion = 4;
constexpr int MaxBuffers = 3;
constexpr std::chrono::milliseconds PlaceAgainDelay{500};

void probeGlobal(void *data, wl_registry * /*registry*/, uint32_t /*name*/, const char *interface, uint32_t /*version*/)
{
    if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        *static_cast<bool *>(data) = true;
    }
}
void probeGlobalRemove(void * /*data*/, wl_registry * /*registry*/, uint32_t /*name*/)
{}
constexpr wl_registry_listener ProbeListener{.global = probeGlobal, .global_remove = probeGlobalRemove};

} // namespace

bool LayerShellSurface::compositorOffersLayerShell()
{
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return false;
    }
    bool offered = false;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &ProbeListener, &offered);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

std::unique_ptr<LayerShellSurface> LayerShellSurface::connectToCompositor(const OverlayScene &scene)
{
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr) {
        qCInfo(lcOverlay) << "No Wayland compositor to connect to:" << std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<LayerShellSurface> surface(new LayerShellSurface(scene, display));
    if (!surface->bind()) {
        return nullptr;
    }
    return surface;
}

LayerShellSurface::LayerShellSurface(const OverlayScene &scene, wl_display *display)
    : m_scene(scene), m_display(display)
{}

bool LayerShellSurface::bind()
{
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &LayerShellListeners::registry, this);
    // Globals first, then what the new objects tell at once (output positions, names and scales).
    if (wl_display_roundtrip(m_display) < 0 || wl_display_roundtrip(m_display) < 0) {
        qCWarning(lcOverlay) << "The Wayland compositor did not answer";
        return false;
    }
    if (m_compositor == nullptr || m_shm == nullptr || m_layerShell == nullptr) {
        qCDebug(lcOverlay) << "The Wayland compositor offers no layer shell"; // the choice says so
        return false;
    }
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LayerShellSurface::dispatch);
    return true;
}

LayerShellSurface::~LayerShellSurface()
{
    destroySurface();
    m_buffers.clear();
    m_outputs.clear();
    if (m_cursorSurface != nullptr) {
        wl_surface_destroy(m_cursorSurface);
    }
    if (m_cursorTheme != nullptr) {
        wl_cursor_theme_destroy(m_cursorTheme);
    }
    if (m_wlPointer != nullptr) {
        wl_pointer_release(m_wlPointer);
    }
    if (m_seat != nullptr) {
        wl_seat_release(m_seat);
    }
    if (m_fractionalScales != nullptr) {
        wp_fractional_scale_manager_v1_destroy(m_fractionalScales);
    }
    if (m_viewporter != nullptr) {
        wp_viewporter_destroy(m_viewporter);
    }
    if (m_xdgOutputs != nullptr) {
        zxdg_output_manager_v1_destroy(m_xdgOutputs);
    }
    if (m_layerShell != nullptr) {
        if (zwlr_layer_shell_v1_get_version(m_layerShell) >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION) {
            zwlr_layer_shell_v1_destroy(m_layerShell);
        } else {
            wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_layerShell));
        }
    }
    if (m_shm != nullptr) {
        wl_shm_destroy(m_shm);
    }
    if (m_compositor != nullptr) {
        wl_compositor_destroy(m_compositor);
    }
    if (m_registry != nullptr) {
        wl_registry_destroy(m_registry);
    }
    delete m_notifier;
    m_notifier = nullptr;
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

void LayerShellSurface::registryGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface,
                                       uint32_t version)
{
    auto *self = static_cast<LayerShellSurface *>(data);
    const auto bindAs = [&](const wl_interface &type, uint32_t wanted) {
        return wl_registry_bind(registry, name, &type, std::min(version, wanted));
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        self->m_compositor = static_cast<wl_compositor *>(bindAs(wl_compositor_interface, CompositorVersion));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        self->m_shm = static_cast<wl_shm *>(bindAs(wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->m_seat == nullptr) {
        self->m_seat = static_cast<wl_seat *>(bindAs(wl_seat_interface, SeatVersion));
        wl_seat_add_listener(self->m_seat, &LayerShellListeners::seat, self);
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        self->m_layerShell =
            static_cast<zwlr_layer_shell_v1 *>(bindAs(zwlr_layer_shell_v1_interface, LayerShellVersion));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        self->m_xdgOutputs =
            static_cast<zxdg_output_manager_v1 *>(bindAs(zxdg_output_manager_v1_interface, XdgOutputVersion));
        for (const auto &output : self->m_outputs) {
            output->xdgOutput = zxdg_output_manager_v1_get_xdg_output(self->m_xdgOutputs, output->output);
            zxdg_output_v1_add_listener(output->xdgOutput, &LayerShellListeners::xdgOutput, output.get());
        }
    } else if (std::strcmp(interface, wp_fractional_scale_manager_v1_interface.name) == 0) {
        self->m_fractionalScales =
            static_cast<wp_fractional_scale_manager_v1 *>(bindAs(wp_fractional_scale_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0) {
        self->m_viewporter = static_cast<wp_viewporter *>(bindAs(wp_viewporter_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto output = std::make_unique<Output>();
        output->owner = self;
        output->name = name;
        output->output = static_cast<wl_output *>(bindAs(wl_output_interface, OutputVersion));
        wl_output_add_listener(output->output, &LayerShellListeners::output, output.get());
        if (self->m_xdgOutputs != nullptr) {
            output->xdgOutput = zxdg_output_manager_v1_get_xdg_output(self->m_xdgOutputs, output->output);
            zxdg_output_v1_add_listener(output->xdgOutput, &LayerShellListeners::xdgOutput, output.get());
        }
        self->m_outputs.push_back(std::move(output));
    }
}

void LayerShellSurface::registryGlobalRemove(void *data, wl_registry * /*registry*/, uint32_t name)
{
    auto *self = static_cast<LayerShellSurface *>(data);
    const auto found = std::find_if(self->m_outputs.begin(), self->m_outputs.end(),
                                    [name](const auto &output) { return output->name == name; });
    if (found == self->m_outputs.end()) {
        return;
    }
    // The compositor closes a surface whose output goes: a new one goes on an output still there.
    if (self->m_surfaceOutput == found->get()) {
        qCInfo(lcOverlay) << "The overlay's output is gone";
        self->destroySurface();
        self->placeAgainSoon();
    }
    self->m_outputs.erase(found);
}

void LayerShellSurface::placeAgainSoon()
{
    // The screen list of the windows' platform follows the compositor's outputs a moment later, and
    // usually places the overlay again itself; this is for when it does not.
    QTimer::singleShot(PlaceAgainDelay, this, [this] {
        if (m_visible && m_placed && m_layerSurface == nullptr) {
            applyPlacement(m_placement, m_screen);
        }
    });
}

void LayerShellSurface::dispatch()
{
    // Reads only what has arrived: the GUI thread never waits on the compositor here.
    const bool read = wl_display_prepare_read(m_display) != 0 || wl_display_read_events(m_display) == 0;
    if (!read || wl_display_dispatch_pending(m_display) < 0) {
        qCWarning(lcOverlay) << "Lost the Wayland compositor:" << std::strerror(wl_display_get_error(m_display));
        m_notifier->setEnabled(false);
        return;
    }
    flush();
}

void LayerShellSurface::flush()
{
    // A full socket is flushed again with the next request.
    wl_display_flush(m_display);
}

double LayerShellSurface::scale() const
{
    if (m_fractional != 0) {
        return m_fractional / 120.0;
    }
    return m_surfaceOutput != nullptr ? m_surfaceOutput->scale : 1;
}

LayerShellSurface::Output *LayerShellSurface::outputFor(QScreen *screen)
{
    if (screen == nullptr || m_outputs.empty()) {
        return nullptr;
    }
    // XWayland lays its screens out as the compositor lays out its outputs; its names are its own.
    for (const auto &output : m_outputs) {
        if (output->logical == screen->geometry()) {
            return output.get();
        }
    }
    for (const auto &output : m_outputs) {
        if (!output->outputName.isEmpty() && output->outputName == screen->name()) {
            return output.get();
        }
    }
    return m_outputs.size() == 1 ? m_outputs.front().get() : nullptr;
}

void LayerShellSurface::applyPlacement(const OverlayFrame::Placement &placement, QScreen *screen)
{
    m_placement = placement;
    m_screen = screen;
    m_placed = true;
    if (!m_visible) {
        return;
    }
    Output *output = outputFor(screen);
    const uint32_t layer = placement.stacking == OverlayWindow::Stacking::Desktop ? ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM
                                                                                  : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY;
    // A layer surface keeps its output for life.
    if (m_layerSurface != nullptr && (output != m_surfaceOutput || layer != m_surfaceLayer)) {
        destroySurface();
    }
    if (m_layerSurface == nullptr) {
        m_surfaceOutput = output;
        m_surfaceLayer = layer;
        createSurface();
    }
    // The levels over the whole screen go over panels too; the others keep to the area panels leave.
    zwlr_layer_surface_v1_set_exclusive_zone(m_layerSurface, placement.withinPanels ? 0 : -1);
    wl_surface_commit(m_surface);
    flush();
}

void LayerShellSurface::setVisible(bool visible)
{
    if (visible == m_visible) {
        return;
    }
    m_visible = visible;
    if (!visible) {
        destroySurface();
        flush();
    } else if (m_placed) {
        applyPlacement(m_placement, m_screen);
    }
}

void LayerShellSurface::createSurface()
{
    m_surface = wl_compositor_create_surface(m_compositor);
    m_layerSurface = zwlr_layer_shell_v1_get_layer_surface(
        m_layerShell, m_surface, m_surfaceOutput != nullptr ? m_surfaceOutput->output : nullptr, m_surfaceLayer,
        "quillfen-rain");
    zwlr_layer_surface_v1_add_listener(m_layerSurface, &LayerShellListeners::layerSurface, this);
    zwlr_layer_surface_v1_set_anchor(m_layerSurface,
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                         ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(m_layerSurface, 0, 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layerSurface, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    if (m_fractionalScales != nullptr && m_viewporter != nullptr) {
        m_fractionalScale = wp_fractional_scale_manager_v1_get_fractional_scale(m_fractionalScales, m_surface);
        wp_fractional_scale_v1_add_listener(m_fractionalScale, &LayerShellListeners::fractionalScale, this);
        m_viewport = wp_viewporter_get_viewport(m_viewporter, m_surface);
    }
    m_inputDirty = true;
    applyInputRegion();
    qCInfo(lcOverlay).nospace() << "Overlay layer surface on "
                                << (m_surfaceOutput != nullptr ? m_surfaceOutput->outputName
                                                               : QStringLiteral("the compositor's choice of output"))
                                << (m_surfaceLayer == ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM ? ", below windows"
                                                                                       : ", above windows");
}

void LayerShellSurface::destroySurface()
{
    if (m_frameCallback != nullptr) {
        wl_callback_destroy(m_frameCallback);
        m_frameCallback = nullptr;
    }
    if (m_viewport != nullptr) {
        wp_viewport_destroy(m_viewport);
        m_viewport = nullptr;
    }
    if (m_fractionalScale != nullptr) {
        wp_fractional_scale_v1_destroy(m_fractionalScale);
        m_fractionalScale = nullptr;
    }
    if (m_layerSurface != nullptr) {
        zwlr_layer_surface_v1_destroy(m_layerSurface);
        m_layerSurface = nullptr;
    }
    if (m_surface != nullptr) {
        wl_surface_destroy(m_surface);
        m_surface = nullptr;
    }
    m_surfaceOutput = nullptr;
    m_configured = false;
    m_fractional = 0;
    m_shownAreas.clear();
    if (m_pointer) {
        m_pointer.reset();
        cursorChanged();
    }
    // A new surface starts from empty buffers.
    for (const auto &buffer : m_buffers) {
        buffer->fresh = true;
    }
}

void LayerShellSurface::layerConfigure(void *data, zwlr_layer_surface_v1 *surface, uint32_t serial, uint32_t width,
                                       uint32_t height)
{
    auto *self = static_cast<LayerShellSurface *>(data);
    zwlr_layer_surface_v1_ack_configure(surface, serial);
    QSize size(static_cast<int>(width), static_cast<int>(height));
    if (size.isEmpty()) {
        size = self->m_placement.frame.size();
    }
    self->m_configured = true;
    // A frame asked for before the surface was reconfigured may never be told done.
    if (self->m_frameCallback != nullptr) {
        wl_callback_destroy(self->m_frameCallback);
        self->m_frameCallback = nullptr;
    }
    if (size != self->m_size) {
        self->m_size = size;
        self->resized(size);
    }
    self->m_dirty = true;
    self->draw();
}

void LayerShellSurface::layerClosed(void *data, zwlr_layer_surface_v1 * /*surface*/)
{
    auto *self = static_cast<LayerShellSurface *>(data);
    qCInfo(lcOverlay) << "The compositor closed the overlay's layer surface";
    self->destroySurface();
    self->flush();
    self->placeAgainSoon();
}

void LayerShellSurface::frameDone(void *data, wl_callback *callback, uint32_t /*time*/)
{
    auto *self = static_cast<LayerShellSurface *>(data);
    if (callback == self->m_frameCallback) {
        wl_callback_destroy(callback);
        self->m_frameCallback = nullptr;
        if (self->m_dirty) {
            self->draw();
        }
    }
}

void LayerShellSurface::update()
{
    m_dirty = true;
    draw();
}

void LayerShellSurface::setInputRegion(const QRegion &region)
{
    if (region == m_inputRegion) {
        return;
    }
    m_inputRegion = region;
    m_inputDirty = true;
    // At once, not with the next frame: a click that comes meanwhile would go to the old region.
    if (m_surface != nullptr) {
        applyInputRegion();
        wl_surface_commit(m_surface);
        flush();
    }
}

void LayerShellSurface::applyInputRegion()
{
    if (!m_inputDirty || m_surface == nullptr) {
        return;
    }
    m_inputDirty = false;
    wl_region *region = wl_compositor_create_region(m_compositor);
    for (const QRect &rect : m_inputRegion) {
        wl_region_add(region, rect.x(), rect.y(), rect.width(), rect.height());
    }
    wl_surface_set_input_region(m_surface, region);
    wl_region_destroy(region);
}

void LayerShellSurface::setCursorImage(quint32 serial)
{
    if (m_cursorTheme == nullptr) {
        bool ok = false;
        const int size = qEnvironmentVariableIntValue("XCURSOR_SIZE", &ok);
        const QByteArray theme = qgetenv("XCURSOR_THEME");
        m_cursorTheme =
            wl_cursor_theme_load(theme.isEmpty() ? nullptr : theme.constData(), ok && size > 0 ? size : 24, m_shm);
    }
    wl_cursor *cursor = nullptr;
    if (m_cursorTheme != nullptr) {
        cursor = wl_cursor_theme_get_cursor(m_cursorTheme, "default");
        if (cursor == nullptr) {
            cursor = wl_cursor_theme_get_cursor(m_cursorTheme, "left_ptr");
        }
    }
    if (cursor == nullptr || cursor->image_count == 0) {
        return; // the compositor keeps the cursor it shows
    }
    wl_cursor_image *image = cursor->images[0];
    if (m_cursorSurface == nullptr) {
        m_cursorSurface = wl_compositor_create_surface(m_compositor);
    }
    wl_surface_attach(m_cursorSurface, wl_cursor_image_get_buffer(image), 0, 0);
    wl_surface_damage(m_cursorSurface, 0, 0, static_cast<int32_t>(image->width), static_cast<int32_t>(image->height));
    wl_surface_commit(m_cursorSurface);
    wl_pointer_set_cursor(m_wlPointer, serial, m_cursorSurface, static_cast<int32_t>(image->hotspot_x),
                          static_cast<int32_t>(image->hotspot_y));
    flush();
}

LayerShellSurface::Buffer *LayerShellSurface::freeBuffer(const QSize &pixels)
{
    // Buffers of another size go once the compositor has let them go.
    std::erase_if(m_buffers, [&](const auto &buffer) {
        if (buffer->image.size() != pixels) {
            buffer->retired = true;
        }
        return buffer->retired && !buffer->busy;
    });
    for (const auto &buffer : m_buffers) {
        if (!buffer->busy && !buffer->retired) {
            return buffer.get();
        }
    }
    const auto live = std::count_if(m_buffers.begin(), m_buffers.end(), [](const auto &b) { return !b->retired; });
    if (live >= MaxBuffers) {
        return nullptr;
    }
    const int stride = pixels.width() * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(pixels.height());
    const int fd = memfd_create("quillfen-overlay", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        qCWarning(lcOverlay) << "No shared memory for the overlay:" << std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return nullptr;
    }
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        qCWarning(lcOverlay) << "No shared memory for the overlay:" << std::strerror(errno);
        close(fd);
        return nullptr;
    }
    auto buffer = std::make_unique<Buffer>();
    buffer->owner = this;
    buffer->memory = memory;
    buffer->bytes = bytes;
    wl_shm_pool *pool = wl_shm_create_pool(m_shm, fd, static_cast<int32_t>(bytes));
    // ARGB8888 in the compositor's little-endian words is Qt's premultiplied ARGB32.
    buffer->buffer =
        wl_shm_pool_create_buffer(pool, 0, pixels.width(), pixels.height(), stride, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(buffer->buffer, &LayerShellListeners::buffer, buffer.get());
    buffer->image = QImage(static_cast<uchar *>(memory), pixels.width(), pixels.height(), stride,
                           QImage::Format_ARGB32_Premultiplied);
    buffer->image.fill(Qt::transparent);
    m_buffers.push_back(std::move(buffer));
    return m_buffers.back().get();
}

void LayerShellSurface::draw()
{
    if (!m_dirty || !m_configured || m_surface == nullptr || m_frameCallback != nullptr || m_size.isEmpty()) {
        return; // the frame callback or the configure draws it
    }
    const double factor = scale();
    const QSize pixels(qCeil(m_size.width() * factor), qCeil(m_size.height() * factor));
    Buffer *buffer = freeBuffer(pixels);
    if (buffer == nullptr) {
        return; // every buffer is with the compositor: the next frame callback draws
    }
    m_dirty = false;
    if (buffer->scale != factor) {
        buffer->scale = factor;
        buffer->fresh = true;
    }

    const QList<QRect> areas = m_scene.sceneAreas();
    const auto toPixels = [&](const QList<QRect> &rects) {
        QRegion region;
        for (const QRect &rect : rects) {
            region += QRectF(rect.x() * factor, rect.y() * factor, rect.width() * factor, rect.height() * factor)
                          .toAlignedRect()
                          .adjusted(-1, -1, 1, 1);
        }
        return region.intersected(QRect(QPoint(0, 0), pixels));
    };
    // The buffer still shows the frame it last took: what showed then and what shows now is painted.
    const QRegion repaint =
        buffer->fresh ? QRegion(QRect(QPoint(0, 0), pixels)) : toPixels(buffer->painted) + toPixels(areas);
    // A new buffer (a new surface, size or scale) replaces the whole picture.
    const QRegion damage =
        buffer->fresh ? QRegion(QRect(QPoint(0, 0), pixels)) : toPixels(m_shownAreas) + toPixels(areas);
    {
        QPainter painter(&buffer->image);
        painter.setClipRegion(repaint);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &rect : repaint) {
            painter.fillRect(rect, Qt::transparent);
        }
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, factor != std::floor(factor));
        painter.scale(factor, factor);
        m_scene.paintScene(painter);
    }
    buffer->painted = areas;
    buffer->fresh = false;
    m_shownAreas = areas;

    wl_surface_attach(m_surface, buffer->buffer, 0, 0);
    const bool damageInBuffer = wl_surface_get_version(m_surface) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
    for (const QRect &rect : damage) {
        if (damageInBuffer) {
            wl_surface_damage_buffer(m_surface, rect.x(), rect.y(), rect.width(), rect.height());
        } else {
            wl_surface_damage(m_surface, 0, 0, m_size.width(), m_size.height());
            break;
        }
    }
    if (m_viewport != nullptr && m_fractional != 0) {
        wp_viewport_set_destination(m_viewport, m_size.width(), m_size.height());
        wl_surface_set_buffer_scale(m_surface, 1);
    } else {
        wl_surface_set_buffer_scale(m_surface, static_cast<int32_t>(factor));
    }
    applyInputRegion();
    m_frameCallback = wl_surface_frame(m_surface);
    wl_callback_add_listener(m_frameCallback, &LayerShellListeners::frame, this);
    buffer->busy = true;
    wl_surface_commit(m_surface);
    ++m_frames;
    flush();
}
