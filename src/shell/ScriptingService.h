#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QDBusArgument;
class Status;
class StreamController;

// One drop on the overlay as scripts see it: D-Bus structure (sssss).
struct ScriptedStatus
{
    QString uniqueID;
    QString text;
    QString rawText;
    QString username;
    QString screenName;

    bool operator==(const ScriptedStatus &other) const = default;
};
Q_DECLARE_METATYPE(ScriptedStatus)

QDBusArgument &operator<<(QDBusArgument &argument, const ScriptedStatus &status);
const QDBusArgument &operator>>(const QDBusArgument &argument, ScriptedStatus &status);

// What other programs and scripts reach on the session bus: texts to rain over the screen and the
// drops on it (interface org.quillfen.Quillfen), and the desktop's "bring the application up"
// request (org.freedesktop.Application), which also comes from a second start of Quillfen.
// Owned by main(); main thread.
class ScriptingService : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    static inline const QString ServiceName = QStringLiteral("org.quillfen.Quillfen");
    static inline const QString ObjectPath = QStringLiteral("/org/quillfen/Quillfen");

    // Answers of ShowStatusIntent.
    static constexpr qint64 IntentShownOnOverlay = 4;
    static constexpr qint64 IntentOverlayHidden = 2;
    // Longest text and avatar URL a script may send, in UTF-16 units: the text is parsed as HTML on
    // the main thread, and a drop shows one line anyway. A data URL avatar fits in the URL's share.
    static constexpr qsizetype MaximumTextLength = qsizetype{64} * 1024;
    static constexpr qsizetype MaximumUrlLength = qsizetype{1024} * 1024;

    using StatusesProvider = std::function<QList<std::shared_ptr<Status>>()>;
    using VisibilityProvider = std::function<bool()>;

    // `statuses` gives the drops on screen, oldest first; `overlayVisible` whether the overlay
    // window is on screen.
    ScriptingService(StreamController &streams, StatusesProvider statuses, VisibilityProvider overlayVisible,
                     QObject *parent = nullptr);
    ~ScriptingService() override;

    enum class Registration
    {
        Registered, // the objects are on the bus and the name is ours
        NameTaken,  // another process owns the name; nothing stays registered
        Failed,     // no bus, or the bus refused
    };
    // Exports the object, then claims `serviceName` (without queueing for it).
    Registration registerOn(QDBusConnection connection, const QString &serviceName = ServiceName);
    // Asks the process that owns `serviceName` to come forward. False when it could not be reached.
    static bool activateRunningInstance(QDBusConnection connection, const QString &serviceName = ServiceName);

    // The scripting methods. A text or URL over its maximum length is refused: nothing is shown,
    // showStatus answers false, showStatusIntent nothing, and a D-Bus caller gets an error reply.
    bool showStatus(const QString &html, const QString &profileImageURL);
    std::optional<qint64> showStatusIntent(const QString &text, const QString &avatarURL);
    QList<ScriptedStatus> statuses() const;
    // org.freedesktop.Application.Activate
    void activate(const QVariantMap &platformData);

    // A rain drop from HTML with a plain author whose avatar is at `profileImageURL`.
    static std::shared_ptr<Status> makeStatus(const QString &html, const QString &profileImageURL);
    // The URL in `text` when it is a valid http, https or data URL, else an empty one: a script
    // cannot make Quillfen read a local file.
    static QUrl urlFromScript(const QString &text);
    static bool isWithinLimits(const QString &text, const QString &url);

Q_SIGNALS:
    void activated();

private:
    // Logs and answers a D-Bus caller when the sizes are over the limits.
    bool acceptsSizes(const QString &text, const QString &url);

    StreamController &m_streams;
    StatusesProvider m_statuses;
    VisibilityProvider m_overlayVisible;
    std::optional<QDBusConnection> m_connection; // set once registered
    QString m_serviceName;
};
