/*
 * Switches start-at-log-in on and off by writing or removing one desktop entry file, and reads the
 * state back from that same file. filePath() locates it for both isEnabled() and setEnabled(), so
 * the two cannot look in different places under one configuration. When enabling, contents()
 * builds the whole text, passing each inserted value through escapeString(); the Exec line goes
 * through execArgument() first, which adds quoting.
 */
#include "AutostartEntry.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

AutostartEntry::AutostartEntry(QString applicationId, QString displayName, QString program, QString folder)
    : m_applicationId(std::move(applicationId))
    , m_displayName(std::move(displayName))
    , m_program(std::move(program))
    , m_folder(std::move(folder))
{}

AutostartEntry AutostartEntry::forThisProgram(const QString &applicationId, const QString &displayName)
{
    // The folder is left out and so empty, which makes filePath() pick the user's autostart
    // folder. The application object must exist by now, since applicationFilePath() depends on it.
    return {applicationId, displayName, QCoreApplication::applicationFilePath()};
}

QString AutostartEntry::filePath() const
{
    // Asked each time: the folder follows $XDG_CONFIG_HOME as it is now.
    const QString folder =
        m_folder.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart")
            : m_folder;
    return folder + QLatin1Char('/') + m_applicationId + QStringLiteral(".desktop");
}

bool AutostartEntry::isEnabled() const
{
    QFile file(filePath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Keys count only under [Desktop Entry]: a Hidden=true in another group says nothing about
        // the entry itself.
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    return true;
}

bool AutostartEntry::setEnabled(bool enabled)
{
    const QString path = filePath();
    if (!enabled) {
        // An entry that is already missing counts as switched off, so disabling twice succeeds.
        if (!QFileInfo::exists(path) || QFile::remove(path)) {
            return true;
        }
        qCWarning(lcPlatform) << "Cannot remove the autostart entry" << path;
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).path())) {
        qCWarning(lcPlatform) << "Cannot create the autostart folder" << QFileInfo(path).path();
        return false;
    }
    // QSaveFile replaces the target only at commit(), so a failed write leaves the previous entry
    // standing. Writing the text anew also drops a Hidden=true from the old file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents().toUtf8()) < 0 || !file.commit()) {
        qCWarning(lcPlatform) << "Cannot write the autostart entry" << path << file.errorString();
        return false;
    }
    return true;
}

QString AutostartEntry::contents() const
{
    // All values go in through one arg() call: with separate calls, a %2 inside an inserted name
    // would be taken for a placeholder.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "TryExec=%3\n"
                          "Icon=%4\n"
                          "Terminal=false\n"
                          "StartupNotify=false\n")
        .arg(escapeString(m_displayName), execArgument(m_program), escapeString(m_program),
             escapeString(m_applicationId));
}

QString AutostartEntry::execArgument(const QString &program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString argument = program;
    if (std::any_of(program.cbegin(), program.cend(), [](QChar c) { return reserved.contains(c); })) {
        argument.clear();
        for (const QChar c : program) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
                argument += QLatin1Char('\\');
            }
            argument += c;
        }
        argument = QLatin1Char('"') + argument + QLatin1Char('"');
    }
    // A literal percent sign would otherwise start a field code.
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // String escaping comes last because a reader undoes it first, before the quoting. For example
    // /opt/a$b is quoted as "/opt/a\$b" and then becomes "/opt/a\\$b", the added backslash being
    // doubled in turn.
    return escapeString(argument);
}

QString AutostartEntry::escapeString(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
            break;
        }
    }
    // Leading spaces would be taken for the space after the equals sign.
    if (escaped.startsWith(QLatin1Char(' '))) {
        // Replacing the first space is enough: two spaces before x become \s, a plain space and x.
        escaped.replace(0, 1, QStringLiteral("\\s"));
    }
    return escaped;
}
