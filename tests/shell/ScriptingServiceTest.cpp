/*
 * Drives a ScriptingService over the session bus from two connections held by one process, so a
 * call leaves through one connection and is answered on the other by the same event loop. Texts
 * that scripts send pass from the service through a StreamController to a collecting delegate, and
 * that same collection is what the service lists back, which lets a test check both ends of a
 * call. The service has to be registered on the server connection before the client connection
 * calls it. Waiting must keep the event loop running, because the waiting thread is also the one
 * that answers. The last tests cover two services competing for one name, and a connection that
 * never reached a bus.
 */
#include "ScriptingService.h"

#include "AccountKindRegistry.h"
#include "DummyStatus.h"
#include "ManualClock.h"
#include "StreamController.h"
#include "StreamControllerDelegate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <future>

// Readable failures.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
// gtest finds PrintTo by argument-dependent lookup, which is why the overload sits outside the
// unnamed namespace below. Both texts are quoted so that an empty one, or one with a space at its
// edge, still shows in a failure.
void PrintTo(const ScriptedStatus &status, std::ostream *os)
{
    *os << "(" << status.uniqueID.toStdString() << ", \"" << status.text.toStdString() << "\", \""
        << status.rawText.toStdString() << "\", " << status.username.toStdString() << ", "
        << status.screenName.toStdString() << ")";
}

namespace {

// Stands in for the overlay: keeps what the stream controller hands it, oldest first.
class CollectingOverlay : public QObject, public StreamControllerDelegate
{
public:
    void streamControllerDidReceivedStatus(StreamController &, const std::shared_ptr<Status> &status) override
    {
        shown << status;
    }
    // The fixture's service reads this list through a callback. Tests also assign to it directly
    // to set up what Statuses has to return, without going through the stream controller.
    QList<std::shared_ptr<Status>> shown;
};

// Every test process claims a name of its own, so tests running side by side never meet.
QString privateServiceName()
{
    // The "p" is needed because an element of a D-Bus name must not begin with a digit: process
    // 4242 gets org.quillfen.Quillfen.Test.p4242.
    return QStringLiteral("org.quillfen.Quillfen.Test.p%1").arg(QCoreApplication::applicationPid());
}

// Registering is left to each test, so that a test can also try a second service or a dead
// connection. Members are built in the order they are declared, and that order matters for the
// controller and the service.
class ScriptingServiceTest : public ::testing::Test
{
protected:
    // The delegate can be set here because a constructor's body runs after its members are built,
    // although overlay is declared after streams.
    ScriptingServiceTest() { streams.setDelegate(&overlay); }
    ~ScriptingServiceTest() override
    {
        // The service goes while the connection it registered on is still open. Qt keeps
        // connections in a process-wide table by name, so without the two disconnects the next
        // test would get these same connections back instead of new ones.
        service.reset();
        QDBusConnection::disconnectFromBus(server.name());
        QDBusConnection::disconnectFromBus(client.name());
    }

    // Calls `method` of the scripting interface from another connection, as a script would.
    QDBusMessage call(const QString &method, const QVariantList &arguments = {},
                      const QString &interface = QStringLiteral("org.quillfen.Quillfen"))
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(privateServiceName(), ScriptingService::ObjectPath, interface, method);
        message.setArguments(arguments);
        // The call must not block: the service lives on this thread, so a blocking wait would hold
        // up the very answer it waits for. qWaitFor runs the event loop in the meantime. After 10
        // seconds it records a failure and carries on, and the unfinished call then yields a
        // message that is not a ReplyMessage, so the caller's own type check fails as well.
        QDBusPendingCall pending = client.asyncCall(message);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 10000)) << method.toStdString();
        return pending.reply();
    }

    ManualClock clock;
    AccountKindRegistry registry;
    // Has to stay below the registry and clock it is built from, and above the service that is
    // built from it.
    StreamController streams{registry, clock};
    CollectingOverlay overlay;
    bool overlayVisible = true;
    // Both callbacks capture the fixture and read its members when they are called, so a test can
    // change overlay.shown or overlayVisible after the service exists and the next call sees it.
    std::unique_ptr<ScriptingService> service = std::make_unique<ScriptingService>(
        streams, [this] { return overlay.shown; }, [this] { return overlayVisible; });
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
};

struct ScriptCase
{
    // Ends up as the suffix of the test's name, as in RainsAsAPlainNoticeAndIsListed/html, so it
    // must be unique within the suite and hold just letters, digits and underscores.
    const char *name;
    QString method;
    QString text;
    QString url;
    QString expectedText; // what scripts read back
    // Empty where the address given is not taken over: the relative, malformed and file: ones. The
    // http, https and data: addresses are expected back unchanged.
    QUrl expectedAvatar;
};

void PrintTo(const ScriptCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScriptedTextTest : public ScriptingServiceTest, public ::testing::WithParamInterface<ScriptCase>
{};

// Follows one text both ways: from the script into the overlay, then back out through Statuses.
TEST_P(ScriptedTextTest, RainsAsAPlainNoticeAndIsListed)
{
    const ScriptCase &c = GetParam();
    ASSERT_EQ(service->registerOn(server, privateServiceName()), ScriptingService::Registration::Registered);
    const QDBusMessage reply = call(c.method, {c.text, c.url});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    ASSERT_EQ(overlay.shown.size(), 1);
    const std::shared_ptr<Status> status = overlay.shown.first();
    // The parsed text belongs in the attributed text while text() stays empty, so markup that was
    // sent is not kept as raw text.
    EXPECT_EQ(status->attributedText().string(), c.expectedText);
    EXPECT_TRUE(status->text().isEmpty());
    ASSERT_NE(status->user(), nullptr);
    EXPECT_EQ(status->user()->profileImageURL(), c.expectedAvatar);
    EXPECT_TRUE(status->statusID().startsWith(QStringLiteral("Dummy-")));

    const QDBusMessage listed = call(QStringLiteral("Statuses"));
    ASSERT_EQ(listed.type(), QDBusMessage::ReplyMessage) << listed.errorMessage().toStdString();
    // The type is checked before the cast, since a failed qdbus_cast quietly gives an empty list
    // and would hide the reason. The signature means an array of structs of five strings.
    EXPECT_EQ(listed.signature(), QStringLiteral("a(sssss)"));
    const auto statuses = qdbus_cast<QList<ScriptedStatus>>(listed.arguments().value(0));
    // The plain text is expected twice: text() was empty above, so the raw field has to be filled
    // from the attributed text. The last two strings are empty because the notice's user carries
    // an avatar but no names.
    const QList<ScriptedStatus> expected{{status->statusID(), c.expectedText, c.expectedText, QString(), QString()}};
    EXPECT_EQ(statuses, expected);
}

// The paragraphs row shows that two paragraphs are joined by a newline and that &amp; is decoded.
// The notHtml row shows that a lone & survives, a stray closing tag vanishes and an unclosed one
// does no harm. Empty input differs by method: ShowStatus makes a notice with empty text,
// ShowStatusIntent one that reads "null".
INSTANTIATE_TEST_SUITE_P(
    Inputs, ScriptedTextTest,
    ::testing::Values(ScriptCase{"html", QStringLiteral("ShowStatus"), QStringLiteral("<b>hello</b> world"),
                                 QStringLiteral("https://img.example/a.png"), QStringLiteral("hello world"),
                                 QUrl(QStringLiteral("https://img.example/a.png"))},
                      ScriptCase{"paragraphs", QStringLiteral("ShowStatus"),
                                 QStringLiteral("<p>one</p><p>two &amp; three</p>"), QString(),
                                 QStringLiteral("one\ntwo & three"), QUrl()},
                      ScriptCase{"notHtml", QStringLiteral("ShowStatus"),
                                 QStringLiteral("a &lt; b & c </i>stray <b>unclosed"), QStringLiteral("not a url"),
                                 QStringLiteral("a < b & c stray unclosed"), QUrl()},
                      ScriptCase{"emptyHtml", QStringLiteral("ShowStatus"), QString(), QString(), QString(), QUrl()},
                      ScriptCase{"relativeAvatar", QStringLiteral("ShowStatus"), QStringLiteral("x"),
                                 QStringLiteral("images/a.png"), QStringLiteral("x"), QUrl()},
                      ScriptCase{"intent", QStringLiteral("ShowStatusIntent"), QStringLiteral("hi <i>there</i>"),
                                 QStringLiteral("http://img.example/a.png"), QStringLiteral("hi there"),
                                 QUrl(QStringLiteral("http://img.example/a.png"))},
                      // A script cannot have a local file read for it.
                      ScriptCase{"fileAvatar", QStringLiteral("ShowStatus"), QStringLiteral("x"),
                                 QStringLiteral("file:///tmp/avatar.png"), QStringLiteral("x"), QUrl()},
                      ScriptCase{"intentFileAvatar", QStringLiteral("ShowStatusIntent"), QStringLiteral("x"),
                                 QStringLiteral("file:///etc/passwd"), QStringLiteral("x"), QUrl()},
                      ScriptCase{"dataAvatar", QStringLiteral("ShowStatus"), QStringLiteral("x"),
                                 QStringLiteral("data:image/png;base64,iVBORw0KGgo="), QStringLiteral("x"),
                                 QUrl(QStringLiteral("data:image/png;base64,iVBORw0KGgo="))},
                      ScriptCase{"emptyIntent", QStringLiteral("ShowStatusIntent"), QString(), QString(),
                                 QStringLiteral("null"), QUrl()},
                      ScriptCase{"intentBadAvatar", QStringLiteral("ShowStatusIntent"), QStringLiteral("a"),
                                 QStringLiteral("http://exa mple.org/a b.png"), QStringLiteral("a"), QUrl()}),
    [](const ::testing::TestParamInfo<ScriptCase> &info) { return info.param.name; });

TEST_F(ScriptingServiceTest, IntentAnswersWhetherTheOverlayShowsIt)
{
    ASSERT_EQ(service->registerOn(server, privateServiceName()), ScriptingService::Registration::Registered);
    for (const bool visible : {true, false}) {
        // The service asks for this during the call, so flipping it between two calls is enough to
        // change the answer.
        overlayVisible = visible;
        const QDBusMessage reply = call(QStringLiteral("ShowStatusIntent"), {QStringLiteral("x"), QString()});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        // Signature x is a signed 64-bit integer. toLongLong would accept a narrower number just
        // as well, so the type on the wire is checked separately.
        EXPECT_EQ(reply.signature(), QStringLiteral("x"));
        EXPECT_EQ(reply.arguments().value(0).toLongLong(), visible ? 4 : 2);
    }
}

TEST_F(ScriptingServiceTest, StatusesListsEveryDropOldestFirstWithItsAuthor)
{
    ASSERT_EQ(service->registerOn(server, privateServiceName()), ScriptingService::Registration::Registered);
    auto withAuthor = std::make_shared<DummyStatus>(QStringLiteral("raw <b>text</b>"));
    // Differs from the raw text on purpose, so the listing shows which is which: the attributed
    // text comes back as text, the original with its markup as rawText.
    withAuthor->setAttributedText(RichText(QStringLiteral("raw text")));
    auto user = std::make_shared<User>();
    user->setUsername(QStringLiteral("alice"));
    user->setScreenName(QStringLiteral("Alice A."));
    withAuthor->setUser(user);
    // The second status is given neither an attributed text nor a user here, so "second" is
    // expected in both text fields and the two names are expected empty.
    overlay.shown = {withAuthor, std::make_shared<DummyStatus>(QStringLiteral("second"))};

    const QDBusMessage reply = call(QStringLiteral("Statuses"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(
        qdbus_cast<QList<ScriptedStatus>>(reply.arguments().value(0)),
        QList<ScriptedStatus>({{withAuthor->statusID(), QStringLiteral("raw text"), QStringLiteral("raw <b>text</b>"),
                                QStringLiteral("alice"), QStringLiteral("Alice A.")},
                               {overlay.shown[1]->statusID(), QStringLiteral("second"), QStringLiteral("second"),
                                QString(), QString()}}));

    // An empty list has no element to take a type from, yet the reply must still declare the full
    // struct type so that scripts can decode it the same way.
    overlay.shown.clear();
    const QDBusMessage empty = call(QStringLiteral("Statuses"));
    EXPECT_EQ(empty.signature(), QStringLiteral("a(sssss)"));
    EXPECT_TRUE(qdbus_cast<QList<ScriptedStatus>>(empty.arguments().value(0)).isEmpty());
}

TEST_F(ScriptingServiceTest, WrongArgumentsAreRefusedByTheBus)
{
    ASSERT_EQ(service->registerOn(server, privateServiceName()), ScriptingService::Registration::Registered);
    // ShowStatus takes a text and a URL. With one argument no method matches, so the caller gets
    // an error and nothing reaches the overlay.
    const QDBusMessage reply = call(QStringLiteral("ShowStatus"), {QStringLiteral("only one")});
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_TRUE(overlay.shown.isEmpty());
}

// Texts are parsed on the main thread: one too long is refused with an error instead of parsed.
TEST_F(ScriptingServiceTest, OverlongTextsAndUrlsAreRefused)
{
    ASSERT_EQ(service->registerOn(server, privateServiceName()), ScriptingService::Registration::Registered);
    const QString longest(ScriptingService::MaximumTextLength, QLatin1Char('a'));
    const QString longestUrl =
        QStringLiteral("https://img.example/") + QString(ScriptingService::MaximumUrlLength - 20, QLatin1Char('b'));
    ASSERT_EQ(longestUrl.size(), ScriptingService::MaximumUrlLength);
    // Each limit is tried at its last accepted length and one character beyond. The rows with an
    // overlong URL use the text "x", so the URL alone can be the reason for the refusal.
    const struct
    {
        QString method;
        QString text;
        QString url;
        bool accepted;
    } cases[] = {
        {QStringLiteral("ShowStatus"), longest, longestUrl, true},
        {QStringLiteral("ShowStatus"), longest + QLatin1Char('a'), QString(), false},
        {QStringLiteral("ShowStatus"), QStringLiteral("x"), longestUrl + QLatin1Char('b'), false},
        {QStringLiteral("ShowStatusIntent"), longest, QString(), true},
        {QStringLiteral("ShowStatusIntent"), longest + QLatin1Char('a'), QString(), false},
        {QStringLiteral("ShowStatusIntent"), QStringLiteral("x"), longestUrl + QLatin1Char('b'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " " + std::to_string(c.text.size()) + " " + std::to_string(c.url.size()));
        overlay.shown.clear();
        const QDBusMessage reply = call(c.method, {c.text, c.url});
        if (c.accepted) {
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
            EXPECT_EQ(overlay.shown.size(), 1);
        } else {
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
            // The error name is checked because a call with the wrong arguments also gives an
            // ErrorMessage; this one tells a script that the size was the reason.
            EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
            EXPECT_TRUE(overlay.shown.isEmpty());
        }
    }
}

// The introspection the bus gives out is the published interface file.
TEST_F(ScriptingServiceTest, IntrospectionIsThePublishedInterface)
{
    ASSERT_EQ(service->registerOn(server, privateServiceName()), ScriptingService::Registration::Registered);
    const QDBusMessage reply =
        call(QStringLiteral("Introspect"), {}, QStringLiteral("org.freedesktop.DBus.Introspectable"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);

    // Interface, method, argument and annotation elements with their attributes, in order.
    const auto describe = [](const QString &xml, const QString &interfaceName) {
        // One line is made per element, so whitespace and XML comments do not count while the
        // order of elements does. For example, <arg type="s" name="t"/> becomes "arg name=t
        // type=s".
        QStringList lines;
        QXmlStreamReader reader(xml);
        bool inside = false;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == u"interface") {
                // Qt adds standard interfaces of its own to the introspection data. This skips
                // them and leaves the elements of the one interface asked for.
                inside = reader.attributes().value(QStringLiteral("name")) == interfaceName;
            }
            // Comes after the flag is set, so the interface element itself is listed too.
            if (inside && reader.isStartElement()) {
                QStringList attributes;
                for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                    attributes << attribute.name().toString() + QLatin1Char('=') + attribute.value().toString();
                }
                // The order of attributes means nothing in XML and may differ between the file and
                // Qt's output, so it is evened out before comparing.
                attributes.sort();
                lines << reader.name().toString() + QLatin1Char(' ') + attributes.join(QLatin1Char(' '));
            }
            if (reader.isEndElement() && reader.name() == u"interface") {
                inside = false;
            }
        }
        // Malformed XML also ends the loop, because atEnd() turns true on an error. Without this
        // check a list cut short could pass for a full one.
        EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
        return lines;
    };
    QFile published(QStringLiteral(QUILLFEN_DBUS_INTERFACE_XML));
    ASSERT_TRUE(published.open(QIODevice::ReadOnly));
    const QStringList expected = describe(QString::fromUtf8(published.readAll()), ScriptingService::ServiceName);
    // Two empty lists would compare equal, for instance if the interface name matched in neither
    // document. The fixed count rules that out, and has to be raised when the interface file gains
    // an element.
    EXPECT_EQ(expected.size(), 11) << expected.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(describe(reply.arguments().value(0).toString(), ScriptingService::ServiceName), expected);
}

TEST_F(ScriptingServiceTest, ASecondInstanceFindsTheNameTakenAndActivatesTheFirst)
{
    ASSERT_EQ(service->registerOn(server, privateServiceName()), ScriptingService::Registration::Registered);
    QSignalSpy activated(service.get(), &ScriptingService::activated);

    ScriptingService second(streams, {}, {});
    // The client connection plays the second process here. The refusal has to be NameTaken rather
    // than Failed, since that is what tells a second start that there is a first one to activate.
    EXPECT_EQ(second.registerOn(client, privateServiceName()), ScriptingService::Registration::NameTaken);
    // The second process blocks on its call while this one answers it.
    auto answered = std::async(
        std::launch::async, [this] { return ScriptingService::activateRunningInstance(client, privateServiceName()); });
    // The event loop has to run here, as the first service answers from this thread. wait_for with
    // zero seconds just asks whether the other thread is done, so polling does not block.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                10000));
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(activated.count(), 1);

    // Once the first is gone the name is free at once for the next start.
    service.reset();
    // The same object that was refused before can register now, so a NameTaken result leaves it
    // usable.
    EXPECT_EQ(second.registerOn(client, privateServiceName()), ScriptingService::Registration::Registered);
}

TEST_F(ScriptingServiceTest, WithoutABusNothingIsRegistered)
{
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/quillfen-bus"), QStringLiteral("nowhere"));
    // Having no bus is told apart from a name that is taken, and activating reports false rather
    // than waiting for an answer that cannot come.
    EXPECT_EQ(service->registerOn(nowhere, privateServiceName()), ScriptingService::Registration::Failed);
    EXPECT_FALSE(ScriptingService::activateRunningInstance(nowhere, privateServiceName()));
    QDBusConnection::disconnectFromBus(nowhere.name());
}

} // namespace
