/*
 * Builds a pane of three mute lists and keeps them in step with the settings store. One builder
 * makes each list, and the functions passed to it tell it how to add, read, replace and display
 * that kind of entry. Edits go to the store and do not touch the visible rows; those change when
 * loadSettings runs, which the MuteFiltersChanged notification triggers. The constructor does not
 * fill the lists, so they stay empty until loadSettings first runs.
 */
#include "FiltersSettingView.h"

#include "NotificationCenter.h"
#include "SettingManager.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

FiltersSettingView::FiltersSettingView(SettingManager &settings, NotificationCenter &center, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_center(center)
{
    auto *intro = new QLabel(tr("Comments from muted authors and servers, or with a muted word, never rain and are "
                                "not kept in the history."));
    intro->setWordWrap(true);
    auto *lists = new QHBoxLayout;
    lists->addWidget(buildList(
        m_authors, QStringLiteral("mutedAuthors"), tr("Authors"), tr("@name@server"),
        [this](const QString &entry) { return m_settings.muteAuthor(entry); },
        [this] { return m_settings.mutedAuthors(); },
        [this](const QStringList &list) { m_settings.setMutedAuthors(list); },
        [](const QString &author) -> QString { return QLatin1Char('@') + author; }));
    lists->addWidget(buildList(
        m_servers, QStringLiteral("mutedServers"), tr("Servers"), tr("server.example"),
        [this](const QString &entry) { return m_settings.muteServer(entry); },
        [this] { return m_settings.mutedServers(); },
        [this](const QStringList &list) { m_settings.setMutedServers(list); },
        [](const QString &server) { return server; }));
    lists->addWidget(buildList(
        m_words, QStringLiteral("mutedWords"), tr("Words"), tr("A word or words"),
        [this](const QString &entry) { return m_settings.muteWord(entry); }, [this] { return m_settings.mutedWords(); },
        [this](const QStringList &list) { m_settings.setMutedWords(list); }, [](const QString &word) { return word; }));
    auto *wordsNote = new QLabel(tr("Words match whole words in any case: “cat” mutes “Cat!” but not “concat”."));
    wordsNote->setWordWrap(true);
    wordsNote->setForegroundRole(QPalette::PlaceholderText);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(lists, 1);
    layout->addWidget(wordsNote);
    setMinimumSize(720, 360);

    m_center.addObserver(this, SettingNotification::MuteFiltersChanged,
                         [this](const Notification &) { loadSettings(); });
}

FiltersSettingView::~FiltersSettingView()
{
    m_center.removeObserver(this);
}

// Fills `mutes` with new controls and appends the list's reload function to m_reloads. The
// returned group has no parent yet; it gets one when the constructor adds the row of lists to the
// pane's layout.
QWidget *FiltersSettingView::buildList(MuteList &mutes, const QString &name, const QString &title,
                                       const QString &placeholder, std::function<bool(const QString &)> add,
                                       std::function<QStringList()> stored,
                                       std::function<void(const QStringList &)> store,
                                       std::function<QString(const QString &)> shown)
{
    auto *group = new QGroupBox(title);
    mutes.list = new QListWidget;
    mutes.list->setObjectName(name + QStringLiteral("List"));
    mutes.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mutes.field = new QLineEdit;
    mutes.field->setObjectName(name + QStringLiteral("Field"));
    mutes.field->setPlaceholderText(placeholder);
    mutes.field->setClearButtonEnabled(true);
    mutes.addButton = new QPushButton(tr("Add"));
    mutes.addButton->setObjectName(name + QStringLiteral("AddButton"));
    // In a QDialog, Enter presses an auto-default button. With that off, Return in the field adds
    // through returnPressed alone.
    mutes.addButton->setAutoDefault(false);
    mutes.addButton->setEnabled(false);
    mutes.removeButton = new QPushButton(tr("Remove"));
    mutes.removeButton->setObjectName(name + QStringLiteral("RemoveButton"));
    mutes.removeButton->setAutoDefault(false);
    mutes.removeButton->setEnabled(false);

    // The lambdas below outlive this call, so they capture copies of these pointers and of the
    // functions, not references to parameters.
    QListWidget *list = mutes.list;
    QLineEdit *field = mutes.field;
    QPushButton *addButton = mutes.addButton;
    QPushButton *removeButton = mutes.removeButton;
    // Return reaches this even while the Add button is disabled, so `add` can be given blank text.
    // Clearing the field also disables the button, through textChanged.
    const auto addEntry = [field, add] {
        if (add(field->text())) {
            field->clear();
        } else {
            field->selectAll(); // nothing new: empty, or muted already
        }
    };
    connect(field, &QLineEdit::textChanged, addButton,
            [addButton](const QString &text) { addButton->setEnabled(!text.trimmed().isEmpty()); });
    connect(field, &QLineEdit::returnPressed, this, addEntry);
    connect(addButton, &QPushButton::clicked, this, addEntry);
    connect(list, &QListWidget::itemSelectionChanged, removeButton,
            [list, removeButton] { removeButton->setEnabled(!list->selectedItems().isEmpty()); });
    // Starts from the stored list, not the rows: with a, b and c stored and b selected, it stores
    // a and c in one call. Storing comes after the loop because a reload deletes the items that
    // `selected` points to.
    connect(removeButton, &QPushButton::clicked, this, [list, stored, store] {
        QStringList kept = stored();
        const QList<QListWidgetItem *> selected = list->selectedItems();
        for (const QListWidgetItem *item : selected) {
            kept.removeAll(item->data(Qt::UserRole).toString());
        }
        store(kept);
    });
    m_reloads.append([list, stored, shown] {
        const QStringList entries = stored();
        list->clear();
        // Names and words come from elsewhere; a list item never renders markup.
        for (const QString &entry : entries) {
            auto *item = new QListWidgetItem(shown(entry), list);
            // Keeps the stored form beside the displayed text; removal compares this, since an
            // author's text with its "@" would not match the store.
            item->setData(Qt::UserRole, entry);
        }
    });

    auto *row = new QHBoxLayout;
    row->addWidget(field, 1);
    row->addWidget(addButton);
    auto *layout = new QVBoxLayout(group);
    layout->addWidget(list, 1);
    layout->addLayout(row);
    layout->addWidget(removeButton, 0, Qt::AlignRight);
    return group;
}

void FiltersSettingView::loadSettings()
{
    // Reloads all three lists whichever one changed. Selections are lost, but text being typed in
    // the fields stays.
    for (const auto &reload : std::as_const(m_reloads)) {
        reload();
    }
}
