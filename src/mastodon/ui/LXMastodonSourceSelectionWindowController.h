#pragma once

#include "LXMastodonList.h"

#include <QDialog>
#include <QList>

#include <memory>
#include <optional>

class LXMastodonAccount;
class LXMastodonClient;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The sheet that picks the timeline a Mastodon-family account streams: nine sources, a hashtag
// for the two hashtag sources and one of the user's lists (loaded from the server) for the list
// source. Ends with 1 on OK, 0 on cancel; the caller then reads `selectedSource`, `hashtag`,
// `listId` and `listName`. The preferences window creates it as a window-modal child and owns it.
class LXMastodonSourceSelectionWindowController : public QDialog
{
    Q_OBJECT

public:
    LXMastodonSourceSelectionWindowController(std::shared_ptr<LXMastodonAccount> account, LXMastodonClient &client,
                                              QWidget *parent = nullptr);

    std::shared_ptr<LXMastodonAccount> account() const { return m_account; }
    unsigned selectedSource() const { return m_selectedSource; }
    // The text of the field that belongs to the selected source.
    QString hashtag() const;
    std::optional<QString> listId() const;
    std::optional<QString> listName() const;
    std::optional<QList<LXMastodonList>> lists() const { return m_lists; }

    // The nine radio buttons, indexed by source value.
    QRadioButton *radioButtonForSource(unsigned source) const;
    QLineEdit *hashtagTextField() const { return m_hashtagTextField; }
    QLineEdit *hashtagLocalTextField() const { return m_hashtagLocalTextField; }
    QComboBox *listDropdownButton() const { return m_listDropdownButton; }
    QPushButton *okButton() const { return m_okButton; }

    void radioButtonSelected(QRadioButton *sender);
    void controlTextDidChange();
    void okButtonClicked();
    void cancelButtonClicked();
    void reloadUI();
    void reloadButtons();

Q_SIGNALS:
    // The lists request has been answered and applied (tests and the window wait for it).
    void listsLoaded();

private:
    void applyLists(const std::optional<QList<LXMastodonList>> &lists);

    std::shared_ptr<LXMastodonAccount> m_account;
    unsigned m_selectedSource = 5;
    std::optional<QList<LXMastodonList>> m_lists;
    QList<QRadioButton *> m_radioButtons; // by source value
    QButtonGroup *m_group = nullptr;
    QLineEdit *m_hashtagTextField = nullptr;
    QLineEdit *m_hashtagLocalTextField = nullptr;
    QComboBox *m_listDropdownButton = nullptr;
    QPushButton *m_okButton = nullptr;
};
