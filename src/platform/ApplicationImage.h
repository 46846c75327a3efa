#pragma once

#include <QIcon>
#include <QString>

// The application's own images ("Cloud", "RIP1", ...), drawn as SVG and built into the program.
namespace ApplicationImage {

inline const QString StandardIconName = QStringLiteral("Cloud");

bool exists(const QString &name);
// Null when there is no image of that name.
QIcon icon(const QString &name);
QString path(const QString &name);

} // namespace ApplicationImage
