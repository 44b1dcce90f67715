#pragma once
// A small tmpfs that a test fills to the last byte, to see what a write does
// on a full disk. Mounting needs root rights (CI runs as root); where the
// test may not mount, Mount() says why and the test skips.

#include <QString>
#include <QTemporaryDir>

class TFullDisk {
public:
    TFullDisk() = default;
    ~TFullDisk();
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;

    // Mounts a tmpfs of sizeKb at a new folder; false with *why when it cannot.
    bool Mount(int sizeKb, QString* why);
    QString Path() const { return FDir.path(); }
    // Fills the rest of the file system to its last byte.
    void Fill();
    // Bytes still free (0 once filled).
    qint64 FreeBytes() const;

private:
    QTemporaryDir FDir;
    bool FMounted = false;
};
