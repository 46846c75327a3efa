#pragma once

#include "OverlaySurface.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

class QSocketNotifier;
class QScreen;

struct wl_buffer;
struct wl_callback;
struct wl_compositor;
struct wl_cursor_theme;
struct wl_display;
struct wl_output;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct wp_fractional_scale_manager_v1;
struct wp_fractional_scale_v1;
struct wp_viewport;
struct wp_viewporter;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

// The rain as a layer surface of a Wayland compositor (zwlr_layer_shell_v1), on a connection of its
// own beside Qt's: the overlay layer for the levels on top, the bottom layer for the desktop level.
// It never takes the keyboard, takes clicks only within the input region it is given, paints the
// scene into shared-memory buffers when the compositor asks for a frame, and paints nothing while
// nothing changes. One surface, on the output of the chosen screen, at that output's scale.
// Main thread.
class LayerShellSurface : public QObject, public OverlaySurface
{
    Q_OBJECT
public:
    // Connects to the compositor of $WAYLAND_DISPLAY; null when there is none or it offers no layer
    // shell. `scene` must outlive the surface.
    static std::unique_ptr<LayerShellSurface> connectToCompositor(const OverlayScene &scene);
    // Whether the compositor of $WAYLAND_DISPLAY offers the layer shell (a short connection of its own).
    static bool compositorOffersLayerShell();
    ~LayerShellSurface() override;

    const char *name() const override { return "layer shell"; }
    void setVisible(bool visible) override;
    bool isVisible() const override { return m_visible; }
    void applyPlacement(const OverlayFrame::Placement &placement, QScreen *screen) override;
    void update() override;
    qreal devicePixelRatio() const override { return scale(); }
    void setInputRegion(const QRegion &region) override;
    std::optional<QPointF> cursorPosition() const override { return m_pointer; }
    bool knowsCursorOnlyOverInput() const override { return true; }

    // The size the compositor gave, logical pixels; empty until the first configure.
    QSize size() const { return m_size; }
    // Buffer pixels per logical pixel.
    double scale() const;
    // Frames committed so far (for benchmarks).
    quint64 paintedFrames() const override { return m_frames; }

private:
    struct Output;
    struct Buffer;

    explicit LayerShellSurface(const OverlayScene &scene, wl_display *display);
    bool bind();
    void dispatch();
    void flush();
    void createSurface();
    void destroySurface();
    void placeAgainSoon();
    Output *outputFor(QScreen *screen);
    void draw();
    Buffer *freeBuffer(const QSize &pixels);
    void applyInputRegion();
    void setCursorImage(quint32 serial);

    // Listener entry points, called from libwayland while dispatching.
    static void registryGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface,
                               uint32_t version);
    static void registryGlobalRemove(void *data, wl_registry *registry, uint32_t name);
    static void layerConfigure(void *data, zwlr_layer_surface_v1 *surface, uint32_t serial, uint32_t width,
                               uint32_t height);
    static void layerClosed(void *data, zwlr_layer_surface_v1 *surface);
    static void frameDone(void *data, wl_callback *callback, uint32_t time);
    friend struct LayerShellListeners;

    const OverlayScene &m_scene;
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_compositor *m_compositor = nullptr;
    wl_shm *m_shm = nullptr;
    wl_seat *m_seat = nullptr;
    wl_pointer *m_wlPointer = nullptr;
    zwlr_layer_shell_v1 *m_layerShell = nullptr;
    zxdg_output_manager_v1 *m_xdgOutputs = nullptr;
    wp_fractional_scale_manager_v1 *m_fractionalScales = nullptr;
    wp_viewporter *m_viewporter = nullptr;
    wl_cursor_theme *m_cursorTheme = nullptr;
    wl_surface *m_cursorSurface = nullptr;
    std::vector<std::unique_ptr<Output>> m_outputs;
    QSocketNotifier *m_notifier = nullptr;

    // The surface, while shown.
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layerSurface = nullptr;
    wp_fractional_scale_v1 *m_fractionalScale = nullptr;
    wp_viewport *m_viewport = nullptr;
    wl_callback *m_frameCallback = nullptr;
    Output *m_surfaceOutput = nullptr;
    uint32_t m_surfaceLayer = 0;

    bool m_visible = false;
    bool m_configured = false;
    bool m_dirty = false;
    bool m_inputDirty = true;
    bool m_placed = false;
    OverlayFrame::Placement m_placement;
    QPointer<QScreen> m_screen;
    QSize m_size;
    uint32_t m_fractional = 0; // the compositor's preferred scale in 120ths; 0 when it does not say
    std::vector<std::unique_ptr<Buffer>> m_buffers;
    QList<QRect> m_shownAreas; // what the last committed frame showed, logical pixels
    QRegion m_inputRegion;
    std::optional<QPointF> m_pointer;
    quint64 m_frames = 0;
};
