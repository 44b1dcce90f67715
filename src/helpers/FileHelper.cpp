#include "helpers/FileHelper.h"

#include <QSaveFile>

bool ReplaceFileContent(const QString& fileName, const QByteArray& data, QString* error)
{
    QSaveFile out(fileName);
    auto fail = [&] {
        if (error)
            *error = out.errorString();
        out.cancelWriting();
        return false;
    };
    if (!out.open(QIODevice::WriteOnly))
        return fail();
    // commit() of Qt 6.4 reports success after a buffered write failed (a
    // full disk), and then puts the short file in place: push the buffer out
    // and check that first.
    if (out.write(data) != data.size() || !out.flush())
        return fail();
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}
