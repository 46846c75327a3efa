#pragma once

#include <QString>

// The desktop's start-at-log-in entry for a program (XDG autostart): the file
// `<folder>/<application id>.desktop`, by default in $XDG_CONFIG_HOME/autostart. Whether the
// program starts at log-in is read from that file each time, so nothing else can disagree with it.
class AutostartEntry
{
public:
    // `program` is the executable the entry starts; `folder` empty means the user's autostart folder.
    AutostartEntry(QString applicationId, QString displayName, QString program, QString folder = {});

    // This program, as it runs now, under the given application id.
    static AutostartEntry forThisProgram(const QString &applicationId, const QString &displayName);

    QString filePath() const;
    // True while the file is there and the desktop has not been told to skip it (Hidden=true, or the
    // switch some desktops write instead of removing the file).
    bool isEnabled() const;
    // Writes (atomically) or removes the file. False when that failed; isEnabled() then tells what stands.
    bool setEnabled(bool enabled);

    // The entry's text.
    QString contents() const;
    // A program path as one argument of an Exec line: quoted where the desktop entry rules need it,
    // then escaped as a desktop entry string.
    static QString execArgument(const QString &program);
    // Any text as a desktop entry string value.
    static QString escapeString(const QString &text);

private:
    QString m_applicationId;
    QString m_displayName;
    QString m_program;
    QString m_folder;
};
