/*
 * Shows one editor row per action in RainShortcuts::Actions and moves values both ways between the
 * editors and the settings. A finished edit goes through store() into SettingManager, and a
 * GlobalShortcutsChanged notification brings the stored values back through loadSettings(). The
 * text under each editor comes from showStatus(), which runs after every load and whenever the
 * connected GlobalShortcuts reports a change. Until setGlobalShortcuts() has been called, even
 * with null, showStatus() leaves the labels untouched.
 */
#include "ShortcutsSettingView.h"

#include "GlobalShortcuts.h"
#include "NotificationCenter.h"
#include "RainShortcuts.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The same id with "-clear" and "-status" names the other widgets of the row, so each can be
// looked up by action.
QString objectNameFor(GlobalShortcutAction action)
{
    return RainShortcuts::idFor(action) + QStringLiteral("-editor");
}

} // namespace

ShortcutsSettingView::ShortcutsSettingView(SettingManager &settings, NotificationCenter &center, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_center(center)
{
    auto *layout = new QVBoxLayout(this);
    // Group and row widgets are created without a parent; they get their owner when they are
    // placed in a layout that belongs to a widget.
    auto *group = new QGroupBox(tr("Global shortcuts"));
    auto *form = new QFormLayout(group);
    auto *intro = new QLabel(tr("These keys work wherever you are, whichever window has the keyboard."));
    intro->setWordWrap(true);
    form->addRow(intro);

    for (const GlobalShortcutAction action : RainShortcuts::Actions) {
        Row row{action};
        row.editor = new QKeySequenceEdit;
        row.editor->setObjectName(objectNameFor(action));
        row.editor->setAccessibleName(RainShortcuts::descriptionFor(action));
        row.editor->setMinimumWidth(180);
        auto *clear = new QToolButton;
        clear->setObjectName(RainShortcuts::idFor(action) + QStringLiteral("-clear"));
        clear->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear")));
        clear->setText(tr("Clear"));
        clear->setToolTip(tr("No shortcut"));
        row.status = new QLabel;
        row.status->setObjectName(RainShortcuts::idFor(action) + QStringLiteral("-status"));
        // The text can contain key names and the desktop's own description of a trigger, so it is
        // shown literally and not parsed as markup.
        row.status->setTextFormat(Qt::PlainText);
        row.status->setForegroundRole(QPalette::PlaceholderText);
        // Its line is always there, so the pane keeps its size as the desktop's answers come.
        row.status->setMinimumHeight(row.status->fontMetrics().height());

        // The lambda copies the row, because the loop variable is gone when the signal fires. The
        // copy holds the same widget pointers, so both editor and status must be set before this
        // point.
        connect(row.editor, &QKeySequenceEdit::editingFinished, this, [this, row] { store(row); });
        // Clearing the editor from code does not count as a finished edit, so the button has to
        // call store() itself.
        connect(clear, &QToolButton::clicked, this, [this, row] {
            row.editor->clear();
            store(row);
        });
        auto *editorRow = new QHBoxLayout;
        editorRow->addWidget(row.editor, 1);
        editorRow->addWidget(clear);
        auto *cell = new QVBoxLayout;
        cell->addLayout(editorRow);
        cell->addWidget(row.status);
        form->addRow(RainShortcuts::descriptionFor(action) + QLatin1Char(':'), cell);
        m_rows.append(row);
    }

    m_availabilityLabel = new QLabel;
    m_availabilityLabel->setObjectName(QStringLiteral("shortcutsAvailabilityLabel"));
    m_availabilityLabel->setTextFormat(Qt::PlainText);
    m_availabilityLabel->setWordWrap(true);
    // Reserves two lines of text, so the pane does not jump when a message appears: a line spacing
    // of 17 px reserves 34 px.
    m_availabilityLabel->setMinimumHeight(2 * m_availabilityLabel->fontMetrics().lineSpacing());
    form->addRow(m_availabilityLabel);

    layout->addWidget(group);
    layout->addStretch(1);
    // Room for the longer lines the desktop's answers bring, so they seldom wrap.
    setMinimumWidth(520);

    // The observer is registered under this object's address, which the destructor uses to remove
    // it.
    m_center.addObserver(this, SettingNotification::GlobalShortcutsChanged,
                         [this](const Notification &) { loadSettings(); });
    // Fills the editors at once; the status part returns early because nothing has been told about
    // global shortcuts yet.
    loadSettings();
}

ShortcutsSettingView::~ShortcutsSettingView()
{
    // The callback captures this object, so it must not stay registered after the pane is gone.
    m_center.removeObserver(this);
}

// Returns null for an action that has no row.
QKeySequenceEdit *ShortcutsSettingView::editor(GlobalShortcutAction action) const
{
    for (const Row &row : m_rows) {
        if (row.action == action) {
            return row.editor;
        }
    }
    return nullptr;
}

QLabel *ShortcutsSettingView::statusLabel(GlobalShortcutAction action) const
{
    for (const Row &row : m_rows) {
        if (row.action == action) {
            return row.status;
        }
    }
    return nullptr;
}

void ShortcutsSettingView::loadSettings()
{
    for (const Row &row : std::as_const(m_rows)) {
        // Putting a stored value into the editor is not an edit by the user, so its signals are
        // held back meanwhile.
        const QSignalBlocker blocker(row.editor);
        const QKeySequence stored = m_settings.globalShortcut(row.action);
        // An editor that already shows the stored sequence is left alone, so a reload does not
        // disturb it.
        if (row.editor->keySequence() != stored) {
            row.editor->setKeySequence(stored);
        }
    }
    showStatus();
}

void ShortcutsSettingView::setGlobalShortcuts(GlobalShortcuts *shortcuts)
{
    // Drops the connection to the previous object, which would otherwise keep refreshing this
    // pane. It also keeps a second call with the same object from connecting it twice.
    if (m_shortcuts != nullptr) {
        disconnect(m_shortcuts, nullptr, this, nullptr);
    }
    m_shortcuts = shortcuts;
    // A null pointer alone could mean "not told yet" or "told there are none"; this flag separates
    // the two.
    m_shortcutsKnown = true;
    if (m_shortcuts != nullptr) {
        connect(m_shortcuts, &GlobalShortcuts::statusChanged, this, &ShortcutsSettingView::showStatus);
    }
    showStatus();
}

void ShortcutsSettingView::store(const Row &row)
{
    // A global shortcut is one combination; the editor takes up to four in a row.
    const QKeySequence typed = row.editor->keySequence();
    // Typing Ctrl+K, Ctrl+L yields just Ctrl+K, and the editor is then rewritten to match. An
    // empty sequence has no first combination to take and stays empty, which is how a shortcut
    // gets cleared.
    const QKeySequence sequence = typed.isEmpty() ? QKeySequence() : QKeySequence(typed[0]);
    if (sequence != typed) {
        const QSignalBlocker blocker(row.editor);
        row.editor->setKeySequence(sequence);
    }
    // Finishing an edit without changing the combination writes nothing to the settings.
    if (sequence != m_settings.globalShortcut(row.action)) {
        m_settings.setGlobalShortcut(row.action, sequence);
    }
}

void ShortcutsSettingView::showStatus()
{
    if (!m_shortcutsKnown) {
        return; // not known yet what the desktop offers
    }
    // The QPointer turns null when the object is destroyed, so a later refresh treats that case
    // like a session without global shortcuts.
    const bool available = m_shortcuts != nullptr && m_shortcuts->isAvailable();
    if (m_shortcuts == nullptr) {
        m_availabilityLabel->setText(tr("Global shortcuts need an X11 or Wayland desktop session."));
    } else if (!available) {
        m_availabilityLabel->setText(
            tr("This desktop does not offer global shortcuts to programs (its portal has no GlobalShortcuts "
               "interface), so these keys do nothing here."));
    } else {
        m_availabilityLabel->clear();
    }

    for (const Row &row : std::as_const(m_rows)) {
        // These are the keys from the settings, used where the message is about what the user
        // asked for.
        const QString keys = m_settings.globalShortcut(row.action).toString(QKeySequence::NativeText);
        QString text;
        if (available) {
            switch (m_shortcuts->status(RainShortcuts::idFor(row.action))) {
            case GlobalShortcuts::Status::Pending:
                text = tr("Waiting for the desktop…");
                break;
            case GlobalShortcuts::Status::Active: {
                // The desktop reports its own trigger, which need not equal the stored keys, so
                // that text is shown. An empty trigger leaves the line blank.
                const QString trigger = m_shortcuts->trigger(RainShortcuts::idFor(row.action));
                if (!trigger.isEmpty()) {
                    //: The key combination as the desktop shows it
                    text = tr("The desktop binds it to %1").arg(trigger);
                }
                break;
            }
            case GlobalShortcuts::Status::Taken:
                text = tr("Another program already uses %1").arg(keys);
                break;
            case GlobalShortcuts::Status::Unsupported:
                text = tr("%1 cannot be a global shortcut on this keyboard").arg(keys);
                break;
            case GlobalShortcuts::Status::Refused:
                text = tr("The desktop did not allow this shortcut");
                break;
            case GlobalShortcuts::Status::Unset:
            case GlobalShortcuts::Status::Unavailable:
                break;
            }
        }
        // Set even when the text is empty, so a message from an earlier state does not linger.
        row.status->setText(text);
    }
}
