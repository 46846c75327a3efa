#include "X11GlobalShortcuts.h"

#include "XcbDisplay.h"

#include "Logging.h"

#include <QChar>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

template<typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template<typename Reply>
ReplyPtr<Reply> owned(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

// Keysyms of the keys that set modifiers, and of the keys the table below knows.
constexpr uint32_t XK_Num_Lock = 0xff7f;
constexpr uint32_t XK_Alt_L = 0xffe9;
constexpr uint32_t XK_Alt_R = 0xffea;
constexpr uint32_t XK_Super_L = 0xffeb;
constexpr uint32_t XK_Super_R = 0xffec;
constexpr uint32_t XK_F1 = 0xffbe;

constexpr std::pair<Qt::Key, uint32_t> SpecialKeys[] = {
    {Qt::Key_Escape, 0xff1b},         {Qt::Key_Tab, 0xff09},
    {Qt::Key_Backtab, 0xff09},        {Qt::Key_Backspace, 0xff08},
    {Qt::Key_Return, 0xff0d},         {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Insert, 0xff63},         {Qt::Key_Delete, 0xffff},
    {Qt::Key_Pause, 0xff13},          {Qt::Key_Print, 0xff61},
    {Qt::Key_Home, 0xff50},           {Qt::Key_End, 0xff57},
    {Qt::Key_Left, 0xff51},           {Qt::Key_Up, 0xff52},
    {Qt::Key_Right, 0xff53},          {Qt::Key_Down, 0xff54},
    {Qt::Key_PageUp, 0xff55},         {Qt::Key_PageDown, 0xff56},
    {Qt::Key_Menu, 0xff67},           {Qt::Key_ScrollLock, 0xff14},
    {Qt::Key_VolumeDown, 0x1008ff11}, {Qt::Key_VolumeMute, 0x1008ff12},
    {Qt::Key_VolumeUp, 0x1008ff13},   {Qt::Key_MediaPlay, 0x1008ff14},
    {Qt::Key_MediaStop, 0x1008ff15},  {Qt::Key_MediaPrevious, 0x1008ff16},
    {Qt::Key_MediaNext, 0x1008ff17},
};

// Modifier bits in the order of the server's modifier map: Shift, Lock, Control, Mod1 … Mod5.
constexpr std::array<uint16_t, 8> ModifierBits = {XCB_MOD_MASK_SHIFT, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_CONTROL,
                                                  XCB_MOD_MASK_1,     XCB_MOD_MASK_2,    XCB_MOD_MASK_3,
                                                  XCB_MOD_MASK_4,     XCB_MOD_MASK_5};
constexpr uint16_t ModifierMask = 0xff;

} // namespace

std::unique_ptr<X11GlobalShortcuts> X11GlobalShortcuts::open(QObject *parent, const QByteArray &display)
{
    const std::optional<XcbDisplay> opened = XcbDisplay::open(display);
    if (!opened) {
        return nullptr;
    }
    return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(*opened, parent));
}

X11GlobalShortcuts::X11GlobalShortcuts(const XcbDisplay &display, QObject *parent)
    : GlobalShortcuts(parent), m_connection(display.connection), m_root(display.root)
{
    readKeyboardMapping();
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11GlobalShortcuts::readEvents);
}

X11GlobalShortcuts::~X11GlobalShortcuts()
{
    delete m_notifier;
    ungrabAll();
    xcb_disconnect(m_connection);
}

std::optional<uint32_t> X11GlobalShortcuts::keysymForKey(Qt::Key key)
{
    const auto code = static_cast<uint32_t>(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return XK_F1 + (code - Qt::Key_F1);
    }
    for (const auto &[qtKey, keysym] : SpecialKeys) {
        if (qtKey == key) {
            return keysym;
        }
    }
    // Latin-1 keys have the character's code in both; Qt names letters by their capital, X by the
    // small letter.
    if ((code >= 0x20 && code <= 0x7e) || (code >= 0xa0 && code <= 0xff)) {
        return QChar(static_cast<char16_t>(code)).toLower().unicode();
    }
    return std::nullopt;
}

void X11GlobalShortcuts::readKeyboardMapping()
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    const uint8_t first = setup->min_keycode;
    const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const xcb_get_keyboard_mapping_cookie_t keyboardCookie = xcb_get_keyboard_mapping(m_connection, first, count);
    const xcb_get_modifier_mapping_cookie_t modifierCookie = xcb_get_modifier_mapping(m_connection);

    m_keysyms.clear();
    if (const auto keyboard = owned(xcb_get_keyboard_mapping_reply(m_connection, keyboardCookie, nullptr))) {
        const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
        const int perKeycode = keyboard->keysyms_per_keycode;
        for (int i = 0; i < count; ++i) {
            QList<uint32_t> &list = m_keysyms[static_cast<uint8_t>(first + i)];
            for (int level = 0; level < perKeycode; ++level) {
                const xcb_keysym_t keysym = keysyms[i * perKeycode + level];
                if (keysym != 0 && !list.contains(keysym)) {
                    list.append(keysym);
                }
            }
        }
    }
    m_modifierKeys = QList<QList<uint8_t>>(static_cast<qsizetype>(ModifierBits.size()));
    if (const auto modifiers = owned(xcb_get_modifier_mapping_reply(m_connection, modifierCookie, nullptr))) {
        const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
        const int perModifier = modifiers->keycodes_per_modifier;
        for (int modifier = 0; modifier < static_cast<int>(ModifierBits.size()); ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
                if (keycode != 0) {
                    m_modifierKeys[modifier].append(keycode);
                }
            }
        }
    }
    m_numLock = modifierOf(XK_Num_Lock);
}

uint16_t X11GlobalShortcuts::modifierOf(uint32_t keysym) const
{
    for (qsizetype modifier = 3; modifier < m_modifierKeys.size(); ++modifier) {
        for (const uint8_t keycode : m_modifierKeys.at(modifier)) {
            if (m_keysyms.value(keycode).contains(keysym)) {
                return ModifierBits.at(static_cast<std::size_t>(modifier));
            }
        }
    }
    return 0;
}

void X11GlobalShortcuts::setShortcuts(const QList<Shortcut> &shortcuts)
{
    m_shortcuts = shortcuts;
    ungrabAll();
    grabAll();
    // Waiting for the grabs' answers reads events into xcb's queue, where the socket notifier no
    // longer sees them.
    QTimer::singleShot(0, this, &X11GlobalShortcuts::readEvents);
    Q_EMIT statusChanged();
}

void X11GlobalShortcuts::ungrabAll()
{
    for (const Grab &grab : std::as_const(m_grabs)) {
        xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers);
    }
    m_grabs.clear();
    m_down.clear();
    xcb_flush(m_connection);
}

void X11GlobalShortcuts::grabAll()
{
    clearStatuses();
    const uint16_t alt = modifierOf(XK_Alt_L) != 0 ? modifierOf(XK_Alt_L) : modifierOf(XK_Alt_R);
    const uint16_t super = modifierOf(XK_Super_L) != 0 ? modifierOf(XK_Super_L) : modifierOf(XK_Super_R);
    // Each grab also with Caps Lock, Num Lock and both: the key event's state carries them.
    QList<uint16_t> lockVariants{0, XCB_MOD_MASK_LOCK};
    if (m_numLock != 0) {
        lockVariants << m_numLock << static_cast<uint16_t>(m_numLock | XCB_MOD_MASK_LOCK);
    }

    for (const Shortcut &shortcut : std::as_const(m_shortcuts)) {
        if (shortcut.sequence.isEmpty()) {
            setStatus(shortcut.id, Status::Unset);
            continue;
        }
        const QKeyCombination chord = shortcut.sequence[0];
        const Qt::KeyboardModifiers wanted = chord.keyboardModifiers();
        const std::optional<uint32_t> keysym = keysymForKey(chord.key());
        uint16_t modifiers = 0;
        bool possible = keysym.has_value();
        const std::pair<Qt::KeyboardModifier, uint16_t> modifierBits[] = {{Qt::ShiftModifier, XCB_MOD_MASK_SHIFT},
                                                                          {Qt::ControlModifier, XCB_MOD_MASK_CONTROL},
                                                                          {Qt::AltModifier, alt},
                                                                          {Qt::MetaModifier, super}};
        for (const auto &[modifier, bit] : modifierBits) {
            if (wanted.testFlag(modifier)) {
                possible = possible && bit != 0;
                modifiers |= bit;
            }
        }
        QList<uint8_t> keycodes;
        if (possible) {
            for (auto it = m_keysyms.cbegin(); it != m_keysyms.cend(); ++it) {
                if (it.value().contains(*keysym)) {
                    keycodes.append(it.key());
                }
            }
        }
        if (keycodes.isEmpty()) {
            qCInfo(lcPlatform).noquote() << "No key on this keyboard for the shortcut"
                                         << shortcut.sequence.toString(QKeySequence::PortableText);
            setStatus(shortcut.id, Status::Unsupported);
            continue;
        }

        std::vector<std::pair<Grab, xcb_void_cookie_t>> requests;
        for (const uint8_t keycode : std::as_const(keycodes)) {
            for (const uint16_t locks : std::as_const(lockVariants)) {
                const Grab grab{shortcut.id, keycode, static_cast<uint16_t>(modifiers | locks)};
                requests.emplace_back(grab, xcb_grab_key_checked(m_connection, 1, m_root, grab.modifiers, keycode,
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            }
        }
        bool taken = false;
        QList<Grab> granted;
        for (const auto &[grab, cookie] : requests) {
            const auto error = owned(xcb_request_check(m_connection, cookie));
            if (!error) {
                granted.append(grab);
            } else {
                taken = taken || error->error_code == XCB_ACCESS;
            }
        }
        if (taken || granted.size() != static_cast<qsizetype>(requests.size())) {
            // Half a shortcut would work only with some lock keys on: none of it is kept.
            for (const Grab &grab : std::as_const(granted)) {
                xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers);
            }
            qCInfo(lcPlatform).noquote() << "The shortcut" << shortcut.sequence.toString(QKeySequence::PortableText)
                                         << (taken ? "is grabbed by another program" : "cannot be grabbed");
            setStatus(shortcut.id, taken ? Status::Taken : Status::Unsupported);
            continue;
        }
        m_grabs.append(granted);
        setStatus(shortcut.id, Status::Active);
    }
    xcb_flush(m_connection);
}

void X11GlobalShortcuts::readEvents()
{
    if (xcb_connection_has_error(m_connection) != 0) {
        m_notifier->setEnabled(false);
        return;
    }
    bool mappingChanged = false;
    while (xcb_generic_event_t *raw = xcb_poll_for_event(m_connection)) {
        const auto event = owned(raw);
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: {
            const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event.get());
            keyPressed(press->detail, press->state, press->time);
            break;
        }
        case XCB_KEY_RELEASE: {
            const auto *release = reinterpret_cast<const xcb_key_release_event_t *>(event.get());
            m_down.remove(release->detail);
            m_releasedAt.insert(release->detail, release->time);
            break;
        }
        case XCB_MAPPING_NOTIFY: {
            const auto *mapping = reinterpret_cast<const xcb_mapping_notify_event_t *>(event.get());
            mappingChanged = mappingChanged || mapping->request != XCB_MAPPING_POINTER;
            break;
        }
        default:
            break;
        }
    }
    if (mappingChanged) {
        // Another keyboard layout: the same combinations may sit on other keys now.
        readKeyboardMapping();
        setShortcuts(m_shortcuts);
    }
}

void X11GlobalShortcuts::keyPressed(uint8_t keycode, uint16_t state, uint32_t time)
{
    const bool repeated = m_down.contains(keycode) || m_releasedAt.value(keycode, time + 1) == time;
    m_down.insert(keycode);
    if (repeated) {
        return;
    }
    const auto relevant = static_cast<uint16_t>(state & ModifierMask & ~(XCB_MOD_MASK_LOCK | m_numLock));
    for (const Grab &grab : std::as_const(m_grabs)) {
        const auto modifiers = static_cast<uint16_t>(grab.modifiers & ~(XCB_MOD_MASK_LOCK | m_numLock));
        if (grab.keycode == keycode && modifiers == relevant) {
            Q_EMIT activated(grab.id);
            return;
        }
    }
}
