#pragma once

#include <QIcon>
#include <QString>

// The application's own images ("quillfen", "Cloud", "RIP1", ...), drawn as SVG and built into the program.
namespace ApplicationImage {

// The icon at rest: the first frame of the icon animation (Cloudless with the Cloud in its slot).
inline const QString StandardIconName = QStringLiteral("quillfen");

bool exists(const QString &name);
// Null when there is no image of that name.
QIcon icon(const QString &name);
QString path(const QString &name);

} // namespace ApplicationImage
