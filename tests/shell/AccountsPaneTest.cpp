#include "AccountKindUi.h"
#include "AccountsSettingView.h"
#include "Dispatch.h"
#include "FakeMastodonServer.h"
#include "FakeMisskeyServer.h"
#include "HistoryTableModel.h"
#include "ImageStore.h"
#include "InstanceInputWindowController.h"
#include "IrcAccountKind.h"
#include "IrcAccountKindUi.h"
#include "IrcPeer.h"
#include "IrcStreamHandle.h"
#include "Keychain.h"
#include "LXIrcAccount.h"
#include "LXIrcClient.h"
#include "LXIrcLoginWindowController.h"
#include "LXIrcStreamHandle.h"
#include "LXMastodonApp.h"
#include "LXMastodonClient.h"
#include "LXMastodonSourceSelectionWindowController.h"
#include "LXMisskeyAccount.h"
#include "LXMisskeyClient.h"
#include "LXMisskeyStreamSourceSelectionWindowController.h"
#include "MastodonAccountKind.h"
#include "MastodonAccountKindUi.h"
#include "MisskeyAccountKind.h"
#include "MisskeyAccountKindUi.h"
#include "NgircdServer.h"
#include "OverlayWindowController.h"
#include "SelfContainedTextDocument.h"
#include "SettingAccountCellView.h"
#include "SettingAccountDetailMisskeyView.h"
#include "SettingOAuthWindowController.h"
#include "SettingsEnvironment.h"
#include "SignInWebWindow.h"
#include "Status.h"
#include "WindowActivation.h"

#include "../mastodon/MastodonTestSupport.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

// The preferences window's Accounts pane on the test display, driven with real mouse and keyboard
// events, over the session's real keyring, a real IRC server, the fake Mastodon-family and Misskey
// servers and Qt WebEngine.
namespace {

constexpr int kTimeout = 20000;

class AccountsPaneTest : public ::testing::Test, protected SettingsEnvironment
{
protected:
    AccountsPaneTest()
    {
        // Registered as the program does, out of order on purpose. Both kinds count the streams
        // they open, so a test can tell a restart from nothing.
        IrcAccountKind::registerKind(registry, LXIrcClient::shared(), defaults, Keychain::system(), 2);
        IrcAccountKindUi::registerKindUi(uis, Keychain::system(), defaults, 2);
        MastodonAccountKind::registerKind(registry, client, 0);
        MastodonAccountKindUi::registerKindUi(uis, client, 0);
        MisskeyAccountKind::registerKind(registry, misskeyClient, 1);
        MisskeyAccountKindUi::registerKindUi(uis, misskeyClient, 1);
        for (const QString &name : {mastodonKind, misskeyKind, ircKind}) {
            AccountKind kind = *registry.kind(name);
            kind.openStream = [this, open = kind.openStream](const std::shared_ptr<Account> &account) {
                ++opened[account->identifier()];
                return open(account);
            };
            registry.registerKind(kind);
        }
    }

    ~AccountsPaneTest() override
    {
        // Streams use the client, which goes before the stream controller does.
        for (const auto &account : settings.accounts()) {
            streams.disconnectStreamWithAccount(account);
        }
        delete pane;
        Keychain::system().remove({.server = server.baseUrl(), .account = {}, .type = {}});
        Keychain::system().remove({.server = misskey.hostName(), .account = {}, .type = {}});
        for (const QString &server : ircServers) {
            Keychain::system().remove({.server = server, .account = {}, .type = {}});
        }
    }

    void SetUp() override { ASSERT_TRUE(server.start()); }

    // The pane in a window of its own, as the preferences window holds it.
    void showPane()
    {
        AccountsSettingView::Services services{.kindUis = &uis, .accountNeedsAuthentication = {}};
        pane = new AccountsSettingView(settings, center, services, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(pane);
        window.resize(760, 420);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QStringList rowNames() const
    {
        QStringList names;
        for (int row = 0; row < pane->accountModel()->rowCount(); ++row) {
            names << cell(row).accountName;
        }
        return names;
    }
    SettingAccountCellObject cell(int row) const
    {
        return pane->accountModel()
            ->index(row, 0)
            .data(SettingAccountCellView::CellObjectRole)
            .value<SettingAccountCellObject>();
    }
    QString rowStatus(int row) const { return SettingAccountCellView::statusText(cell(row)); }

    void clickRow(int row)
    {
        QListView *list = pane->accountTableView();
        const QRect rect = list->visualRect(pane->accountModel()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    static void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    // "+" and then the add menu's item.
    void chooseAddMenuItem(const char *name)
    {
        click(pane->addAccountButton());
        QMenu *menu = pane->addAccountMenu();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QAction *action = menu->findChild<QAction *>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }

    // The open window of that class among the pane's children, once it is on screen.
    template<typename T>
    T *waitForWindow()
    {
        T *found = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                for (T *candidate : pane->findChildren<T *>()) {
                    if (candidate->isVisible()) {
                        found = candidate;
                        return true;
                    }
                }
                return false;
            },
            kTimeout);
        return shown && QTest::qWaitForWindowExposed(found) ? found : nullptr;
    }

    // A registration, token and saved account on the fake, as a finished sign-in leaves them.
    std::shared_ptr<LXMastodonAccount> signIn()
    {
        const auto app = std::get<0>(awaitCompletion<std::shared_ptr<LXMastodonApp>, std::optional<Error>>(
            [&](auto done) { client.registerAppFor(server.baseUrl(), done); }));
        if (!app) {
            return nullptr;
        }
        const QString code = server.issueCode(app->clientId());
        const auto tokens = std::get<0>(awaitCompletion<std::optional<LXMastodonOAuthResult>, std::optional<Error>>(
            [&](auto done) { client.getAccessTokenWithApp(app, code, done); }));
        if (!tokens) {
            return nullptr;
        }
        return std::get<0>(awaitCompletion<std::shared_ptr<LXMastodonAccount>, std::optional<Error>>(
            [&](auto done) { client.verifyAccountWithApp(app, *tokens, done); }));
    }

    // "+" → "Misskey…", the server's address in the sheet, and the MiAuth page it opens in the
    // sign-in window, once the page's "Allow" button is there.
    SignInWebWindow *openMiAuthPage()
    {
        SignInWebWindow *window = nullptr;
        [&] {
            ASSERT_NO_FATAL_FAILURE(chooseAddMenuItem("addMisskeyAccount"));
            auto *sheet = waitForWindow<InstanceInputWindowController>();
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(sheet->descriptionTextField()->text(),
                      QStringLiteral("Please enter your Misskey instance host name."));
            QTest::keyClicks(sheet->hostNameTextField(), misskey.hostName() + QStringLiteral("/"));
            QTest::keyClick(sheet->hostNameTextField(), Qt::Key_Return);
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return pane->signInWindow() && pane->signInWindow()->isVisible(); }, kTimeout));
            window = qobject_cast<SignInWebWindow *>(pane->signInWindow());
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(pageAnswers(window, QStringLiteral("document.querySelector('#approve button') !== null")))
                << "the MiAuth page never loaded";
        }();
        return window;
    }
    // Waits until `script` is true in the window's page. One question at a time: a flood of them
    // would hold up the page's own loading.
    static bool pageAnswers(SignInWebWindow *window, const QString &script)
    {
        struct State
        {
            bool answered = false;
            QElapsedTimer asked;
        };
        // Answers may come after the wait; they write to what outlives it.
        auto state = std::make_shared<State>();
        return QTest::qWaitFor(
            [&] {
                // An answer lost to a navigation is asked for again.
                if (!state->asked.isValid() || state->asked.hasExpired(500)) {
                    state->asked.start();
                    window->webView()->page()->runJavaScript(script, [state](const QVariant &value) {
                        state->answered = value.toBool();
                        state->asked.invalidate();
                    });
                }
                return state->answered;
            },
            60000);
    }
    // The page's "Allow" button, clicked in the page.
    static void clickAllow(SignInWebWindow *window)
    {
        window->webView()->page()->runJavaScript(QStringLiteral("document.querySelector('#approve button').click();"));
    }
    // The MiAuth session of the window's page: "/miauth/<session>".
    static QString miAuthSession(const SignInWebWindow *window)
    {
        return window->startUrl().path().section(QLatin1Char('/'), 2);
    }

    std::shared_ptr<LXIrcAccount> saveIrcAccount(const QString &nick, quint16 port, const QString &pass)
    {
        auto account = std::make_shared<LXIrcAccount>(Keychain::system(), defaults);
        account->setHost(NgircdServer::host());
        account->setPort(port);
        account->setNick(nick);
        account->setPass(pass);
        account->setChannels({QStringLiteral("#rain")});
        account->save();
        ircServers << account->keychainServer();
        return account;
    }
    static bool hasSecret(const KeychainAttributes &query)
    {
        return Keychain::system().findOne(query).status == KeychainStatus::Success;
    }

    const QString mastodonKind = QString::fromLatin1(LXMastodonAccount::kindName);
    const QString ircKind = LXIrcAccount::DefaultsKey;
    const QString misskeyKind = QString::fromLatin1(LXMisskeyAccount::kindName);
    FakeMastodonServer server;
    FakeMisskeyServer misskey;
    LXMisskeyClient misskeyClient{Keychain::system(), defaults};
    AccountKindUiRegistry uis;
    LXMastodonClient client{Keychain::system(), defaults, clock, QStringLiteral("https://quillfen.test/")};
    QMap<QString, int> opened; // streams opened, by account identifier
    QStringList ircServers;
    QWidget window;
    AccountsSettingView *pane = nullptr;
};

TEST(AccountsPaneHostNameTest, HostNamesAreNormalised)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("example.social"), QStringLiteral("https://example.social")},
        {QStringLiteral("http://x/"), QStringLiteral("http://x")},
        {QStringLiteral("https://example.social/"), QStringLiteral("https://example.social")},
        {QStringLiteral("example.social//"), QStringLiteral("https://example.social/")}, // one "/" only
        {QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("http://127.0.0.1:8080")},
    };
    for (const auto &[typed, expected] : cases) {
        EXPECT_EQ(InstanceInputWindowController::normalizedHostName(typed), expected) << typed.toStdString();
    }
}

// The whole road: an IRC account added through the pane's sheet is listed but silent until the user
// connects it; then a line said in its channel rains on the real overlay.
TEST_F(AccountsPaneTest, AnIrcAccountAddedInThePaneRainsOnceConnected)
{
    NgircdServer ircServer({});
    QString error;
    ASSERT_TRUE(ircServer.start(&error)) << error.toStdString();
    IrcPeer peer;
    ASSERT_TRUE(peer.connectAndJoin(ircServer.port(), "#rain"));
    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("cache"))};
    OverlayWindowController overlay(settings, streams, center, clock);
    overlay.setImageStore(images);
    overlay.showWindow();

    showPane();
    EXPECT_EQ(pane->accountDetailBox()->currentWidget(), pane->noAccountDetailView());
    EXPECT_FALSE(pane->reconnectButton()->isEnabled());
    ASSERT_NO_FATAL_FAILURE(chooseAddMenuItem("addIrcAccount"));
    auto *sheet = waitForWindow<LXIrcLoginWindowController>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(activateAndWait(*sheet));
    QTest::keyClicks(sheet->hostTextField(), NgircdServer::host());
    // This server speaks plain text; a new account starts with TLS.
    ASSERT_TRUE(sheet->tlsCheckBox()->isChecked());
    QTest::mouseClick(sheet->tlsCheckBox(), Qt::LeftButton, {}, QPoint(8, sheet->tlsCheckBox()->height() / 2));
    ASSERT_FALSE(sheet->tlsCheckBox()->isChecked());
    QTest::keyClick(sheet->portTextField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(sheet->portTextField(), QString::number(ircServer.port()));
    QTest::keyClicks(sheet->nickTextField(), QStringLiteral("rainy"));
    click(sheet->addChannelButton());
    QLineEdit *channelEditor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (channelEditor = sheet->channelsTableView()->viewport()->findChild<QLineEdit *>()) != nullptr; },
        kTimeout));
    QTest::keyClicks(channelEditor, QStringLiteral("#rain"));
    QTest::keyClick(channelEditor, Qt::Key_Return);
    // The table takes the edited text from its event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->channels() == QStringList{QStringLiteral("#rain")}; }, kTimeout));
    click(sheet->okButton());

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rowNames() == QStringList{QStringLiteral("rainy@127.0.0.1")}; }, kTimeout));
    ircServers << QStringLiteral("127.0.0.1:%1").arg(ircServer.port());
    ASSERT_EQ(settings.accounts().size(), 1);
    const std::shared_ptr<Account> account = settings.accounts().first();
    EXPECT_EQ(rowStatus(0), QStringLiteral("Disconnected"));
    EXPECT_FALSE(settings.isAccountStreaming(*account));
    EXPECT_TRUE(streams.streams().empty());

    clickRow(0);
    EXPECT_EQ(pane->accountDetailBox()->currentWidget(), pane->detailPage(ircKind));
    EXPECT_EQ(pane->reconnectButton()->text(), QStringLiteral("Connect"));
    ASSERT_TRUE(pane->reconnectButton()->isEnabled());
    click(pane->reconnectButton());
    EXPECT_TRUE(settings.isAccountStreaming(*account));
    EXPECT_EQ(opened.value(account->identifier()), 1);
    EXPECT_EQ(pane->reconnectButton()->text(), QStringLiteral("Disconnect"));
    EXPECT_EQ(rowStatus(0), QStringLiteral("Connected"));
    EXPECT_EQ(pane->detailSelectedAccount()->identifier(), account->identifier()) << "the selection was lost";

    ASSERT_TRUE(peer.waitFor(":rainy!"));
    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    peer.send("PRIVMSG #rain :drizzle over the pane");
    const auto rained = [&] {
        const auto statuses = overlay.statuses();
        return std::any_of(statuses.begin(), statuses.end(), [](const std::shared_ptr<Status> &status) {
            return status->text() == QLatin1String("drizzle over the pane");
        });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handled.isEmpty() && rained(); }, kTimeout));

    click(pane->reconnectButton());
    EXPECT_FALSE(settings.isAccountStreaming(*account));
    EXPECT_EQ(rowStatus(0), QStringLiteral("Disconnected"));
    EXPECT_TRUE(peer.waitFor(":rainy!~rainy@127.0.0.1 QUIT"));
}

TEST_F(AccountsPaneTest, RemovingAnAccountAsksStopsItAndDeletesItsSecrets)
{
    const std::shared_ptr<LXMastodonAccount> mastodon = signIn();
    ASSERT_TRUE(mastodon);
    const KeychainAttributes mastodonToken{
        .server = server.baseUrl(), .account = mastodon->accountId(), .type = KeychainItemType::Token};
    ASSERT_TRUE(hasSecret(mastodonToken));
    // Port 1 refuses connections: the stream exists but never connects.
    const std::shared_ptr<LXIrcAccount> irc = saveIrcAccount(QStringLiteral("drizzle"), 1, QStringLiteral("irc-pw-7"));
    const KeychainAttributes ircPassword{
        .server = irc->keychainServer(), .account = irc->nick(), .type = KeychainItemType::Password};
    ASSERT_TRUE(hasSecret(ircPassword));
    settings.reloadAccounts();
    ASSERT_EQ(settings.accounts().size(), 2);
    settings.setStreamingStateForAccount(true, settings.accounts().at(1));
    const QString ircId = settings.accounts().at(1)->identifier();
    ASSERT_EQ(streams.streams().count(ircId), 1u);

    showPane();
    ASSERT_EQ(rowNames(), (QStringList{mastodon->shortDisplayName(), QStringLiteral("drizzle@127.0.0.1")}));
    clickRow(0);
    EXPECT_EQ(pane->accountDetailBox()->currentWidget(), pane->detailPage(mastodonKind));

    // "No" (Escape) keeps the account.
    click(pane->removeAccountButton());
    auto *alert = waitForWindow<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), QStringLiteral("Remove %1?").arg(mastodon->shortDisplayName()));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Quillfen will stop showing comments from this account."));
    QStringList buttons;
    for (QAbstractButton *button : alert->buttons()) {
        buttons << button->text();
    }
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("No"), QStringLiteral("Yes")}));
    QTest::keyClick(alert, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alert->isVisible(); }, kTimeout));
    QCoreApplication::processEvents();
    EXPECT_EQ(rowNames().size(), 2);
    EXPECT_EQ(settings.accounts().size(), 2);
    EXPECT_TRUE(hasSecret(mastodonToken));

    // "Yes" removes it: list, store and keyring.
    const auto answerYes = [&] {
        click(pane->removeAccountButton());
        QMessageBox *box = waitForWindow<QMessageBox>();
        ASSERT_NE(box, nullptr);
        const QList<QAbstractButton *> all = box->buttons();
        const auto yes = std::find_if(all.begin(), all.end(), [](QAbstractButton *b) { return b->text() == "Yes"; });
        ASSERT_NE(yes, all.end());
        click(*yes);
    };
    ASSERT_NO_FATAL_FAILURE(answerYes());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rowNames() == QStringList{QStringLiteral("drizzle@127.0.0.1")}; }, kTimeout));
    EXPECT_EQ(settings.accounts().size(), 1);
    EXPECT_FALSE(hasSecret(mastodonToken));
    EXPECT_FALSE(LXMastodonAccount::accountWithApp(mastodon->app(), mastodon->accountId(), client.stores()));
    EXPECT_EQ(pane->detailSelectedAccount(), nullptr);
    EXPECT_EQ(streams.streams().count(ircId), 1u) << "another account's stream was touched";

    // The last one, while it streams.
    clickRow(0);
    EXPECT_EQ(pane->reconnectButton()->text(), QStringLiteral("Disconnect"));
    ASSERT_NO_FATAL_FAILURE(answerYes());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNames().isEmpty(); }, kTimeout));
    EXPECT_TRUE(settings.accounts().isEmpty());
    EXPECT_EQ(streams.streams().count(ircId), 0u);
    EXPECT_FALSE(hasSecret(ircPassword));
    EXPECT_TRUE(defaults.arrayForKey(LXIrcAccount::DefaultsKey).isEmpty());
    EXPECT_EQ(pane->accountDetailBox()->currentWidget(), pane->noAccountDetailView());
    EXPECT_FALSE(pane->reconnectButton()->isEnabled());
}

// What a person reads of `text` in a widget that shows it in `format`: markup reads as its document
// does (images gone, tags gone), plain text as it is.
QString readAs(const QString &text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) {
        return text;
    }
    SelfContainedTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

TEST_F(AccountsPaneTest, OutsideWordsAreShownAsTheyAre)
{
    // A nick, a workspace or a post that looks like markup is still shown letter by letter.
    const QString markup = QStringLiteral("<img src=\"/tmp/x\"><b>bold</b>");
    const std::shared_ptr<LXIrcAccount> irc = saveIrcAccount(markup, 1, QStringLiteral("irc-pw-8"));
    settings.reloadAccounts();
    showPane();
    clickRow(0);
    click(pane->removeAccountButton());
    auto *question = waitForWindow<QMessageBox>();
    ASSERT_NE(question, nullptr);

    HistoryTableModel history;
    auto status = std::make_shared<Status>();
    status->setText(markup);
    status->setAttributedText(RichText(markup));
    history.append(status);

    struct Case
    {
        const char *name;
        QString shown;
        QString expected;
    };
    const auto *questionLabel = question->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(questionLabel, nullptr);
    const QString tip = history.index(0, HistoryTableModel::ContentColumn).data(Qt::ToolTipRole).toString();
    std::vector<Case> cases{
        {"remove question", readAs(questionLabel->text(), questionLabel->textFormat()),
         QStringLiteral("Remove %1?").arg(irc->shortDisplayName())},
        {"history tool tip", readAs(tip, Qt::AutoText), markup},
    };
    // Every label of the account's detail page that shows the nick.
    for (const QLabel *label : pane->detailPage(ircKind)->findChildren<QLabel *>()) {
        if (label->text().contains(QStringLiteral("bold"))) {
            cases.push_back({"detail label", readAs(label->text(), label->textFormat()), label->text()});
        }
    }
    ASSERT_GT(cases.size(), 2u);
    for (const Case &c : cases) {
        EXPECT_EQ(c.shown.toStdString(), c.expected.toStdString()) << c.name;
    }
    QTest::keyClick(question, Qt::Key_Escape);
}

TEST_F(AccountsPaneTest, SigningInToAMastodonServerListsTheAccountAndStartsIt)
{
    showPane();
    ASSERT_NO_FATAL_FAILURE(chooseAddMenuItem("addMastodonAccount"));
    auto *sheet = waitForWindow<InstanceInputWindowController>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->descriptionTextField()->text(),
              QStringLiteral("Please enter your Mastodon / Pleroma instance host name."));
    QTest::keyClicks(sheet->hostNameTextField(), server.baseUrl() + QStringLiteral("/"));
    QTest::keyClick(sheet->hostNameTextField(), Qt::Key_Return);

    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->signInWindow() && pane->signInWindow()->isVisible(); }, kTimeout));
    auto *signInWindow = qobject_cast<SettingOAuthWindowController *>(pane->signInWindow());
    ASSERT_NE(signInWindow, nullptr);
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/v1/apps")).size(), 1);
    ASSERT_TRUE(signInWindow->app());
    EXPECT_EQ(signInWindow->app()->hostName(), server.baseUrl()) << "the trailing slash was kept";
    EXPECT_EQ(signInWindow->redirect(), QUrl(QStringLiteral("quillfen://oauth")));
    SettingOAuthWindowControllerDelegate *delegate = signInWindow->delegate();
    ASSERT_NE(delegate, nullptr);

    // The browser part is the sign-in window's own; finish as it does: tokens, then its delegate
    // call from the client's queue.
    const QString code = server.issueCode(signInWindow->app()->clientId());
    const auto tokens = std::get<0>(awaitCompletion<std::optional<LXMastodonOAuthResult>, std::optional<Error>>(
        [&](auto done) { client.getAccessTokenWithApp(signInWindow->app(), code, done); }));
    ASSERT_TRUE(tokens);
    const auto account = std::get<0>(awaitCompletion<std::shared_ptr<LXMastodonAccount>, std::optional<Error>>(
        [&](auto done) { client.verifyAccountWithApp(signInWindow->app(), *tokens, done); }));
    ASSERT_TRUE(account);
    const QPointer<QWidget> window = signInWindow;
    client.callbackQueue().post([delegate, signInWindow, account] {
        delegate->settingOAuthWindowControllerDidLoggedInAccount(signInWindow, account);
    });

    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNames() == QStringList{account->shortDisplayName()}; }, kTimeout));
    EXPECT_TRUE(settings.isAccountStreaming(*account));
    EXPECT_EQ(opened.value(account->identifier()), 1);
    EXPECT_EQ(streams.streams().count(account->identifier()), 1u);
    EXPECT_EQ(rowStatus(0), QStringLiteral("Connected"));
    EXPECT_EQ(pane->signInWindow(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, kTimeout)) << "the sign-in window stayed";
}

// The whole road: a server that no longer takes the account's token marks its row, the stream is
// not retried, and the row follows when the user stops the account.
TEST_F(AccountsPaneTest, AnAccountItsServerRefusesNeedsAuthentication)
{
    server.setTokenLifetime(60);
    server.setIssuesRefreshTokens(false);
    const auto signedIn = signIn();
    ASSERT_TRUE(signedIn);
    clock.advance(std::chrono::minutes(2)); // expired, and there is nothing to refresh it with
    showPane();
    const std::shared_ptr<Account> account = settings.accountWithIdentifier(signedIn->identifier());
    ASSERT_TRUE(account);
    settings.setStreamingStateForAccount(true, account);

    ASSERT_TRUE(QTest::qWaitFor([&] { return rowStatus(0) == QStringLiteral("Need authentication"); }, kTimeout));
    clickRow(0);
    EXPECT_FALSE(pane->reconnectButton()->isEnabled());
    const int refreshes = server.requestsTo(QStringLiteral("/oauth/token")).size();
    clock.advance(std::chrono::minutes(30));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestsTo(QStringLiteral("/oauth/token")).size(), refreshes) << "a refused account was retried";

    settings.setStreamingStateForAccount(false, account);
    EXPECT_EQ(rowStatus(0), QStringLiteral("Disconnected"));
}

TEST_F(AccountsPaneTest, AFailedRegistrationIsShownInAModalAlert)
{
    struct Case
    {
        const char *name;
        QString host;
        QString text;
        QString informativeText;
    };
    server.scriptNextReply(QStringLiteral("/api/v1/apps"),
                           {.status = 422,
                            .body = R"({"error":"Validation failed: <a href=\"file:///etc\">see</a>"})",
                            .contentType = "application/json"});
    // A headline saying what failed in words, and the server's own message or the cause below it.
    const Case cases[] = {
        {"the server refuses", server.baseUrl(), QStringLiteral("The server refused to register Quillfen."),
         QStringLiteral("Validation failed: <a href=\"file:///etc\">see</a>")},
        {"nobody answers", QStringLiteral("http://127.0.0.1:1"),
         QStringLiteral("Quillfen could not register with the server."), QStringLiteral("Connection refused")},
        // Plain http to another computer: refused before anything is sent.
        {"unencrypted", QStringLiteral("http://example.social"),
         QStringLiteral("Quillfen signs in only over an encrypted connection."),
         QStringLiteral("http://example.social is a plain http address. Use the server's https:// address.")},
    };
    showPane();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MastodonAccountKindUi::addAccountWithHostName(*pane, client, c.host);
        QMessageBox *alert = waitForWindow<QMessageBox>();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(alert->text(), c.text);
        EXPECT_EQ(alert->informativeText(), c.informativeText);
        // The server's words are text: no markup, no links to follow.
        const auto *details = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->textFormat(), Qt::PlainText);
        EXPECT_EQ(pane->signInWindow(), nullptr);
        EXPECT_TRUE(rowNames().isEmpty());
        QTest::keyClick(alert, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->findChild<QMessageBox *>() == nullptr; }, kTimeout));
    }
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/v1/apps")).size(), 1);
}

TEST_F(AccountsPaneTest, ARefusedSignInShowsTheServersReason)
{
    const auto app = std::get<0>(awaitCompletion<std::shared_ptr<LXMastodonApp>, std::optional<Error>>(
        [&](auto done) { client.registerAppFor(server.baseUrl(), done); }));
    ASSERT_TRUE(app);
    // A wrong client secret: the server answers as OAuth servers do, with "error_description".
    const auto wrongSecret = std::make_shared<LXMastodonApp>(app->hostName(), app->clientId(), QStringLiteral("x"));
    const auto error = std::get<1>(awaitCompletion<std::optional<LXMastodonOAuthResult>, std::optional<Error>>(
        [&](auto done) { client.getAccessTokenWithApp(wrongSecret, server.issueCode(app->clientId()), done); }));
    ASSERT_TRUE(error);
    const Error cancelled(QStringLiteral("QNetworkReply"), 5, {{QStringLiteral("description"), QString()}});
    const struct
    {
        Error error;
        QString text;
        QString informativeText;
    } cases[] = {
        {*error, QStringLiteral("The server refused the sign-in."), QStringLiteral("Client authentication failed")},
        {cancelled, QStringLiteral("The sign-in could not be completed."), QString()},
    };
    showPane();
    // What a sign-in window tells, from the client's queue, to the flow that carries it to the pane.
    auto *flow = new MastodonSignInFlow(*pane, pane);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const Error failure = c.error;
        client.callbackQueue().post(
            [flow, failure] { flow->settingOAuthWindowControllerReceivedError(nullptr, failure); });
        QMessageBox *alert = waitForWindow<QMessageBox>();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), c.text);
        EXPECT_EQ(alert->informativeText(), c.informativeText);
        QTest::keyClick(alert, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->findChild<QMessageBox *>() == nullptr; }, kTimeout));
    }
}

TEST_F(AccountsPaneTest, TheAddressSheetWarnsOfPlainHttpAndRefusesItBeyondThisComputer)
{
    showPane();
    ASSERT_NO_FATAL_FAILURE(chooseAddMenuItem("addMastodonAccount"));
    auto *sheet = waitForWindow<InstanceInputWindowController>();
    ASSERT_NE(sheet, nullptr);
    const struct
    {
        QString typed;
        bool warned;
        bool allowed;
    } cases[] = {
        {QStringLiteral("example.social"), false, true},
        {QStringLiteral("https://example.social"), false, true},
        {QStringLiteral("http://example.social"), true, false},
        {QStringLiteral("http://192.168.1.2:3000"), true, false},
        {QStringLiteral("http://localhost:3000"), true, true},
        {QStringLiteral("http://127.0.0.1:3000/"), true, true},
        {QStringLiteral("http://[::1]:3000"), true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        sheet->hostNameTextField()->clear();
        QTest::keyClicks(sheet->hostNameTextField(), c.typed);
        EXPECT_EQ(sheet->insecureWarningLabel()->isVisibleTo(sheet), c.warned);
        EXPECT_EQ(sheet->authorizeButton()->isEnabled(), c.allowed);
        EXPECT_EQ(
            InstanceInputWindowController::isSignInAllowed(InstanceInputWindowController::normalizedHostName(c.typed)),
            c.allowed);
    }
    // Return does not get past a refused address.
    sheet->hostNameTextField()->clear();
    QTest::keyClicks(sheet->hostNameTextField(), QStringLiteral("http://example.social"));
    QTest::keyClick(sheet->hostNameTextField(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(server.requests().isEmpty());
}

// The source sheet: OK stores the new source; a streaming account restarts on it, a stopped one stays stopped.
TEST_F(AccountsPaneTest, ChangingTheSourceRestartsOnlyAStreamingAccount)
{
    const std::shared_ptr<LXMastodonAccount> account = signIn();
    ASSERT_TRUE(account);
    ASSERT_EQ(account->source(), 5u);
    settings.reloadAccounts();
    const auto setSource = [&](unsigned source) {
        clickRow(0);
        ASSERT_EQ(pane->accountDetailBox()->currentWidget(), pane->detailPage(mastodonKind));
        click(pane->optionButton(mastodonKind));
        auto *sheet = waitForWindow<LXMastodonSourceSelectionWindowController>();
        ASSERT_NE(sheet, nullptr);
        QRadioButton *radio = sheet->radioButtonForSource(source);
        // On the indicator: a stretched button takes clicks only on its indicator and label.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
        ASSERT_EQ(sheet->selectedSource(), source);
        ASSERT_TRUE(sheet->okButton()->isEnabled());
        click(sheet->okButton());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto stored =
                    LXMastodonAccount::accountWithApp(account->app(), account->accountId(), client.stores());
                return stored && stored->source() == source;
            },
            kTimeout));
    };
    showPane();

    ASSERT_NO_FATAL_FAILURE(setSource(0));
    EXPECT_EQ(opened.value(account->identifier()), 0) << "a stopped account was started";
    EXPECT_FALSE(settings.isAccountStreaming(*account));

    click(pane->reconnectButton());
    ASSERT_EQ(opened.value(account->identifier()), 1);
    ASSERT_NO_FATAL_FAILURE(setSource(1));
    EXPECT_EQ(opened.value(account->identifier()), 2) << "the streaming account was not restarted";
    EXPECT_TRUE(settings.isAccountStreaming(*account));
    const auto &state = streams.streams().at(account->identifier());
    const auto streamed = std::dynamic_pointer_cast<LXMastodonAccount>(state->account);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->source(), 1u) << "the restarted stream kept the old source";
}

// Editing an IRC account keeps one password item: the one under its new server and nick.
TEST_F(AccountsPaneTest, EditingAnIrcAccountMovesItsPassword)
{
    const auto irc = saveIrcAccount(QStringLiteral("mist"), 6667, QStringLiteral("irc-pw-9"));
    const KeychainAttributes oldItem{
        .server = irc->keychainServer(), .account = QStringLiteral("mist"), .type = KeychainItemType::Password};
    const KeychainAttributes newItem{
        .server = irc->keychainServer(), .account = QStringLiteral("mistral"), .type = KeychainItemType::Password};
    showPane();
    clickRow(0);
    click(pane->optionButton(ircKind));
    auto *sheet = waitForWindow<LXIrcLoginWindowController>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->passTextField()->text(), QStringLiteral("irc-pw-9"));
    QTest::keyClicks(sheet->nickTextField(), QStringLiteral("ral"));
    click(sheet->okButton());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rowNames() == QStringList{QStringLiteral("mistral@127.0.0.1")}; }, kTimeout));
    EXPECT_FALSE(hasSecret(oldItem));
    ASSERT_EQ(Keychain::system().findOne(newItem).item.value_or(KeychainItem{}).secret, QStringLiteral("irc-pw-9"));
    EXPECT_EQ(settings.accounts().size(), 1);
}

// Through "+" → "Misskey…" and the address sheet to the server's MiAuth page, loaded in Qt WebEngine.
TEST_F(AccountsPaneTest, SigningInToAMisskeyServerOnItsPageSavesTheAccountAndStartsIt)
{
    showPane();
    SignInWebWindow *window = nullptr;
    ASSERT_NO_FATAL_FAILURE(window = openMiAuthPage());
    const QPointer<QWidget> windowGuard = window;
    EXPECT_EQ(window->redirect(), QUrl(QStringLiteral("quillfen://misskeyoauth")));
    const QString session = miAuthSession(window);
    EXPECT_EQ(misskey.miAuthPageQuery(session).queryItemValue(QStringLiteral("callback"), QUrl::FullyDecoded),
              QStringLiteral("quillfen://misskeyoauth"));

    ASSERT_NO_FATAL_FAILURE(clickAllow(window));
    const QString name = QStringLiteral("@rin@127.0.0.1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNames() == QStringList{name}; }, kTimeout))
        << rowNames().join(QLatin1Char(',')).toStdString();
    const QString identifier = misskey.hostName() + QStringLiteral(":9abc");
    const std::shared_ptr<Account> account = settings.accountWithIdentifier(identifier);
    ASSERT_TRUE(account);
    EXPECT_EQ(misskey.requestsTo(QStringLiteral("/api/miauth/%1/check").arg(session)).size(), 1);
    EXPECT_TRUE(settings.isAccountStreaming(*account));
    EXPECT_EQ(opened.value(identifier), 1);
    EXPECT_EQ(rowStatus(0), QStringLiteral("Connected"));
    EXPECT_EQ(pane->signInWindow(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowGuard.isNull(); }, kTimeout)) << "the sign-in window stayed";
    EXPECT_FALSE(cell(0).serviceImage.isNull());

    // The token the server issued is in the keyring, and nowhere in the defaults.
    const auto secret = Keychain::system().findOne(
        {.server = misskey.hostName(), .account = QStringLiteral("9abc"), .type = KeychainItemType::Token});
    ASSERT_EQ(secret.status, KeychainStatus::Success);
    ASSERT_TRUE(secret.item);
    EXPECT_TRUE(misskey.isValidToken(secret.item->secret));
    QFile stored(dir.filePath(QStringLiteral("defaults.json")));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray storedText = stored.readAll();
    EXPECT_TRUE(storedText.contains("LXMisskeyAccount"));
    EXPECT_FALSE(storedText.contains(secret.item->secret.toUtf8()));

    // Its details, and its one channel subscribed on the server.
    clickRow(0);
    ASSERT_EQ(pane->accountDetailBox()->currentWidget(), pane->detailPage(misskeyKind));
    auto *details = qobject_cast<SettingAccountDetailMisskeyView *>(pane->detailView(misskeyKind));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->accountIdTextField()->text(), QStringLiteral("9abc"));
    EXPECT_EQ(details->displayNameTextField()->text(), name);
    EXPECT_EQ(details->streamsTextField()->text(), QStringLiteral("Home Timeline"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return misskey.subscriptions(0).size() == 1; }, kTimeout));
    EXPECT_EQ(misskey.subscriptions(0).at(0).channel, QStringLiteral("homeTimeline"));
}

// A page that hands over another session's approval (one it got signed off elsewhere) is not
// asked about: the sign-in goes on with its own session.
TEST_F(AccountsPaneTest, AMisskeyCallbackForAnotherSessionChangesNothing)
{
    showPane();
    SignInWebWindow *window = nullptr;
    ASSERT_NO_FATAL_FAILURE(window = openMiAuthPage());
    const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces);
    misskey.approve(other);
    EXPECT_FALSE(window->decidePolicyForNavigation(QUrl(QStringLiteral("quillfen://misskeyoauth?session=") + other)));

    const QString session = miAuthSession(window);
    ASSERT_NO_FATAL_FAILURE(clickAllow(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNames().size() == 1; }, kTimeout));
    EXPECT_EQ(misskey.requestsTo(QStringLiteral("/api/miauth/%1/check").arg(session)).size(), 1);
    EXPECT_TRUE(misskey.requestsTo(QStringLiteral("/api/miauth/%1/check").arg(other)).isEmpty());
    EXPECT_EQ(settings.accounts().size(), 1);
}

TEST_F(AccountsPaneTest, AMisskeyCheckThatGrantsNothingEndsInAnAlertAndNoAccount)
{
    showPane();
    SignInWebWindow *window = nullptr;
    ASSERT_NO_FATAL_FAILURE(window = openMiAuthPage());
    const QString session = miAuthSession(window);
    misskey.scriptNextReply(QStringLiteral("/api/miauth/%1/check").arg(session),
                            {.status = 200, .body = R"({"ok":false})"});

    ASSERT_NO_FATAL_FAILURE(clickAllow(window));
    QMessageBox *alert = waitForWindow<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("The server refused the sign-in."));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("The server did not grant access."));
    EXPECT_EQ(misskey.requestsTo(QStringLiteral("/api/miauth/%1/check").arg(session)).size(), 1);
    EXPECT_TRUE(rowNames().isEmpty());
    EXPECT_TRUE(settings.accounts().isEmpty());
    EXPECT_FALSE(hasSecret({.server = misskey.hostName(), .account = {}, .type = {}}));
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("LXMisskeyAccount")).isEmpty());
    EXPECT_EQ(pane->signInWindow(), window) << "the sign-in window is left open for another try";
    QTest::keyClick(alert, Qt::Key_Return);
}

// The channel sheet: OK stores the ticked channels and (re)starts the stream on them, a stopped
// account too.
TEST_F(AccountsPaneTest, ChoosingMisskeyChannelsSavesThemAndStreamsThem)
{
    misskey.setAntennas(QJsonArray{
        QJsonObject{{QStringLiteral("id"), QStringLiteral("a1")}, {QStringLiteral("name"), QStringLiteral("Cats")}}});
    const auto account = LXMisskeyAccount::newAccount(misskey.hostName(), misskey.issueToken(), QStringLiteral("9abc"),
                                                      QStringLiteral("rin"), misskeyClient.stores());
    account->save();
    settings.reloadAccounts();
    const QString identifier = account->identifier();
    const auto choose = [&](const QStringList &toggled, const QStringList &expected) {
        clickRow(0);
        ASSERT_EQ(pane->accountDetailBox()->currentWidget(), pane->detailPage(misskeyKind));
        click(pane->optionButton(misskeyKind));
        auto *sheet = waitForWindow<LXMisskeyStreamSourceSelectionWindowController>();
        ASSERT_NE(sheet, nullptr);
        QListWidget *table = sheet->tableView();
        ASSERT_TRUE(QTest::qWaitFor([&] { return table->count() == 6; }, kTimeout)) << "the antenna never came";
        for (const QString &name : toggled) {
            const QList<QListWidgetItem *> items = table->findItems(name, Qt::MatchExactly);
            ASSERT_EQ(items.size(), 1) << name.toStdString();
            table->setCurrentItem(items.first());
            QTest::keyClick(table, Qt::Key_Space);
        }
        click(sheet->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto stored =
                    LXMisskeyAccount::accountWithHostName(account->hostName(), account->accountId(), account->stores());
                return stored && stored->displayNameForStreamSource() == expected.join(QStringLiteral(", "));
            },
            kTimeout));
    };
    const auto channels = [&](int client) {
        QStringList names;
        for (const auto &subscription : misskey.subscriptions(client)) {
            names << subscription.channel;
        }
        return names;
    };
    showPane();

    // A stopped account starts on its new channels.
    ASSERT_NO_FATAL_FAILURE(
        choose({QStringLiteral("Home Timeline"), QStringLiteral("Local Timeline"), QStringLiteral("Antenna - Cats")},
               {QStringLiteral("Local Timeline"), QStringLiteral("Antenna - Cats")}));
    EXPECT_TRUE(settings.isAccountStreaming(*settings.accountWithIdentifier(identifier)));
    EXPECT_EQ(opened.value(identifier), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return channels(0).size() == 2; }, kTimeout));
    EXPECT_EQ(channels(0), (QStringList{QStringLiteral("localTimeline"), QStringLiteral("antenna")}));
    EXPECT_EQ(misskey.subscriptions(0).at(1).params.value(QLatin1String("antennaId")).toString(), QStringLiteral("a1"));

    // A streaming one restarts on them: the old connection goes, the new one subscribes.
    ASSERT_NO_FATAL_FAILURE(choose({QStringLiteral("Main (Reply and Renote)")},
                                   {QStringLiteral("Main (Reply and Renote)"), QStringLiteral("Local Timeline"),
                                    QStringLiteral("Antenna - Cats")}));
    EXPECT_EQ(opened.value(identifier), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return channels(1).size() == 3 && misskey.openClientCount() == 1; }, kTimeout));
    EXPECT_EQ(channels(1),
              (QStringList{QStringLiteral("main"), QStringLiteral("localTimeline"), QStringLiteral("antenna")}));
    auto *details = qobject_cast<SettingAccountDetailMisskeyView *>(pane->detailView(misskeyKind));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->streamsTextField()->text(),
              QStringLiteral("Main (Reply and Renote), Local Timeline, Antenna - Cats"));
}

} // namespace
