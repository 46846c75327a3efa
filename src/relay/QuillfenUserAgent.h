#pragma once

#include <QString>

// The User-Agent text of every relay request, for example
// "Quillfen 2.3 (build 57; Linux 6.1.0; x86_64)".
class QuillfenUserAgent
{
public:
    static QString string();
    // The build's version ("0.0" when the build has none).
    static QString appVersion();
    // The build number ("0" when the build has none).
    static QString buildNumber();
    // A kernel release ("6.1.0-18-amd64") as major.minor.patch, missing parts as 0.
    static QString systemVersion(const QString &kernelVersion);
};
