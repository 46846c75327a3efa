#pragma once

#include <QTextDocument>

// The document type for every text that comes from outside (server HTML, D-Bus text, the statuses a
// drop or a window draws). It shows only what was put into it with addResource (our own emoji and
// avatar pictures, already fetched by the image store); every other request that markup can make
// (table and cell backgrounds, CSS images, style sheets, <img> sources) gets nothing, so no
// attribute, style or link reaches the file system or the network. Reentrant like QTextDocument.
class SelfContainedTextDocument : public QTextDocument
{
public:
    explicit SelfContainedTextDocument(QObject *parent = nullptr);

    // How many requests this document has turned away.
    int refusedRequests() const { return m_refusedRequests; }

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    int m_refusedRequests = 0;
};
