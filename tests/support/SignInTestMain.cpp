// The test main of tests that open sign-in windows: registers the sign-in URL scheme, which Qt
// WebEngine accepts only before the QApplication exists, then runs the cases as the shared test main does.
#include "SignInUrlScheme.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    registerSignInUrlScheme();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillfen"));
    return RUN_ALL_TESTS();
}
