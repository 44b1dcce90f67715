#pragma once
// A mount that hangs: a FUSE file system whose server never answers, as a
// network folder does when its server has gone. Every access to a path
// under it (stat, open, read) waits until the mount is taken away. Mounting
// needs root rights and /dev/fuse; where the test may not mount, Mount()
// says why and the test skips.

#include <QString>
#include <QTemporaryDir>

class THungMount {
public:
    THungMount() = default;
    // Ends the waits (they fail) and takes the mount away.
    ~THungMount();
    THungMount(const THungMount&) = delete;
    THungMount& operator=(const THungMount&) = delete;

    bool Mount(QString* why);
    // The mounted folder: nothing in it must be touched by the test itself.
    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    int FFd = -1;
    bool FMounted = false;
};
