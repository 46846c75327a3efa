/*
 * Runs a table of program paths through the Exec quoting of an autostart entry and checks it at
 * three levels: the string from execArgument, the line in the file that setEnabled writes, and the
 * verdict of the external desktop-file-validate tool.
 */
#include "AutostartEntry.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ExecCase
{
    const char *name;
    QString program;
    QString exec; // as it stands in the file after "Exec="
};

// Each program path becomes one Exec argument that the desktop reads back unchanged, and the entry
// passes the desktop's own validator.
TEST(AutostartEntryTest, ProgramPathsAreQuotedAndEscapedForTheExecLine)
{
    // Two escapings stack up: quoting puts a backslash before a quote, dollar or backslash, then
    // the file's string format doubles each backslash. So one backslash in the path ends as four,
    // and $ as two backslashes and $. A percent sign is doubled but needs no quotes.
    const QList<ExecCase> cases = {
        {"plain", QStringLiteral("/usr/bin/quillfen"), QStringLiteral("/usr/bin/quillfen")},
        {"space", QStringLiteral("/home/a b/quillfen"), QStringLiteral(R"("/home/a b/quillfen")")},
        {"quote and dollar", QStringLiteral(R"(/opt/q$x/quill"fen)"), QStringLiteral(R"("/opt/q\\$x/quill\\"fen")")},
        {"backslash", QStringLiteral(R"(/opt/back\slash)"), QStringLiteral(R"("/opt/back\\\\slash")")},
        {"percent", QStringLiteral("/opt/100%/quillfen"), QStringLiteral("/opt/100%%/quillfen")},
        {"single quote", QStringLiteral("/home/o'neil/quillfen"), QStringLiteral(R"("/home/o'neil/quillfen")")},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const ExecCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AutostartEntry::execArgument(c.program), c.exec);

        AutostartEntry entry(QStringLiteral("org.quillfen.Quillfen"), QStringLiteral("Quillfen"), c.program,
                             folder.path());
        ASSERT_TRUE(entry.setEnabled(true));
        QFile file(entry.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The newlines on both sides pin the whole line, so a longer value or a key merely ending
        // in Exec does not match.
        EXPECT_TRUE(file.readAll().contains(QByteArray("\nExec=" + c.exec.toUtf8() + '\n')));
        QProcess validator;
        validator.setProcessChannelMode(QProcess::MergedChannels);
        validator.start(QStringLiteral("desktop-file-validate"), {entry.filePath()});
        // Also false when the tool cannot be started.
        ASSERT_TRUE(validator.waitForFinished(30000));
        const QByteArray report = validator.readAll();
        EXPECT_EQ(validator.exitCode(), 0) << report.toStdString();
        EXPECT_TRUE(report.trimmed().isEmpty()) << report.toStdString();
    }
}

} // namespace
