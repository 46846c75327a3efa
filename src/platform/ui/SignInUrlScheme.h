#pragma once

// Registers the "quillfen" URL scheme with Qt WebEngine (host syntax, secure), so a server's
// redirect to "quillfen://…" (the sign-in windows' redirects) reaches the sign-in page's navigation check instead of
// being dropped. Must run before the QApplication exists; later calls do nothing.
void registerSignInUrlScheme();
