#include "LXMastodonSourceSelectionWindowController.h"

#include "Dispatch.h"
#include "LXMastodonAccount.h"
#include "LXMastodonClient.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
constexpr unsigned kHashtag = 3;
constexpr unsigned kHashtagLocal = 4;
constexpr unsigned kUser = 5;
constexpr unsigned kList = 7;
} // namespace

LXMastodonSourceSelectionWindowController::LXMastodonSourceSelectionWindowController(
    std::shared_ptr<LXMastodonAccount> account, LXMastodonClient &client, QWidget *parent)
    : QDialog(parent), m_account(std::move(account))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Stream Source"));
    if (m_account) {
        m_selectedSource = m_account->source();
    }

    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    layout->addLayout(grid);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    const QStringList titles{tr("Public"),        tr("Public Local"), tr("Public Remote"),     tr("Hashtag"),
                             tr("Hashtag Local"), tr("User"),         tr("User Notification"), tr("List"),
                             tr("Direct")};
    m_hashtagTextField = new QLineEdit(this);
    m_hashtagLocalTextField = new QLineEdit(this);
    m_listDropdownButton = new QComboBox(this);
    for (int source = 0; source < titles.size(); ++source) {
        auto *button = new QRadioButton(titles[source], this);
        m_group->addButton(button, source);
        m_radioButtons.append(button);
        grid->addWidget(button, source, 0);
        connect(button, &QRadioButton::clicked, this, [this, button] { radioButtonSelected(button); });
    }
    grid->addWidget(m_hashtagTextField, kHashtag, 1);
    grid->addWidget(m_hashtagLocalTextField, kHashtagLocal, 1);
    grid->addWidget(m_listDropdownButton, kList, 1);
    connect(m_hashtagTextField, &QLineEdit::textChanged, this,
            &LXMastodonSourceSelectionWindowController::controlTextDidChange);
    connect(m_hashtagLocalTextField, &QLineEdit::textChanged, this,
            &LXMastodonSourceSelectionWindowController::controlTextDidChange);
    connect(m_listDropdownButton, &QComboBox::currentIndexChanged, this,
            &LXMastodonSourceSelectionWindowController::reloadButtons);

    auto *buttons = new QDialogButtonBox(this);
    m_okButton = buttons->addButton(QDialogButtonBox::Ok);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(m_okButton, &QPushButton::clicked, this, &LXMastodonSourceSelectionWindowController::okButtonClicked);
    connect(cancel, &QPushButton::clicked, this, &LXMastodonSourceSelectionWindowController::cancelButtonClicked);

    reloadUI();
    if (!m_account) {
        return;
    }
    QLineEdit *hashtagField = m_selectedSource == kHashtagLocal ? m_hashtagLocalTextField : m_hashtagTextField;
    hashtagField->setText(m_account->sourceHashtag());
    // The answer comes on the client's queue; the sheet is touched only on the main thread, and
    // not at all once it is gone.
    QPointer<LXMastodonSourceSelectionWindowController> self(this);
    client.getListsWithAccount(m_account,
                               [self](const std::optional<QList<LXMastodonList>> &lists, const std::optional<Error> &) {
                                   MainThread::post([self, lists] {
                                       if (self) {
                                           self->applyLists(lists);
                                       }
                                   });
                               });
}

QRadioButton *LXMastodonSourceSelectionWindowController::radioButtonForSource(unsigned source) const
{
    return source < static_cast<unsigned>(m_radioButtons.size()) ? m_radioButtons[static_cast<int>(source)] : nullptr;
}

QString LXMastodonSourceSelectionWindowController::hashtag() const
{
    return m_selectedSource == kHashtagLocal ? m_hashtagLocalTextField->text() : m_hashtagTextField->text();
}

std::optional<QString> LXMastodonSourceSelectionWindowController::listId() const
{
    const int index = m_listDropdownButton->currentIndex();
    if (!m_lists || index < 0 || index >= m_lists->size()) {
        return std::nullopt;
    }
    return m_lists->at(index).listId();
}

std::optional<QString> LXMastodonSourceSelectionWindowController::listName() const
{
    const int index = m_listDropdownButton->currentIndex();
    if (!m_lists || index < 0 || index >= m_lists->size()) {
        return std::nullopt;
    }
    return m_lists->at(index).title();
}

void LXMastodonSourceSelectionWindowController::applyLists(const std::optional<QList<LXMastodonList>> &lists)
{
    m_lists = lists;
    m_listDropdownButton->clear();
    if (m_lists && !m_lists->isEmpty()) {
        int selected = -1;
        for (int i = 0; i < m_lists->size(); ++i) {
            m_listDropdownButton->addItem(m_lists->at(i).title());
            if (selected < 0 && m_account && m_lists->at(i).listId() == m_account->sourceListId()) {
                selected = i;
            }
        }
        m_listDropdownButton->setCurrentIndex(qMax(selected, 0));
    }
    reloadButtons();
    Q_EMIT listsLoaded();
}

void LXMastodonSourceSelectionWindowController::radioButtonSelected(QRadioButton *sender)
{
    const qsizetype index = m_radioButtons.indexOf(sender);
    m_selectedSource = index < 0 ? kUser : static_cast<unsigned>(index);
    reloadUI();
}

void LXMastodonSourceSelectionWindowController::controlTextDidChange()
{
    reloadButtons();
}

void LXMastodonSourceSelectionWindowController::okButtonClicked()
{
    done(1);
}

void LXMastodonSourceSelectionWindowController::cancelButtonClicked()
{
    done(0);
}

void LXMastodonSourceSelectionWindowController::reloadUI()
{
    if (QRadioButton *button = radioButtonForSource(m_selectedSource)) {
        button->setChecked(true);
    }
    m_hashtagTextField->setEnabled(m_selectedSource == kHashtag);
    m_hashtagLocalTextField->setEnabled(m_selectedSource == kHashtagLocal);
    m_listDropdownButton->setEnabled(m_selectedSource == kList);
    reloadButtons();
}

void LXMastodonSourceSelectionWindowController::reloadButtons()
{
    const bool missingHashtag = m_selectedSource == kHashtag && m_hashtagTextField->text().isEmpty();
    const bool missingLocalHashtag = m_selectedSource == kHashtagLocal && m_hashtagLocalTextField->text().isEmpty();
    const bool missingList = m_selectedSource == kList && (m_listDropdownButton->currentIndex() < 0 || !m_lists);
    const bool enabled = !missingHashtag && !missingLocalHashtag && !missingList;
    m_okButton->setEnabled(enabled);
}
