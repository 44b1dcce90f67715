#pragma once
// Replacing a file as a whole: the new content goes to a temporary file
// beside it, which takes the old file's place only when every byte has been
// written. On any failure the old file stays as it was.

#include <QByteArray>
#include <QString>

// True when fileName now holds exactly data. On failure, *error (when given)
// says why, in the system's words.
bool ReplaceFileContent(const QString& fileName, const QByteArray& data, QString* error = nullptr);
