#include "QuillfenUserAgent.h"

#include "BuildInfo.h"

#include <QRegularExpression>
#include <QSysInfo>

QString QuillfenUserAgent::appVersion()
{
    const QString version = QStringLiteral(QUILLFEN_VERSION);
    return version.isEmpty() ? QStringLiteral("0.0") : version;
}

QString QuillfenUserAgent::buildNumber()
{
    const QString build = QStringLiteral(QUILLFEN_BUILD_NUMBER);
    return build.isEmpty() ? QStringLiteral("0") : build;
}

QString QuillfenUserAgent::systemVersion(const QString &kernelVersion)
{
    static const QRegularExpression leadingNumbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = leadingNumbers.match(kernelVersion);
    QStringList parts;
    for (int i = 1; i <= 3; ++i) {
        const QString part = match.captured(i);
        // Decimal numbers as numbers: "06" is 6.
        parts << QString::number(part.isEmpty() ? 0 : part.toULongLong());
    }
    return parts.join(QLatin1Char('.'));
}

QString QuillfenUserAgent::string()
{
    return QStringLiteral("Quillfen %1 (build %2; Linux %3; %4)")
        .arg(appVersion(), buildNumber(), systemVersion(QSysInfo::kernelVersion()), QSysInfo::buildCpuArchitecture());
}
