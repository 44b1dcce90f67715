// Writes a plans file for the import benchmark.
// Usage: tpm-bench-csv FILE ROWS
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>

#include "BenchDb.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Anything but exactly FILE and ROWS is a usage error, exit 2.
    if (argc != 3) {
        std::fprintf(stderr, "usage: tpm-bench-csv FILE ROWS\n");
        return 2;
    }
    QFile f(QString::fromLocal8Bit(argv[1]));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    const QByteArray bytes = BenchDb::ImportCsv(QDateTime::currentDateTime(), std::atoi(argv[2]));
    // Exit 0 only when every byte was written.
    return f.write(bytes) == bytes.size() ? 0 : 1;
}
