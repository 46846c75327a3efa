#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class NotificationCenter;
class QLineEdit;
class QListWidget;
class QPushButton;
class SettingManager;

// The preferences window's "Filters" pane: the muted authors, servers and words, each list with a
// field to add an entry and a button to remove the selected ones. Every change is written to the
// settings store at once; a mute added elsewhere (a drop's details) shows here at once. Owned by
// the preferences window.
class FiltersSettingView : public QWidget
{
    Q_OBJECT
public:
    FiltersSettingView(SettingManager &settings, NotificationCenter &center, QWidget *parent = nullptr);
    ~FiltersSettingView() override;

    // Shows the stored mutes.
    void loadSettings();

    // One list of mutes and its controls.
    struct MuteList
    {
        QListWidget *list = nullptr;
        QLineEdit *field = nullptr;
        QPushButton *addButton = nullptr;
        QPushButton *removeButton = nullptr;
    };
    const MuteList &authors() const { return m_authors; }
    const MuteList &servers() const { return m_servers; }
    const MuteList &words() const { return m_words; }

private:
    QWidget *buildList(MuteList &mutes, const QString &name, const QString &title, const QString &placeholder,
                       std::function<bool(const QString &)> add, std::function<QStringList()> stored,
                       std::function<void(const QStringList &)> store, std::function<QString(const QString &)> shown);

    SettingManager &m_settings;
    NotificationCenter &m_center;
    MuteList m_authors;
    MuteList m_servers;
    MuteList m_words;
    QList<std::function<void()>> m_reloads;
};
