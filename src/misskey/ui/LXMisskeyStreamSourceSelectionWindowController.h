#pragma once

#include "LXMisskeyStreamSource.h"

#include <QDialog>
#include <QList>
#include <QSet>

#include <memory>

class LXMisskeyAccount;
class LXMisskeyClient;
class QListWidget;
class QListWidgetItem;

// The sheet in which the user picks the channels a Misskey account streams, several at once: the
// five timelines first, then the account's own sources, then its antennas, user lists and followed
// channels as the server's replies arrive. Rows are only ever appended, so ticked rows stay valid
// while replies come in. Ends with 1 on OK, 0 on cancel; the caller then stores `selectedSources`
// as the account's sources, saves it and restarts its stream. Made by the preferences window as a
// window-modal child; the client outlives it.
class LXMisskeyStreamSourceSelectionWindowController : public QDialog
{
    Q_OBJECT

public:
    explicit LXMisskeyStreamSourceSelectionWindowController(LXMisskeyClient &client, QWidget *parent = nullptr);

    std::shared_ptr<LXMisskeyAccount> account() const { return m_account; }
    // Edits `account`: offers its sources (ticked) after the defaults and asks the server for the rest.
    void setAccount(std::shared_ptr<LXMisskeyAccount> account);
    // The offered sources start over with the defaults; with an account, its antennas, lists and
    // channels are requested at once, each appended (without duplicates) when it arrives.
    void reloadSourcesWithAccount();

    // Every offered source, in order, and the ticked ones, in that same order.
    QList<LXMisskeyStreamSource> sources() const { return m_sources; }
    QSet<int> selectedIndexSet() const { return m_selectedIndexSet; }
    QList<LXMisskeyStreamSource> selectedSources() const;

    // The one-column table of check boxes; a row's check state is its selection.
    QListWidget *tableView() const { return m_tableView; }

    void okClicked();
    void cancelClicked();

Q_SIGNALS:
    // A reply of the server has been handled (tests wait for it): sources may have been added.
    void sourcesReplyHandled();

private:
    // Appends the sources not offered yet; returns how many were new.
    int appendSources(const QList<LXMisskeyStreamSource> &sources);
    void reloadTable();
    void rowChanged(QListWidgetItem *item);

    LXMisskeyClient &m_client;
    std::shared_ptr<LXMisskeyAccount> m_account;
    QList<LXMisskeyStreamSource> m_sources; // an ordered set: insertion order, no two equal
    QSet<int> m_selectedIndexSet;
    QListWidget *m_tableView = nullptr;
    quint64 m_reloadGeneration = 0;
    bool m_reloading = false;
};
