#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// Asks for, or forces, an update when the product server's system constants say the installed build
// is too old ("recommended-lowest-build", "enforced-lowest-build"). Evaluated on the main thread
// after every attempt to fetch the constants. The alert is modal; an enforced update opens the
// download page and quits whatever the user pressed.
class QuillfenUpdatePrompt : public QObject
{
    Q_OBJECT
public:
    enum class Requirement
    {
        none,
        recommended,
        enforced,
    };

    struct Actions
    {
        std::function<void()> openDownloadPage;
        std::function<void()> checkForUpdates;
        std::function<void()> quit;
    };

    // The build number as a decimal integer ("+"/"-" allowed); nothing when it is not one.
    static std::optional<qint64> parseBuild(const QString &buildNumber);
    static Requirement requirementFor(const QVariantMap &constants, const QString &buildNumber);
    static void evaluate(const QVariantMap &constants, const QString &buildNumber, const Actions &actions);
};
