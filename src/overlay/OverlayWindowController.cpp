#include "OverlayWindowController.h"

#include "BuildInfo.h"
#include "Clock.h"
#include "Dispatch.h"
#include "DropAppearance.h"
#include "DropPlacement.h"
#include "DropRenderer.h"
#include "DropScene.h"
#include "DummyStatus.h"
#include "ImageStore.h"
#include "NotificationCenter.h"
#include "OverlayFrame.h"
#include "OverlayLogging.h"
#include "OverlayStats.h"
#include "OverlaySurfaceChoice.h"
#include "OverlayWindow.h"
#include "ScreenLock.h"
#include "SettingManager.h"
#include "StreamController.h"
#include "TransparentView.h"
#include "User.h"
#include "X11Desktop.h"
#include "X11OverlaySurface.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>

#include <chrono>

using namespace std::chrono_literals;

OverlayWindowController::OverlayWindowController(SettingManager &settings, StreamController &streams,
                                                 NotificationCenter &center, Clock &clock, QObject *parent,
                                                 OverlaySurfaceChoice::Options surfaces)
    : QObject(parent)
    , m_settings(settings)
    , m_streams(streams)
    , m_center(center)
    , m_clock(clock)
    , m_builder(std::make_unique<CallbackQueue>(QStringLiteral("Drop builder")))
    , m_window(std::make_unique<OverlayWindow>())
    , m_cursorPosition([] { return QCursor::pos(); })
    , m_updateCheck([] { QDesktopServices::openUrl(QUrl(QStringLiteral(QUILLFEN_RELEASE_PAGE_URL))); })
{
    m_view = new TransparentView(
        m_clock, [this]() -> const QList<RainDropViewController *> & { return m_rainDrops; }, m_window->contentItem());
    m_view->setClipAroundCursor(m_settings.cursorBehaviour() == CursorBehaviourClip);
    const auto fillWindow = [this] { m_view->setSize(m_window->size()); };
    connect(m_window.get(), &QWindow::widthChanged, m_view, fillWindow);
    connect(m_window.get(), &QWindow::heightChanged, m_view, fillWindow);
    m_scene = std::make_unique<DropScene>(
        m_clock, [this]() -> const QList<RainDropViewController *> & { return m_rainDrops; },
        [this] { return qreal(m_window->height()); }, [this] { return layerPaintMask(); });
    std::unique_ptr<OverlaySurface> layer;
    const OverlaySurfaceChoice::Choice choice =
        OverlaySurfaceChoice::choose(surfaces.requested, surfaces.waylandSession, [&] {
            layer = surfaces.connectLayerShell ? surfaces.connectLayerShell(*m_scene) : nullptr;
            return layer != nullptr;
        });
    if (choice.kind == OverlaySurfaceChoice::Kind::LayerShell) {
        m_layerShell = true;
        m_surface = std::move(layer);
        m_surface->setResizeHandler([this](const QSize &size) { surfaceResized(size); });
        m_surface->setCursorHandler([this] { updateCursorLocation(); });
    } else {
        m_surface = std::make_unique<X11OverlaySurface>(*m_window, *m_view, [this] { return m_cursorPosition(); });
    }
    qCInfo(lcOverlay).noquote() << "Overlay surface:" << m_surface->name() << "-" << choice.reason;
    m_surface->setMouseUpHandler([this](const QPointF &position) { mouseUp(position); });
    OverlayStats::attachIfEnabled(
        *m_window, [this] { return m_rainDrops.size(); },
        m_layerShell ? std::function<quint64()>([this] { return m_surface->paintedFrames(); })
                     : std::function<quint64()>());
    connect(m_view, &TransparentView::maskChanged, this, [this] {
        if (m_layerShell) {
            m_surface->update(); // the cut-out is painted
        } else if (!m_window->isShaped()) {
            // A shaped window leaves the cut-out out of its shape instead.
            m_window->setMask(m_view->maskRegion());
        }
    });

    m_cursorTimer = m_clock.createTimer();
    m_cursorTimer->setCallback([this] { updateCursorLocation(); });
    m_cursorTimer->start(100ms);
    m_frameTimer = m_clock.createTimer();
    m_frameTimer->setCallback([this] { frameTick(); });
    m_foldTimer = m_clock.createTimer();
    m_foldTimer->setSingleShot(true);
    m_foldTimer->setCallback([this] { foldOverdue(); });

    for (const QString &name : {SettingNotification::WindowScreenChanged, SettingNotification::WindowLevelChanged}) {
        m_center.addObserver(this, name, [this](const Notification &) { resetFrame(); });
    }
    m_center.addObserver(this, SettingNotification::RainDropAppearanceChanged,
                         [this](const Notification &) { m_appearance.reset(); });
    m_center.addObserver(this, SettingNotification::MuteFiltersChanged, [this](const Notification &) { applyMutes(); });
    m_center.addObserver(this, SettingNotification::CursorBehaviourChanged, [this](const Notification &) {
        m_view->setClipAroundCursor(m_settings.cursorBehaviour() == CursorBehaviourClip);
    });
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &OverlayWindowController::resetFrame);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &OverlayWindowController::resetFrame);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &OverlayWindowController::resetFrame);
    connect(m_window.get(), &QWindow::screenChanged, this, [this](QScreen *screen) {
        // A screen that goes takes its windows to another one: the overlay follows.
        QMetaObject::invokeMethod(this, &OverlayWindowController::resetFrame, Qt::QueuedConnection);
        if (screen != nullptr) {
            connect(screen, &QScreen::geometryChanged, this, &OverlayWindowController::resetFrame,
                    Qt::UniqueConnection);
            connect(screen, &QScreen::availableGeometryChanged, this, &OverlayWindowController::resetFrame,
                    Qt::UniqueConnection);
        }
    });
    if (QScreen *screen = m_window->screen()) {
        connect(screen, &QScreen::geometryChanged, this, &OverlayWindowController::resetFrame);
        connect(screen, &QScreen::availableGeometryChanged, this, &OverlayWindowController::resetFrame);
    }

    if (!m_layerShell && QGuiApplication::platformName() == QLatin1String("xcb")) {
        setDesktop(X11Desktop::open());
    }
    m_center.addObserver(this, SettingNotification::FullScreenBehaviourChanged,
                         [this](const Notification &) { applyHold(); });

    setScreenLock(ScreenLock::forDesktop());

    // Resolving the drop font loads the font database; do it now rather than on the first drop.
    [[maybe_unused]] const DropAppearance warmUp = DropAppearance::fromSettings(m_settings);

    m_streams.setDelegate(this);
    const auto accounts = m_settings.streamingAccounts();
    for (const auto &account : accounts) {
        m_streams.startStreamingWithAccount(account);
    }
    resetFrame();
}

OverlayWindowController::~OverlayWindowController()
{
    m_center.removeObserver(this);
    if (m_streams.delegate() == this) {
        m_streams.setDelegate(nullptr);
    }
    m_cursorTimer.reset();
    m_frameTimer.reset();
    m_foldTimer.reset();
    // Drops go before the window whose view draws them; the builder before the drops it draws for.
    m_builder.reset();
    m_waiting.clear();
    m_held.clear();
    m_origins.clear();
    m_built.clear();
    qDeleteAll(std::exchange(m_building, {}));
    qDeleteAll(std::exchange(m_rainDrops, {}));
    // A surface going away may still tell of the cursor leaving it: nobody listens any more.
    m_surface->setCursorHandler({});
    m_surface->setResizeHandler({});
    m_surface->setMouseUpHandler({});
    m_surface.reset();
    m_window.reset();
}

void OverlayWindowController::setDesktop(std::unique_ptr<X11Desktop> desktop)
{
    m_desktop = std::move(desktop);
    m_shapingKnown = false;
    if (m_desktop) {
        connect(m_desktop.get(), &X11Desktop::compositingChanged, this, &OverlayWindowController::updateShaping);
        // A window the manager leaves alone keeps itself on top: over a window that goes full screen, or
        // one that is raised or mapped above it.
        const auto keepOnTop = [this] {
            if (m_window->isVisible() && m_window->bypassesWindowManager()) {
                const auto window = static_cast<quint32>(m_window->winId());
                m_desktop->mapIfLeftUnmapped(window);
                m_desktop->raiseIfCovered(window);
            }
        };
        connect(m_desktop.get(), &X11Desktop::fullScreenWindowShownChanged, this, keepOnTop);
        connect(m_desktop.get(), &X11Desktop::fullScreenWindowShownChanged, this, &OverlayWindowController::applyHold);
        connect(m_desktop.get(), &X11Desktop::stackingChanged, this, keepOnTop);
        m_desktop->setOwnWindow(static_cast<quint32>(m_window->winId()));
    }
    applyHold();
    updateShaping();
}

void OverlayWindowController::setRainHidden(bool hidden)
{
    if (hidden == m_rainHidden) {
        return;
    }
    m_rainHidden = hidden;
    qCInfo(lcOverlay) << (hidden ? "Rain hidden" : "Rain shown again");
    if (hidden) {
        clearRain();
    }
    applyVisibility();
}

void OverlayWindowController::setRainPaused(bool paused)
{
    if (paused == m_rainPaused) {
        return;
    }
    m_rainPaused = paused;
    qCInfo(lcOverlay) << (paused ? "Rain paused" : "Rain goes on");
    applyHold();
}

void OverlayWindowController::applyHold()
{
    const bool fullScreen =
        m_desktop && m_desktop->isFullScreenWindowShown() && m_settings.fullScreenBehaviour() == FullScreenPause;
    const bool held = m_rainPaused || fullScreen;
    if (held == m_rainHeld) {
        return;
    }
    m_rainHeld = held;
    if (fullScreen && !m_rainPaused) {
        qCInfo(lcOverlay) << "Rain paused while a full-screen window shows";
    }
    for (RainDropViewController *drop : std::as_const(m_rainDrops)) {
        drop->setHeld(held);
    }
    if (!held) {
        // What waited comes now, after the drops on screen have moved on.
        placeBuiltDrops();
        scheduleFrames();
    }
    m_surface->update();
}

void OverlayWindowController::clearRain()
{
    const QList<RainDropViewController *> drops = std::exchange(m_rainDrops, {});
    for (RainDropViewController *drop : drops) {
        forgetSeen(*drop->status());
        m_origins.remove(drop);
        drop->setDelegate(nullptr);
        drop->deleteLater();
    }
    while (!m_waiting.empty()) {
        const Pending pending = std::move(m_waiting.front());
        m_waiting.pop_front();
        leaveOut(pending);
    }
    // Those waiting for their author's earlier drops to leave go too; the history keeps them.
    for (auto &[author, held] : std::exchange(m_held, {})) {
        for (const Pending &pending : held) {
            leaveOut(pending);
        }
    }
    scheduleFolding();
    if (!drops.isEmpty()) {
        qCInfo(lcOverlay) << "Cleared" << drops.size() << "drop(s) off the screen";
    }
    if (m_layerShell) {
        m_surface->setInputRegion(layerInputRegion());
    } else {
        m_surface->setInputRegion(QRegion()); // no drop left to take a click
    }
    m_surface->update();
}

void OverlayWindowController::updateShaping()
{
    // A managed window sits in the window manager's frame, which takes every click that reaches it:
    // shaped, the frame takes the window's shape and lets the clicks beside the drops through.
    const bool shaped = m_desktop && (!m_desktop->isCompositing() || !m_window->bypassesWindowManager());
    if (m_shapingKnown && shaped == m_window->isShaped()) {
        return;
    }
    m_shapingKnown = true;
    qCInfo(lcOverlay) << (shaped ? "Overlay shaped to its drops" : "Overlay translucent over the whole screen");
    if (shaped) {
        // The shape comes with the next frame; until then the window shows nothing.
        m_window->setShaped(true);
        m_view->setShapeSink([window = m_window.get()](const QList<QRect> &rects) { window->setShape(rects); });
    } else {
        m_view->setShapeSink({});
        m_window->setShaped(false);
    }
}

void OverlayWindowController::showWindow()
{
    m_windowWanted = true;
    applyVisibility();
}

void OverlayWindowController::setScreenLock(std::unique_ptr<ScreenLock> lock)
{
    m_screenLock = std::move(lock);
    if (m_screenLock) {
        connect(m_screenLock.get(), &ScreenLock::lockedChanged, this, &OverlayWindowController::applyVisibility);
    }
    applyVisibility();
}

void OverlayWindowController::applyVisibility()
{
    // The overlay stays above every window, screen lockers included: over a locked screen it would
    // show what arrives to whoever passes by.
    const bool locked = m_screenLock && m_screenLock->isLocked();
    if (m_windowWanted && !locked && !m_rainHidden) {
        m_surface->setVisible(true);
        resetFrame();
    } else if (m_surface->isVisible()) {
        if (locked) {
            qCInfo(lcOverlay) << "Hiding the overlay while the screen is locked";
        }
        m_surface->setVisible(false);
    }
}

bool OverlayWindowController::isWindowVisible() const
{
    return m_surface->isVisible();
}

const char *OverlayWindowController::surfaceName() const
{
    return m_surface->name();
}

QList<std::shared_ptr<Status>> OverlayWindowController::statuses() const
{
    QList<std::shared_ptr<Status>> result;
    result.reserve(m_rainDrops.size());
    for (const RainDropViewController *drop : m_rainDrops) {
        result.append(drop->status());
    }
    return result;
}

void OverlayWindowController::streamControllerDidReceivedStatus(StreamController & /*controller*/,
                                                                const std::shared_ptr<Status> &status)
{
    // From any thread; placement happens on the main thread, in arrival order.
    QMetaObject::invokeMethod(
        this, [this, status] { deliver(status); }, Qt::QueuedConnection);
}

void OverlayWindowController::streamControllerDidDeleteStatus(StreamController & /*controller*/,
                                                              const StatusIdentity &identity)
{
    // Queued like the statuses, so a deletion never overtakes the status it is about.
    QMetaObject::invokeMethod(
        this, [this, identity] { removeDeletedStatus(identity); }, Qt::QueuedConnection);
}

void OverlayWindowController::streamControllerDidEditStatus(StreamController & /*controller*/,
                                                            const std::shared_ptr<Status> &status)
{
    QMetaObject::invokeMethod(
        this, [this, status] { applyEditedStatus(status); }, Qt::QueuedConnection);
}

void OverlayWindowController::removeDeletedStatus(const StatusIdentity &identity)
{
    if (!identity.isValid()) {
        return;
    }
    const auto matches = [&identity](const std::shared_ptr<Status> &status) {
        return status && status->identity() == identity;
    };
    // Waiting for the builder or for its author's earlier drops: it never rains, and the history
    // keeps it as deleted.
    const auto dropWaiting = [&](std::deque<Pending> &queue) {
        for (auto it = queue.begin(); it != queue.end();) {
            if (matches(it->status)) {
                const std::shared_ptr<Status> status = it->status;
                it = queue.erase(it);
                status->setDeleted(true);
                leaveOut(status);
            } else {
                ++it;
            }
        }
    };
    dropWaiting(m_waiting);
    for (auto it = m_held.begin(); it != m_held.end();) {
        dropWaiting(it->second);
        it = it->second.empty() ? m_held.erase(it) : std::next(it);
    }
    scheduleFolding();
    // Being built: dropped before it is placed.
    const QList<RainDropViewController *> building = m_building;
    for (RainDropViewController *drop : building) {
        if (matches(drop->status())) {
            m_building.removeOne(drop);
            m_built.remove(drop);
            drop->setDelegate(nullptr);
            drop->deleteLater();
            drop->status()->setDeleted(true);
            leaveOut(drop->status());
            dropGone(drop);
        }
    }
    for (RainDropViewController *drop : std::as_const(m_rainDrops)) {
        if (matches(drop->status())) {
            drop->status()->setDeleted(true);
            drop->fadeOut();
            // Gone when the fade ends, whether or not a frame falls on that moment.
            m_clock.singleShot(RainDropViewController::FadeOutDuration, drop,
                               [this, drop] { rainDropDidDisappear(drop); });
        }
    }
    if (m_statusDeleted) {
        m_statusDeleted(identity);
    }
    // The drop that held the queue up may have gone.
    placeBuiltDrops();
}

void OverlayWindowController::applyEditedStatus(const std::shared_ptr<Status> &status)
{
    if (!status || !status->identity().isValid()) {
        return;
    }
    const StatusIdentity identity = status->identity();
    const auto replace = [&](std::deque<Pending> &queue) {
        for (Pending &waiting : queue) {
            if (!waiting.fold && waiting.status->identity() == identity) {
                waiting.status = status;
                waiting.subject = m_settings.muteSubjectOfStatus(*status);
            }
        }
    };
    replace(m_waiting);
    for (auto &[author, held] : m_held) {
        replace(held);
    }
    for (RainDropViewController *drop : std::as_const(m_building)) {
        if (drop->status()->identity() == identity) {
            drop->replaceStatus(status);
        }
    }
    for (RainDropViewController *drop : std::as_const(m_rainDrops)) {
        // A drop on its way out stays as it was deleted.
        if (drop->status()->identity() == identity && !drop->isFadingOut()) {
            drop->replaceStatus(status);
        }
    }
    if (m_statusEdited) {
        m_statusEdited(status);
    }
}

OverlayWindowController::ShownKey OverlayWindowController::shownKey(const Status &status)
{
    // IDs are unique per server only: two accounts may deliver different statuses with one ID.
    return {status.accountIdentifier(), status.statusID()};
}

bool OverlayWindowController::shouldShowStatus(const Status &status)
{
    return recordSeen(status) == Seen::New;
}

OverlayWindowController::Seen OverlayWindowController::recordSeen(const Status &status)
{
    const ShownKey key = shownKey(status);
    if (m_shownStatusIds.contains(key)) {
        return Seen::SameStatus;
    }
    // One post reaches several accounts (on several servers, under as many IDs), or comes again as
    // a repost: it rains once.
    if (!status.uri().isEmpty() && m_shownUris.contains(status.uri())) {
        return Seen::SamePost;
    }
    if (!key.second.isNull()) {
        m_shownStatusIds.insert(key);
    }
    if (!status.uri().isEmpty()) {
        m_shownUris.insert(status.uri());
    }
    return Seen::New;
}

void OverlayWindowController::forgetSeen(const Status &status)
{
    m_shownStatusIds.remove(shownKey(status));
    if (!status.uri().isEmpty()) {
        m_shownUris.remove(status.uri());
    }
}

const MuteFilter &OverlayWindowController::muteFilter()
{
    if (!m_muteFilter) {
        m_muteFilter = m_settings.muteFilter();
    }
    return *m_muteFilter;
}

void OverlayWindowController::deliver(const std::shared_ptr<Status> &status)
{
    if (!status) {
        Q_EMIT statusHandled();
        return;
    }
    Pending pending{status, m_settings.muteSubjectOfStatus(*status)};
    if (muteFilter().mutes(pending.subject)) {
        // Muted: neither rain nor history.
        Q_EMIT statusHandled();
        return;
    }
    switch (recordSeen(*status)) {
    case Seen::SameStatus:
        Q_EMIT statusHandled();
        return;
    case Seen::SamePost:
        // Raining already, but the history shows every account it came through.
        if (m_statusShown) {
            m_statusShown(status);
        }
        Q_EMIT statusHandled();
        return;
    case Seen::New:
        break;
    }
    if (m_rainHidden) {
        leaveOut(pending); // the history has it; it never rains later
        return;
    }
    m_waiting.push_back(std::move(pending));
    // A flood never queues without bound: the oldest waiting statuses make way.
    while (static_cast<qsizetype>(m_waiting.size()) > MaxWaitingStatuses) {
        const Pending oldest = std::move(m_waiting.front());
        m_waiting.pop_front();
        leaveOut(oldest);
    }
    buildWaitingStatuses();
}

qsizetype OverlayWindowController::heldStatusCount() const
{
    qsizetype count = 0;
    for (const auto &[author, held] : m_held) {
        count += static_cast<qsizetype>(held.size());
    }
    return count;
}

qsizetype OverlayWindowController::dropCountOfAuthor(const QString &author) const
{
    qsizetype count = 0;
    for (const Pending &origin : m_origins) {
        if (!origin.fold && origin.subject.author == author) {
            ++count;
        }
    }
    return count;
}

bool OverlayWindowController::authorAtLimit(const QString &author) const
{
    const qint64 limit = m_settings.maxDropsPerAuthor();
    return limit > 0 && !author.isEmpty() && dropCountOfAuthor(author) >= limit;
}

void OverlayWindowController::buildWaitingStatuses()
{
    // While the rain stands still, statuses wait unbuilt: a picture drawn now might be drawn again.
    while (!m_rainHeld && m_building.size() < MaxBuildingDrops && !m_waiting.empty()) {
        Pending pending = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (!pending.fold && authorAtLimit(pending.subject.author)) {
            hold(std::move(pending));
            continue;
        }
        const std::shared_ptr<Status> status = pending.status;
        if (!mayFindRoom(*status)) {
            qCDebug(lcOverlay) << "No room for a new drop; not building it";
            leaveOut(pending);
            continue;
        }
        auto *drop =
            new RainDropViewController(status, m_settings, m_center, m_clock,
                                       m_images != nullptr ? *m_images : ImageStore::shared(), *m_builder, this);
        drop->setDelegate(this);
        connect(drop, &RainDropViewController::detailWindowRequested, this,
                &OverlayWindowController::rainDropDetailWindowRequested);
        m_building.append(drop);
        m_origins.insert(drop, std::move(pending));
        // Built on the builder queue; placed here once its size is known, in arrival order.
        drop->loadView([this, drop] {
            if (!m_building.contains(drop)) {
                return; // discarded while it was built (deleted or muted meanwhile)
            }
            m_built.insert(drop);
            placeBuiltDrops();
        });
    }
}

void OverlayWindowController::hold(Pending pending)
{
    const QString author = pending.subject.author;
    pending.heldSince = m_clock.now();
    std::deque<Pending> &held = m_held[author];
    held.push_back(std::move(pending));
    if (static_cast<qsizetype>(held.size()) > MaxWaitingStatuses) {
        fold(author);
    }
    scheduleFolding();
}

void OverlayWindowController::releaseHeld(const QString &author)
{
    const auto it = m_held.find(author);
    if (it == m_held.end() || authorAtLimit(author)) {
        return;
    }
    // Ahead of the statuses that came after it.
    m_waiting.push_front(std::move(it->second.front()));
    it->second.pop_front();
    if (it->second.empty()) {
        m_held.erase(it);
    }
    scheduleFolding();
    buildWaitingStatuses();
}

void OverlayWindowController::scheduleFolding()
{
    std::optional<Clock::Duration> oldest;
    for (const auto &[author, held] : m_held) {
        if (!oldest || held.front().heldSince < *oldest) {
            oldest = held.front().heldSince;
        }
    }
    if (!oldest) {
        m_foldTimer->stop();
        return;
    }
    const Clock::Duration due = *oldest + MaxAuthorWait - m_clock.now();
    m_foldTimer->start(std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(due)));
}

void OverlayWindowController::foldOverdue()
{
    const Clock::Duration now = m_clock.now();
    QStringList overdue;
    for (const auto &[author, held] : m_held) {
        if (now - held.front().heldSince >= MaxAuthorWait) {
            overdue.append(author);
        }
    }
    for (const QString &author : std::as_const(overdue)) {
        fold(author);
    }
    scheduleFolding();
}

void OverlayWindowController::fold(const QString &author)
{
    const auto it = m_held.find(author);
    if (it == m_held.end()) {
        return;
    }
    const std::deque<Pending> held = std::move(it->second);
    m_held.erase(it);
    const std::shared_ptr<User> user = held.front().status->user();
    for (const Pending &pending : held) {
        leaveOut(pending.status); // the history keeps each of them
    }
    const int count = static_cast<int>(held.size());
    //: One drop standing for comments of one author that waited too long; %1 is the author's handle.
    auto summary = std::make_shared<DummyStatus>(
        QCoreApplication::translate("OverlayWindowController", "+%n more from @%1", nullptr, count)
            .arg(user ? user->username() : author));
    if (user) {
        // The author's picture, so the drop reads as theirs.
        auto shown = std::make_shared<User>();
        shown->setUsername(user->username());
        shown->setScreenName(user->screenName());
        shown->setProfileImageURL(user->profileImageURL());
        summary->setUser(shown);
    }
    Pending pending{summary, held.front().subject, true};
    pending.subject.text.clear();
    m_waiting.push_front(std::move(pending));
    buildWaitingStatuses();
}

void OverlayWindowController::applyMutes()
{
    m_muteFilter.reset();
    const MuteFilter &filter = muteFilter();
    // What has not reached the screen yet goes without a trace.
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (filter.mutes(it->subject)) {
            forgetSeen(*it->status);
            const bool delivered = !it->fold;
            it = m_waiting.erase(it);
            if (delivered) {
                Q_EMIT statusHandled();
            }
        } else {
            ++it;
        }
    }
    for (auto it = m_held.begin(); it != m_held.end();) {
        std::deque<Pending> &held = it->second;
        for (auto entry = held.begin(); entry != held.end();) {
            if (filter.mutes(entry->subject)) {
                forgetSeen(*entry->status);
                entry = held.erase(entry);
                Q_EMIT statusHandled();
            } else {
                ++entry;
            }
        }
        it = held.empty() ? m_held.erase(it) : std::next(it);
    }
    // Drops being built and those crossing the screen go at once: having muted an author, the
    // user wants them gone, most of all the one whose details were open.
    const QList<RainDropViewController *> drops = m_building + m_rainDrops;
    for (RainDropViewController *drop : drops) {
        const auto origin = m_origins.constFind(drop);
        if (origin != m_origins.cend() && filter.mutes(origin->subject)) {
            const bool delivered = m_building.contains(drop) && !origin->fold;
            discardDrop(drop);
            if (delivered) {
                Q_EMIT statusHandled();
            }
        }
    }
    scheduleFolding();
    placeBuiltDrops();
}

void OverlayWindowController::discardDrop(RainDropViewController *drop)
{
    m_building.removeOne(drop);
    m_built.remove(drop);
    m_rainDrops.removeOne(drop);
    forgetSeen(*drop->status());
    drop->setDelegate(nullptr);
    drop->deleteLater();
    m_surface->update();
    dropGone(drop);
}

void OverlayWindowController::dropGone(RainDropViewController *drop)
{
    const auto origin = m_origins.constFind(drop);
    if (origin == m_origins.cend()) {
        return;
    }
    const QString author = origin->fold ? QString() : origin->subject.author;
    m_origins.erase(origin);
    if (!author.isEmpty()) {
        releaseHeld(author);
    }
}

void OverlayWindowController::placeBuiltDrops()
{
    // A drop whose inline images get a head start holds back the ones that came after it, so the
    // rain keeps the order of the stream; a drop drawn again meanwhile goes with its newest picture.
    // While the rain stands still, they wait with their pictures.
    while (!m_rainHeld && !m_building.isEmpty() && m_built.contains(m_building.first()) &&
           !m_building.first()->isRenderingPicture()) {
        RainDropViewController *drop = m_building.takeFirst();
        m_built.remove(drop);
        place(drop);
    }
    buildWaitingStatuses();
}

bool OverlayWindowController::mayFindRoom(const Status &status)
{
    if (m_settings.flipUpDown()) {
        return true; // flipped placement always places, above the top edge when it must
    }
    if (!m_appearance) {
        m_appearance = DropAppearance::fromSettings(m_settings);
    }
    const bool withAvatar =
        m_appearance->showProfileImage && status.user() && !status.user()->profileImageURL().isEmpty();
    // A drop of no width takes the whole crossing to reach the left edge.
    const float seconds = RainDropViewController::animationDurationForSpeed(m_settings.speed());
    return suitableY(static_cast<float>(DropRenderer::minimumHeight(*m_appearance, withAvatar)), seconds) >= 0.0f;
}

void OverlayWindowController::place(RainDropViewController *drop)
{
    const float y = m_rainHidden ? -1.0f : suitableYForStatusViewController(*drop);
    if (y < 0.0f) {
        qCDebug(lcOverlay) << "No room for a drop of height" << drop->frame().height();
        drop->setDelegate(nullptr);
        drop->deleteLater();
        const Pending origin = m_origins.value(drop);
        dropGone(drop);
        leaveOut(origin);
        return;
    }
    const bool folded = m_origins.value(drop).fold;
    m_rainDrops.append(drop);
    drop->placeAt(y);
    if (m_statusShown && !folded) {
        m_statusShown(drop->status());
    }
    m_center.post(SettingNotification::RainDropAppeared, drop);
    scheduleFrames();
    if (!folded) {
        Q_EMIT statusHandled();
    }
}

void OverlayWindowController::leaveOut(const Pending &pending)
{
    if (pending.fold) {
        forgetSeen(*pending.status); // stands for statuses the history has already
        return;
    }
    leaveOut(pending.status);
}

void OverlayWindowController::leaveOut(const std::shared_ptr<Status> &status)
{
    forgetSeen(*status);
    if (m_statusShown) {
        m_statusShown(status);
    }
    Q_EMIT statusHandled();
}

float OverlayWindowController::suitableYForStatusViewController(const RainDropViewController &drop) const
{
    return suitableY(static_cast<float>(drop.frame().height()), drop.durationBeforeReachingEdge());
}

float OverlayWindowController::suitableY(float height, float secondsToReachEdge) const
{
    std::vector<DropPlacement::Obstacle> obstacles;
    obstacles.reserve(static_cast<std::size_t>(m_rainDrops.size()));
    for (const RainDropViewController *existing : m_rainDrops) {
        obstacles.push_back({static_cast<float>(existing->frame().y()), static_cast<float>(existing->frame().height()),
                             existing->willCollideWithDropReachingEdgeAfter(secondsToReachEdge)});
    }
    return DropPlacement::suitableY(obstacles, static_cast<float>(m_window->height()), height, m_settings.flipUpDown());
}

void OverlayWindowController::rainDropDidDisappear(RainDropViewController *drop)
{
    if (!m_rainDrops.removeOne(drop)) {
        return;
    }
    forgetSeen(*drop->status());
    drop->setDelegate(nullptr);
    drop->deleteLater();
    m_surface->update();
    dropGone(drop);
}

QSizeF OverlayWindowController::overlaySize() const
{
    return m_window->size();
}

void OverlayWindowController::rainDropNeedsDisplay(RainDropViewController * /*drop*/)
{
    if (m_layerShell) {
        // A drop that pauses, hides or closes its details changes where clicks go, at once.
        m_surface->setInputRegion(layerInputRegion());
    }
    // While the rain moves, the next frame draws it.
    scheduleFrames();
}

void OverlayWindowController::rainDropRequestsUpdateCheck()
{
    if (m_updateCheck) {
        m_updateCheck();
    }
}

QRect OverlayWindowController::globalFrameForRainDrop(const RainDropViewController &drop) const
{
    // The drop's frame is y-up in the overlay; the window's coordinates are y-down.
    const QRectF frame = drop.visibleFrame();
    const QRectF inWindow(frame.x(), m_window->height() - frame.y() - frame.height(), frame.width(), frame.height());
    return inWindow.translated(m_window->mapToGlobal(QPointF(0, 0))).toAlignedRect();
}

qreal OverlayWindowController::overlayDevicePixelRatio() const
{
    return m_surface->devicePixelRatio();
}

std::chrono::milliseconds OverlayWindowController::frameInterval() const
{
    const QScreen *screen = m_window->screen();
    const qreal rate = screen != nullptr && screen->refreshRate() >= 10.0 ? screen->refreshRate() : 60.0;
    return std::chrono::milliseconds(qMax(1, qRound(1000.0 / rate)));
}

void OverlayWindowController::scheduleFrames()
{
    if (m_frameTimer->isActive()) {
        return;
    }
    // Paced to the screen's refresh rate: software rendering has no vertical sync to hold it back
    // and would otherwise spin a core.
    m_frameTimer->start(frameInterval());
    m_surface->setFramesPaced(true);
    m_surface->update();
}

void OverlayWindowController::frameTick()
{
    bool needsFrames = false;
    // A drop that finishes tells us, and we forget it; copy because the list changes on the way.
    const QList<RainDropViewController *> drops = m_rainDrops;
    for (RainDropViewController *drop : drops) {
        if (drop->isFinished()) {
            rainDropDidDisappear(drop);
            continue;
        }
        if (drop->isMoving() || drop->isFadingOut() || (drop->hasAnimatedImages() && !drop->isHidden())) {
            needsFrames = true;
        }
    }
    if (!needsFrames) {
        // Nothing moves: no more frames until something does.
        m_frameTimer->stop();
        m_surface->setFramesPaced(false);
    }
    if (m_layerShell) {
        m_surface->setInputRegion(layerInputRegion()); // the drops moved
    }
    // A layer surface draws when the compositor asks for the frame, at most once per tick.
    m_surface->update();
}

QPointF OverlayWindowController::toOverlay(const QPointF &windowPosition) const
{
    return {windowPosition.x(), m_window->height() - windowPosition.y()};
}

void OverlayWindowController::updateCursorLocation()
{
    const unsigned behaviour = m_settings.cursorBehaviour();
    const std::optional<QPointF> cursor = m_surface->cursorPosition();
    QPointF p(TransparentView::UnknownCoordinate, TransparentView::UnknownCoordinate);
    // A layer surface sees the cursor only over its input region, which leaves out hidden drops and
    // the cut-out, so that clicks there pass: the cursor leaves as it hides a drop or opens the
    // cut-out. The drop then stays hidden, and the cut-out open, where the cursor was last seen; the
    // moving drops are compared with that place at every tick.
    const bool lastSeen = !cursor && (behaviour == CursorBehaviourHide || behaviour == CursorBehaviourClip);
    if (cursor) {
        p = toOverlay(*cursor);
    } else if (lastSeen) {
        p = m_lastMousePosition;
    }
    m_view->setCursorLocation(p);
    if (p == m_lastMousePosition && !lastSeen) {
        return;
    }
    m_lastMousePosition = p;

    const QRegion wholeWindow(QRect(QPoint(0, 0), m_window->size()));
    for (const RainDropViewController *drop : std::as_const(m_rainDrops)) {
        if (drop->isPopoverShown()) {
            m_surface->setInputRegion(m_layerShell ? layerInputRegion() : wholeWindow);
            return;
        }
    }
    bool ignore = true;
    const QList<RainDropViewController *> drops = m_rainDrops;
    for (RainDropViewController *drop : drops) {
        const QRectF frame = drop->visibleFrame();
        // Left and bottom edges inside, right and top edges outside.
        const bool inside =
            p.x() >= frame.left() && p.x() < frame.right() && p.y() >= frame.top() && p.y() < frame.bottom();
        if (inside) {
            if (behaviour == CursorBehaviourPause) {
                ignore = false;
            }
            if (!drop->isPaused()) {
                drop->didMouseOver();
            }
        } else {
            drop->didMouseOut();
        }
    }
    if (m_layerShell) {
        m_surface->setInputRegion(layerInputRegion());
    } else {
        m_surface->setInputRegion(ignore ? QRegion() : wholeWindow);
    }
}

QRegion OverlayWindowController::layerInputRegion() const
{
    const unsigned behaviour = m_settings.cursorBehaviour();
    const QRect bounds(QPoint(0, 0), m_window->size());
    QRegion region;
    const bool popoverShown = std::any_of(m_rainDrops.cbegin(), m_rainDrops.cend(),
                                          [](const RainDropViewController *drop) { return drop->isPopoverShown(); });
    if (popoverShown) {
        region = bounds; // a click anywhere closes the detail window, as a click beside a popup does
    } else if (behaviour != CursorBehaviourIgnore) {
        // Over the drops the cursor acts on, except where they are hidden or cut away.
        for (const RainDropViewController *drop : m_rainDrops) {
            if (drop->isHidden()) {
                continue;
            }
            const QRectF frame = drop->visibleFrame();
            region += QRectF(frame.x(), m_window->height() - frame.y() - frame.height(), frame.width(), frame.height())
                          .toAlignedRect()
                          .intersected(bounds);
        }
    }
    if (!popoverShown && behaviour == CursorBehaviourClip) {
        const QRegion outsideCutOut = m_view->maskRegion();
        if (!outsideCutOut.isEmpty()) {
            region &= outsideCutOut;
        }
    }
    return region.isEmpty() ? region : region.subtracted(ownWindowsRegion());
}

QRegion OverlayWindowController::ownWindowsRegion() const
{
    // Our windows (details, reply, history, preferences) stay on XWayland, below the overlay layer.
    QRegion region;
    const QPoint origin = m_window->position();
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (const QWindow *window : windows) {
        if (window != m_window.get() && window->isVisible()) {
            region += window->frameGeometry().translated(-origin);
        }
    }
    return region;
}

std::optional<QRegion> OverlayWindowController::layerPaintMask() const
{
    // Drops pass behind our own windows, so a detail window stays readable under the rain.
    const QRegion own = ownWindowsRegion();
    const QRegion cutOut = m_view->maskRegion();
    if (own.isEmpty()) {
        return cutOut.isEmpty() ? std::nullopt : std::optional<QRegion>(cutOut);
    }
    const QRegion visible = cutOut.isEmpty() ? QRegion(QRect(QPoint(0, 0), m_window->size())) : cutOut;
    return visible.subtracted(own);
}

void OverlayWindowController::surfaceResized(const QSize &size)
{
    // The compositor leaves the panels out; the top panel is the usual one, so the surface is taken
    // to keep to the screen's bottom edge (where the detail windows' anchors are measured from).
    const QScreen *screen = m_window->screen() != nullptr ? m_window->screen() : QGuiApplication::primaryScreen();
    const QRect screenFrame = screen != nullptr ? screen->geometry() : QRect(QPoint(0, 0), size);
    const QRect frame(screenFrame.left(), screenFrame.top() + screenFrame.height() - size.height(), size.width(),
                      size.height());
    if (m_window->geometry() != frame) {
        m_window->setGeometry(frame);
    }
    m_view->setSize(size);
    m_surface->setInputRegion(layerInputRegion());
    m_surface->update();
}

void OverlayWindowController::mouseUp(const QPointF &position)
{
    const QPointF p = toOverlay(position);
    const QList<RainDropViewController *> drops = m_rainDrops;
    // Only a paused drop takes its click, as the X11 window takes none in the other modes; a layer
    // surface may still get one as a drop hides or the cut-out opens under the cursor.
    const bool dropsTakeClicks = !m_layerShell || m_settings.cursorBehaviour() == CursorBehaviourPause;
    for (RainDropViewController *drop : drops) {
        const QRectF frame = drop->visibleFrame();
        if (dropsTakeClicks && p.x() >= frame.left() && p.x() < frame.right() && p.y() >= frame.top() &&
            p.y() < frame.bottom()) {
            drop->viewDidClicked();
            return;
        }
    }
    // A click beside the drops reaches a layer surface only while a detail window is open (an X11
    // popup closes itself): asking again for the open one closes it.
    if (m_layerShell) {
        for (RainDropViewController *drop : drops) {
            if (drop->isPopoverShown()) {
                Q_EMIT rainDropDetailWindowRequested(drop, globalFrameForRainDrop(*drop));
                return;
            }
        }
    }
}

void OverlayWindowController::resetFrame()
{
    QScreen *screen = m_window->screen() != nullptr ? m_window->screen() : QGuiApplication::primaryScreen();
    const OverlayFrame::Placement placement =
        OverlayFrame::forLevel(m_settings.windowLevel(), screen != nullptr ? screen->geometry() : QRect(),
                               screen != nullptr ? screen->availableGeometry() : QRect());
    if (m_layerShell) {
        // The hidden window keeps the frame until the compositor tells the one it gave.
        if (!m_window->geometry().isValid()) {
            m_window->setGeometry(placement.frame);
            m_view->setSize(placement.frame.size());
        }
        m_surface->applyPlacement(placement, screen);
    } else {
        m_surface->applyPlacement(placement, screen);
        updateShaping();
        if (m_desktop) {
            // Changing levels may put the overlay in a new X window: it is never the full-screen
            // window that pauses the rain.
            m_desktop->setOwnWindow(static_cast<quint32>(m_window->winId()));
        }
    }
    m_surface->update();
}
