#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

// Lists the channels the relay server refused, grouped by reason, with a help button for a reason
// that has a help page. Shown as a sheet on the channel picker, which keeps it until sheetEnded.
// Owns its window. Main thread.
class ChannelRejectionsWindowController : public QObject
{
    Q_OBJECT
public:
    struct Group
    {
        QString reason;
        QStringList channels; // labels as the picker shows them
        std::optional<QUrl> helpURL;
        bool operator==(const Group &) const = default;
    };

    // How help pages are opened: in the default web browser unless replaced (tests).
    static void setUrlOpener(std::function<void(const QUrl &)> opener);

    explicit ChannelRejectionsWindowController(QList<Group> groups, QObject *parent = nullptr);
    ~ChannelRejectionsWindowController() override;

    QDialog *window() const;
    // Shows the window modal to `parent`'s window, or as a window of its own without a parent.
    void beginSheet(QWidget *parent);

    const QList<Group> &groups() const { return m_groups; }
    QLabel *headlineLabel() const { return m_headline; }
    // Per group, in order: its reason label, its channel label and its "Open Help" button (null
    // when the group has no help address).
    const QList<QLabel *> &reasonLabels() const { return m_reasonLabels; }
    const QList<QLabel *> &channelLabels() const { return m_channelLabels; }
    const QList<QPushButton *> &helpButtons() const { return m_helpButtons; }
    QPushButton *okButton() const { return m_okButton; }

    void helpPressed(int index);
    void okPressed();

Q_SIGNALS:
    // The window closed, whichever way; emitted once.
    void sheetEnded();

private:
    void endSheet();

    QList<Group> m_groups;
    QPointer<QDialog> m_window;
    QLabel *m_headline = nullptr;
    QList<QLabel *> m_reasonLabels;
    QList<QLabel *> m_channelLabels;
    QList<QPushButton *> m_helpButtons;
    QPushButton *m_okButton = nullptr;
    bool m_sheetEnded = false;
};
