/*
 * Registers the scheme once per process, with host syntax so that SignInWebWindow can tell
 * redirects apart by their host.
 */
#include "SignInUrlScheme.h"

#include <QWebEngineUrlScheme>

void registerSignInUrlScheme()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    QWebEngineUrlScheme scheme(QByteArrayLiteral("quillfen"));
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}
