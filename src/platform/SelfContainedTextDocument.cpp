#include "SelfContainedTextDocument.h"

#include <QImage>

SelfContainedTextDocument::SelfContainedTextDocument(QObject *parent) : QTextDocument(parent)
{
    // A process-wide default provider must not answer for this document either.
    setResourceProvider([](const QUrl &) { return QVariant(); });
}

QVariant SelfContainedTextDocument::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(name)
    ++m_refusedRequests;
    if (type == ImageResource) {
        // Not nothing but an empty picture: for an image it cannot get, Qt's image handler reads the
        // name as a file path by itself when the text is laid out or drawn.
        QImage empty(1, 1, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        return empty;
    }
    return {};
}
