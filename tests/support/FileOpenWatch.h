#pragma once

// Tells whether anything opened or read a file in one folder since the watch began: the kernel
// queues the inotify event during the open itself, so the answer needs no waiting.

#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>

class FileOpenWatch
{
public:
    explicit FileOpenWatch(const QString &folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0) {
            m_watch = inotify_add_watch(m_fd, folder.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS);
        }
    }
    ~FileOpenWatch()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileOpenWatch(const FileOpenWatch &) = delete;
    FileOpenWatch &operator=(const FileOpenWatch &) = delete;

    bool isWatching() const { return m_fd >= 0 && m_watch >= 0; }

    // Whether a file in the folder was opened or read since the last call.
    bool takeOpened()
    {
        std::array<char, 4096> buffer{};
        bool opened = false;
        while (::read(m_fd, buffer.data(), buffer.size()) > 0) {
            opened = true;
        }
        return opened;
    }

private:
    int m_fd = -1;
    int m_watch = -1;
};
