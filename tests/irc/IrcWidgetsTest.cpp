#include "Keychain.h"
#include "LXIrcAccount.h"
#include "LXIrcLoginWindowController.h"
#include "OnlyPortValueFormatter.h"
#include "SettingAccountDetailIrcView.h"
#include "UserDefaults.h"
#include "WindowActivation.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

class IrcLoginSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_sheet));
        // The editors are found by the keyboard focus, which only an active window has; a busy
        // desktop may give it late.
        ASSERT_TRUE(activateAndWait(m_sheet));
    }
    void TearDown() override { m_keychain.remove({.server = m_host + QStringLiteral(":6697")}); }

    // Adds a row with the + button and types `text` into its editor.
    void addChannel(const QString &text)
    {
        QTest::mouseClick(m_sheet.addChannelButton(), Qt::LeftButton);
        QWidget *editor = QApplication::focusWidget();
        ASSERT_NE(editor, nullptr);
        if (!text.isEmpty()) {
            QTest::keyClicks(editor, text);
        }
        QTest::keyClick(editor, Qt::Key_Return);
    }

    QTemporaryDir m_dir;
    UserDefaults m_defaults{m_dir.filePath(QStringLiteral("defaults.json"))};
    Keychain &m_keychain = Keychain::system();
    QString m_host = QStringLiteral("sheet-%1.example").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    LXIrcLoginWindowController m_sheet{m_keychain, m_defaults};
};

TEST_F(IrcLoginSheetTest, FilledSheetMakesAnAccountThatRoundTrips)
{
    // A new account is offered TLS on its usual port.
    EXPECT_EQ(m_sheet.portTextField()->text(), QStringLiteral("6697"));
    EXPECT_TRUE(m_sheet.tlsCheckBox()->isChecked());
    EXPECT_EQ(m_sheet.passTextField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(m_sheet.windowModality(), Qt::WindowModal);

    // The usual port follows the box; a port of the user's own stays.
    // On the box itself: the widget is wider than its box and label.
    const auto clickTls = [&] {
        QTest::mouseClick(m_sheet.tlsCheckBox(), Qt::LeftButton, {}, QPoint(8, m_sheet.tlsCheckBox()->height() / 2));
    };
    clickTls();
    EXPECT_FALSE(m_sheet.tlsCheckBox()->isChecked());
    EXPECT_EQ(m_sheet.portTextField()->text(), QStringLiteral("6667"));
    clickTls();
    EXPECT_EQ(m_sheet.portTextField()->text(), QStringLiteral("6697"));
    m_sheet.portTextField()->clear();
    QTest::keyClicks(m_sheet.portTextField(), QStringLiteral("7000"));
    clickTls();
    EXPECT_EQ(m_sheet.portTextField()->text(), QStringLiteral("7000"));
    clickTls();

    QTest::keyClicks(m_sheet.hostTextField(), m_host);
    m_sheet.portTextField()->clear();
    QTest::keyClicks(m_sheet.portTextField(), QStringLiteral("6697"));
    EXPECT_TRUE(m_sheet.tlsCheckBox()->isChecked());
    QTest::keyClicks(m_sheet.nickTextField(), QStringLiteral("rainy"));
    QTest::keyClicks(m_sheet.passTextField(), QStringLiteral("sheet-pw"));
    addChannel(QStringLiteral("#one"));
    addChannel(QString());
    addChannel(QStringLiteral("#two"));
    EXPECT_EQ(m_sheet.channelsTableView()->rowCount(), 3);

    QTest::mouseClick(m_sheet.okButton(), Qt::LeftButton);
    EXPECT_EQ(m_sheet.result(), 1);
    ASSERT_NE(m_sheet.account(), nullptr);
    m_sheet.account()->save();

    const QList<std::shared_ptr<LXIrcAccount>> accounts = LXIrcAccount::allAccounts(m_defaults, m_keychain);
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts[0]->host(), m_host);
    EXPECT_EQ(accounts[0]->port(), 6697);
    EXPECT_TRUE(accounts[0]->tls());
    EXPECT_EQ(accounts[0]->nick(), QStringLiteral("rainy"));
    EXPECT_EQ(accounts[0]->pass(), QStringLiteral("sheet-pw"));
    EXPECT_EQ(accounts[0]->channels(), (QStringList{"#one", "#two"}));

    // Editing the reloaded account shows its values and removes the selected channel.
    accounts[0]->setPort(6667);
    accounts[0]->setTls(false);
    m_sheet.setAccount(accounts[0]);
    EXPECT_EQ(m_sheet.portTextField()->text(), QStringLiteral("6667"));
    EXPECT_FALSE(m_sheet.tlsCheckBox()->isChecked());
    EXPECT_EQ(m_sheet.passTextField()->text(), QStringLiteral("sheet-pw"));
    m_sheet.channelsTableView()->selectRow(0);
    QTest::mouseClick(m_sheet.removeChannelButton(), Qt::LeftButton);
    EXPECT_EQ(m_sheet.channels(), QStringList{"#two"});
    EXPECT_EQ(m_sheet.channelsTableView()->rowCount(), 1);
    QTest::mouseClick(m_sheet.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(m_sheet.result(), 0);
    EXPECT_EQ(accounts[0]->channels(), (QStringList{"#one", "#two"})) << "Cancel changed the account";
}

TEST_F(IrcLoginSheetTest, PortFieldRefusesWhatIsNotAPort)
{
    auto *formatter = qobject_cast<const OnlyPortValueFormatter *>(m_sheet.portTextField()->validator());
    ASSERT_NE(formatter, nullptr);
    int beeps = 0;
    const_cast<OnlyPortValueFormatter *>(formatter)->setBeep([&beeps] { ++beeps; });

    struct Case
    {
        const char *typed;
        const char *shown;
        int beeps;
    };
    const Case cases[] = {{"a", "", 1},  {"0", "", 1},          {"65536", "6553", 1},
                          {"1", "1", 0}, {"65535", "65535", 0}, {"80x", "80", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        m_sheet.portTextField()->clear();
        beeps = 0;
        QTest::keyClicks(m_sheet.portTextField(), QString::fromLatin1(c.typed));
        EXPECT_EQ(m_sheet.portTextField()->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(beeps, c.beeps);
    }
    // Clearing the field is allowed.
    beeps = 0;
    QTest::keyClick(m_sheet.portTextField(), Qt::Key_End);
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(m_sheet.portTextField(), Qt::Key_Backspace);
    }
    EXPECT_TRUE(m_sheet.portTextField()->text().isEmpty());
    EXPECT_EQ(beeps, 0);
}

TEST(SettingAccountDetailIrcViewTest, ShowsTheAccount)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    LXIrcAccount account(Keychain::system(), defaults);
    account.setHost(QStringLiteral("irc.example"));
    account.setPort(6697);
    account.setTls(true);
    account.setNick(QStringLiteral("rainy"));
    account.setChannels({QStringLiteral("#a"), QStringLiteral("#b")});
    SettingAccountDetailIrcView view;
    view.setAccount(account);
    EXPECT_EQ(view.hostTextField()->text(), QStringLiteral("irc.example"));
    EXPECT_EQ(view.portTextField()->text(), QStringLiteral("6697"));
    EXPECT_EQ(view.tlsTextField()->text(), QStringLiteral("Yes"));
    EXPECT_EQ(view.nickTextField()->text(), QStringLiteral("rainy"));
    EXPECT_EQ(view.channelTextField()->text(), QStringLiteral("#a, #b"));
    account.setTls(false);
    view.setAccount(account);
    EXPECT_EQ(view.tlsTextField()->text(), QStringLiteral("No"));
}

} // namespace
