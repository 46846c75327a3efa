#pragma once

// Shared by the fuzz targets: the one application object that Qt's text, font and network code
// expects, and the check that turns a broken invariant into a crash libFuzzer reports with its input.

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void ignoreMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Warnings about bad input are expected by the thousand; only a fatal message matters.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

// Made once and never destroyed: libFuzzer ends the process without unwinding the targets.
inline void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    // The same result on every machine, with or without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(ignoreMessages);
    static int argc = 1;
    static char name[] = "quillfen-fuzz";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

[[noreturn]] inline void checkFailed(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fuzz::checkFailed(#condition, __FILE__, __LINE__);                                                         \
        }                                                                                                              \
    } while (false)
