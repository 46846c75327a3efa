#include "ApplicationImage.h"

#include <QFile>
#include <QRegularExpression>

namespace ApplicationImage {

QString path(const QString &name)
{
    return QStringLiteral(":/images/") + name + QStringLiteral(".svg");
}

bool exists(const QString &name)
{
    // Names come from the preferences file: keep them to plain resource names.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return plainName.match(name).hasMatch() && QFile::exists(path(name));
}

QIcon icon(const QString &name)
{
    return exists(name) ? QIcon(path(name)) : QIcon();
}

} // namespace ApplicationImage
