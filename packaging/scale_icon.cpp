// Writes the program's picture at the sizes of the hicolor icon theme.
// Usage: tpm-scale-icon SOURCE.png OUTPUT_FOLDER SIZE...
// Each size becomes OUTPUT_FOLDER/SIZE.png, square, smoothly scaled.

#include <QDir>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: tpm-scale-icon SOURCE.png OUTPUT_FOLDER SIZE...\n");
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]), "PNG");
    if (source.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    // mkpath(".") creates the output folder and any missing parents, and succeeds when the folder
    // already exists.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[2]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        // A size that does not parse or is not positive counts as a usage error (exit 2), not as a
        // write failure.
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "no size: %s\n", argv[i]);
            return 2;
        }
        // A source already size×size is used as it is. Otherwise it is scaled keeping its aspect
        // ratio, so a source that is not square comes out not square: a 512×256 source at size 48
        // gives 48×24, and the check below rejects it with "cannot write".
        const QImage icon = source.size() == QSize(size, size)
                                ? source
                                : source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QString file = out.filePath(QStringLiteral("%1.png").arg(size));
        if (icon.width() != size || icon.height() != size || !icon.save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
