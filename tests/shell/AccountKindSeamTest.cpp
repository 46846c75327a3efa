/*
 * Runs the Accounts pane against three made-up account kinds, so whatever it shows can be traced
 * to what was registered. The fixture registers a data side that lists accounts and opens counted,
 * do-nothing streams, and for Rain and Mist also a UI side with menu item, detail view and
 * options. The callbacks of both sides read and write the fixture's own fields. A test therefore
 * changes a field, tells the pane through a host call or a click, and checks the widgets. The
 * constructor's order matters: kinds and stored identifiers first, then the reload, then the pane.
 */
#include "AccountKindUi.h"
#include "AccountsSettingView.h"
#include "SettingsEnvironment.h"

#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

// The Accounts pane knows no service: kinds that exist only in this test get exactly what they
// register (menu items in their order, detail pages, options) and the host calls do what they say.
namespace {

// The identifier doubles as display name, which is what lets rowOf() find a row by its shown text.
// Listings create new objects, so tests compare identifiers, not pointers.
class SeamAccount : public Account
{
public:
    SeamAccount(QString kind, QString identifier) : m_kind(std::move(kind)), m_identifier(std::move(identifier)) {}
    QString identifier() const override { return m_identifier; }
    QString shortDisplayName() const override { return m_identifier; }
    QString kind() const override { return m_kind; }

private:
    QString m_kind;
    QString m_identifier;
};

// GoogleTest builds a new fixture for each test, so the counters and lists below start empty. The
// settings, streams and registry come from the SettingsEnvironment base, which is constructed
// before these members and destroyed after them.
class AccountKindSeamTest : public ::testing::Test, protected SettingsEnvironment
{
protected:
    AccountKindSeamTest()
    {
        // Rain: every piece. Mist: only a way to add accounts. Fog: no pieces at all.
        addKind(rain, 5);
        // The order numbers 5, 1 and 9 disagree with the order of registration, so a menu that
        // kept the registration order would fail the first test.
        addKind(mist, 1);
        addKind(fog, 9);
        // The callbacks capture the fixture's pointer and read its fields when called. A test can
        // flip rainOffered or rainUpdating after registration and the next question gets the new
        // answer.
        AccountKindUi rainUi{
            .kindName = rain,
            .order = 5,
            .addMenuTitle = QStringLiteral("Rain…"),
            .addMenuObjectName = QStringLiteral("addRain"),
            .addAccount =
                [this](AccountKindUiHost &host) {
                    hosts << &host;
                    // The size is read before the append, so an empty list yields "rain-1" and the
                    // next call "rain-2".
                    stored[rain] << QStringLiteral("rain-%1").arg(stored[rain].size() + 1);
                    // The identifier was added behind the pane's back; this call is what makes it
                    // list the kind's accounts again.
                    host.accountsDidChange();
                },
            .createDetailView =
                [] {
                    // showAccount below keeps this raw pointer, so it may be called only while the
                    // label exists.
                    auto *label = new QLabel;
                    return AccountDetailView{
                        .widget = label,
                        .showAccount = [label](const std::shared_ptr<Account> &a) { label->setText(a->identifier()); }};
                },
            .showOptions =
                [this](AccountKindUiHost &host, const std::shared_ptr<Account> &account) {
                    hosts << &host;
                    optionsShownFor << account->identifier();
                    // The same call serves a stopped and a streaming account; the second test
                    // checks that just the streaming one is opened again.
                    host.accountDidChangeRestartingStream(account);
                },
            .showsAddMenuItem = [this] { return rainOffered; },
            .needsAuthentication = [this](const Account &account) { return mustSignIn.contains(account.identifier()); },
            .isUpdating = [this](const Account &) { return rainUpdating; },
            .watchChanges =
                [this](AccountKindUiHost &host, QObject *context) {
                    watchers << &host;
                    watchContext = context;
                }};
        uis.registerKindUi(rainUi);
        // An empty callback means the kind lacks that piece: no detail page and no option button.
        // An empty showsAddMenuItem leaves the menu item shown.
        uis.registerKindUi({.kindName = mist,
                            .order = 1,
                            .addMenuTitle = QStringLiteral("Mist…"),
                            .addMenuObjectName = QStringLiteral("addMist"),
                            .addAccount = [this](AccountKindUiHost &host) { hosts << &host; },
                            .createDetailView = {},
                            .showOptions = {},
                            .showsAddMenuItem = {},
                            .needsAuthentication = {},
                            .isUpdating = {},
                            .watchChanges = {}});
        // Rain starts without accounts, so a test that needs one triggers its menu item or fills
        // stored itself.
        stored[mist] << QStringLiteral("mist-1");
        stored[fog] << QStringLiteral("fog-1");
        settings.reloadAccounts();
        // The window becomes the pane's parent and deletes it.
        pane = new AccountsSettingView(settings, center, {.kindUis = &uis, .accountNeedsAuthentication = {}}, &window);
        window.resize(700, 400);
        window.show();
    }
    // Ends the streams while the fields used by the kinds' callbacks still exist; members are
    // destroyed after this body.
    ~AccountKindSeamTest() override
    {
        for (const auto &account : settings.accounts()) {
            streams.disconnectStreamWithAccount(account);
        }
    }

    // Registers the data side of a kind. Its UI side, if it has one, goes to uis under the same
    // name.
    void addKind(const QString &name, int order)
    {
        AccountKind kind;
        kind.name = name;
        kind.order = order;
        // The name is captured by value because the parameter is a reference that may end with the
        // call.
        kind.allAccounts = [this, name] {
            QList<std::shared_ptr<Account>> accounts;
            // value() returns an empty list for an unknown kind and, unlike operator[], inserts
            // nothing.
            for (const QString &identifier : stored.value(name)) {
                accounts << std::make_shared<SeamAccount>(name, identifier);
            }
            return accounts;
        };
        // The count goes up per opening, so a restart shows as 1 becoming 2. The bare handle
        // connects to nothing.
        kind.openStream = [this](const std::shared_ptr<Account> &account) {
            ++opened[account->identifier()];
            return std::make_unique<StreamHandle>();
        };
        registry.registerKind(kind);
    }
    // Returns -1 when no row shows the identifier, so callers test for at least 0.
    int rowOf(const QString &identifier) const
    {
        for (int row = 0; row < pane->accountModel()->rowCount(); ++row) {
            if (pane->accountModel()->index(row, 0).data(Qt::DisplayRole).toString() == identifier) {
                return row;
            }
        }
        return -1;
    }
    // Selects through the view, as a user's choice would, and checks that the pane followed at
    // once. ASSERT macros return from the function they stand in, which must be void.
    void select(const QString &identifier)
    {
        const int row = rowOf(identifier);
        ASSERT_GE(row, 0) << identifier.toStdString();
        pane->accountTableView()->setCurrentIndex(pane->accountModel()->index(row, 0));
        ASSERT_EQ(pane->detailSelectedAccount()->identifier(), identifier);
    }

    const QString rain = QStringLiteral("RainKind");
    const QString mist = QStringLiteral("MistKind");
    const QString fog = QStringLiteral("FogKind");
    // What allAccounts reads on each listing. A change here reaches the pane after a reload, not
    // by itself.
    QHash<QString, QStringList> stored; // identifiers by kind
    // An identifier has no entry until its first opening, so an empty map means that no stream was
    // opened.
    QMap<QString, int> opened;
    QList<AccountKindUiHost *> hosts;
    QStringList optionsShownFor;
    bool rainOffered = true;
    QStringList mustSignIn;
    bool rainUpdating = false;
    QList<AccountKindUiHost *> watchers;
    // Becomes null if the context object is destroyed, so a stale context cannot pass for the
    // pane.
    QPointer<QObject> watchContext;
    // Declared before window, so it is destroyed after the window and the pane inside it.
    AccountKindUiRegistry uis;
    QWidget window;
    AccountsSettingView *pane = nullptr;
};

// Mist (1) comes before Rain (5). Fog registered no UI side and must not appear.
TEST_F(AccountKindSeamTest, TheAddMenuHasOneItemPerKindInOrder)
{
    QStringList items;
    for (const QAction *action : pane->addAccountMenu()->actions()) {
        // Joining object name and text lets one list comparison cover both, as well as order and
        // count.
        items << action->objectName() + QLatin1Char('=') + action->text();
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("addMist=Mist…"), QStringLiteral("addRain=Rain…")}));

    // Index 1 is Rain, as the comparison above has just established.
    pane->addAccountMenu()->actions().at(1)->trigger();
    ASSERT_EQ(hosts.size(), 1);
    // The pane is compared as its host base, the type the callback was given.
    EXPECT_EQ(hosts.first(), static_cast<AccountKindUiHost *>(pane));
    EXPECT_EQ(hosts.first()->hostWidget(), pane);
    EXPECT_GE(rowOf(QStringLiteral("rain-1")), 0) << "the added account was not listed";
    EXPECT_TRUE(opened.isEmpty()) << "an added account started without the user";
}

TEST_F(AccountKindSeamTest, EachKindGetsItsDetailPageAndOptions)
{
    // Creates rain-1, since Rain has no account at the start.
    pane->addAccountMenu()->actions().at(1)->trigger();
    select(QStringLiteral("rain-1"));
    ASSERT_NE(pane->detailPage(rain), nullptr);
    EXPECT_EQ(pane->accountDetailBox()->currentWidget(), pane->detailPage(rain));
    // The text was written by the kind's own showAccount, which proves that the selected account
    // was passed to it.
    EXPECT_EQ(qobject_cast<QLabel *>(pane->detailView(rain))->text(), QStringLiteral("rain-1"));
    ASSERT_NE(pane->optionButton(rain), nullptr);
    EXPECT_TRUE(pane->optionButton(rain)->isVisibleTo(pane));

    // Kinds without pieces show the empty page and no options.
    for (const QString &identifier : {QStringLiteral("mist-1"), QStringLiteral("fog-1")}) {
        SCOPED_TRACE(identifier.toStdString());
        select(identifier);
        EXPECT_EQ(pane->accountDetailBox()->currentWidget(), pane->noAccountDetailView());
        // A kind without a detail view can still be connected.
        EXPECT_TRUE(pane->reconnectButton()->isEnabled());
    }
    EXPECT_EQ(pane->detailPage(mist), nullptr);
    EXPECT_EQ(pane->optionButton(mist), nullptr);
    EXPECT_EQ(pane->detailPage(fog), nullptr);

    // Options of a stopped account: shown for it, and it stays stopped.
    select(QStringLiteral("rain-1"));
    // The click runs showOptions, which asks the host for a restart. With the stream stopped, the
    // count must stay 0.
    QTest::mouseClick(pane->optionButton(rain), Qt::LeftButton);
    EXPECT_EQ(optionsShownFor, QStringList{QStringLiteral("rain-1")});
    EXPECT_EQ(opened.value(QStringLiteral("rain-1")), 0);
    // Of a streaming one: its stream restarts.
    QTest::mouseClick(pane->reconnectButton(), Qt::LeftButton);
    // Fixes the count at 1, so that the 2 below can come only from the options click.
    ASSERT_EQ(opened.value(QStringLiteral("rain-1")), 1);
    QTest::mouseClick(pane->optionButton(rain), Qt::LeftButton);
    EXPECT_EQ(opened.value(QStringLiteral("rain-1")), 2);
    EXPECT_TRUE(settings.isAccountStreaming(*pane->detailSelectedAccount()));
}

TEST_F(AccountKindSeamTest, OneSignInWindowAtATimeClosedWhenTheSignInEnds)
{
    // Qt::Window makes it a window of its own although the pane is its parent. The QPointer turns
    // null on deletion, which is how the test sees the window go.
    const QPointer<QWidget> first = new QWidget(pane, Qt::Window);
    pane->showSignInWindow(first);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.data()));
    EXPECT_EQ(pane->signInWindow(), first.data());
    const QPointer<QWidget> second = new QWidget(pane, Qt::Window);
    pane->showSignInWindow(second);
    EXPECT_EQ(pane->signInWindow(), second.data());
    // The deletion may be left to the event loop, hence a wait and not an immediate check.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000)) << "the replaced window stayed";

    // The row comes from the kind's list, so the identifier must be stored before the pane is told
    // of the sign-in.
    stored[rain] << QStringLiteral("rain-signed-in");
    pane->accountDidSignIn(std::make_shared<SeamAccount>(rain, QStringLiteral("rain-signed-in")));
    EXPECT_EQ(pane->signInWindow(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 5000)) << "the sign-in window stayed";
    EXPECT_GE(rowOf(QStringLiteral("rain-signed-in")), 0);
    // Unlike an account added from the menu in the first test, one that has just signed in starts
    // by itself.
    EXPECT_EQ(opened.value(QStringLiteral("rain-signed-in")), 1) << "a signed-in account did not start";
}

// What a kind tells the pane about its accounts and its menu item as things change.
TEST_F(AccountKindSeamTest, AKindsStateReachesTheMenuTheListAndTheDetails)
{
    // Mist has an empty watchChanges, so Rain's single entry is expected. Later steps use this
    // recorded host to report changes, as a real kind would.
    ASSERT_EQ(watchers, QList<AccountKindUiHost *>{pane}) << "the kind was not asked to watch exactly once";
    EXPECT_EQ(watchContext.data(), pane);

    // The menu asks each time it opens.
    QAction *rainItem = pane->addAccountMenu()->findChild<QAction *>(QStringLiteral("addRain"));
    ASSERT_NE(rainItem, nullptr);
    // Hiding is tested through a direct update. Showing is tested by opening the menu with no
    // update call in between, so the opening itself must ask the kind again.
    rainOffered = false;
    pane->updateAddAccountMenu();
    EXPECT_FALSE(rainItem->isVisible());
    rainOffered = true;
    pane->addAccountMenu()->popup(pane->mapToGlobal(QPoint(0, 0)));
    EXPECT_TRUE(rainItem->isVisible());
    pane->addAccountMenu()->close();

    // An account that must sign in again says so in its row and cannot be connected.
    stored[rain] << QStringLiteral("rain-1");
    mustSignIn << QStringLiteral("rain-1");
    // Both fields changed without the pane knowing; this one call brings in the new row and its
    // sign-in state.
    watchers.first()->accountsDidChange();
    const int row = rowOf(QStringLiteral("rain-1"));
    ASSERT_GE(row, 0);
    EXPECT_TRUE(pane->accountModel()
                    ->index(row, 0)
                    .data(Qt::AccessibleDescriptionRole)
                    .toString()
                    .contains(QStringLiteral("authentication")));
    // Asked for by the kind, the account is selected and its detail view handed back.
    EXPECT_EQ(pane->showAccountDetails(std::make_shared<SeamAccount>(rain, QStringLiteral("rain-1"))),
              pane->detailView(rain));
    EXPECT_EQ(pane->detailSelectedAccount()->identifier(), QStringLiteral("rain-1"));
    EXPECT_FALSE(pane->reconnectButton()->isEnabled());
    // "rain-gone" is not in the kind's list, so there is no row to select and no view to return.
    EXPECT_EQ(pane->showAccountDetails(std::make_shared<SeamAccount>(rain, QStringLiteral("rain-gone"))), nullptr);

    // An update under way shows the spinner and holds the reconnect button; its end releases both.
    mustSignIn.clear();
    EXPECT_EQ(pane->channelUpdateIndicator(), nullptr) << "the spinner is made only when first needed";
    rainUpdating = true;
    // The list is unchanged, so just the state is reported. With mustSignIn cleared, rainUpdating
    // is the one reason left for the button to be disabled.
    watchers.first()->accountStateDidChange();
    ASSERT_NE(pane->channelUpdateIndicator(), nullptr);
    EXPECT_TRUE(pane->channelUpdateIndicator()->isVisibleTo(pane));
    EXPECT_FALSE(pane->reconnectButton()->isEnabled());
    rainUpdating = false;
    watchers.first()->accountStateDidChange();
    // The indicator is hidden, not deleted: the pointer is still used here.
    EXPECT_FALSE(pane->channelUpdateIndicator()->isVisibleTo(pane));
    EXPECT_TRUE(pane->reconnectButton()->isEnabled());
}

} // namespace
