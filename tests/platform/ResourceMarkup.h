#pragma once

// Markup that asks a text document for a resource in every way Qt's HTML import and layout know,
// each pointing at files in `folder` that ResourceFixture writes: a real picture and a real style
// sheet, so a document that did load them would succeed and show it.

#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <QTemporaryDir>

#include <vector>

struct ResourceMarkup
{
    const char *name;
    QString html;
};

class ResourceFixture
{
public:
    ResourceFixture()
    {
        QImage picture(4, 4, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        picture.save(path(QStringLiteral("picture.png")));
        QSaveFile sheet(path(QStringLiteral("sheet.css")));
        if (sheet.open(QIODevice::WriteOnly)) {
            sheet.write("p { color: red; background-image: url(picture.png) }");
            sheet.commit();
        }
    }

    QString folder() const { return m_folder.path(); }
    QString path(const QString &name) const { return QDir(m_folder.path()).filePath(name); }

    std::vector<ResourceMarkup> markup() const
    {
        const QString picture = path(QStringLiteral("picture.png"));
        const QString sheet = path(QStringLiteral("sheet.css"));
        const QString pictureUrl = QStringLiteral("file://") + picture;
        return {
            {"table background", QStringLiteral("<table background=\"%1\"><tr><td>x</td></tr></table>").arg(picture)},
            {"cell background", QStringLiteral("<table><tr><td background=\"%1\">x</td></tr></table>").arg(picture)},
            {"file: background",
             QStringLiteral("<table background=\"%1\"><tr><td>x</td></tr></table>").arg(pictureUrl)},
            {"css background-image", QStringLiteral("<p style=\"background-image: url(%1)\">x</p>").arg(picture)},
            {"css background", QStringLiteral("<p style=\"background: url('%1')\">x</p>").arg(picture)},
            {"style sheet link",
             QStringLiteral("<p>x</p><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\">").arg(sheet)},
            {"style sheet import", QStringLiteral("<style>@import url(\"%1\");</style><p>x</p>").arg(sheet)},
            {"img", QStringLiteral("<p>x<img src=\"%1\">y</p>").arg(picture)},
            {"sized img", QStringLiteral("<p>x<img src=\"%1\" width=\"8\" height=\"8\">y</p>").arg(pictureUrl)},
        };
    }

private:
    QTemporaryDir m_folder;
};
