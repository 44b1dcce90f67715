// "关于" names every library the program and its decoder library link, each
// with its licence and where its full text is, and the build date. The
// libraries are read from the built files themselves, so a library linked
// later and not named fails here.
#include <QDate>
#include <QProcess>
#include <QRegularExpression>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "forms/AboutFrm.h"
#include "support/Fakes.h"

namespace {

QStringList Needed(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("objdump"), {QStringLiteral("-p"), file});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return {};
    QStringList out;
    static const QRegularExpression needed(QStringLiteral("^\\s*NEEDED\\s+(\\S+)"), QRegularExpression::MultilineOption);
    for (auto it = needed.globalMatch(QString::fromLocal8Bit(p.readAllStandardOutput())); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

TEST(About, NamesEveryLinkedLibraryWithItsLicenceAndTheBuildDate)
{
    const QStringList linked = Needed(QStringLiteral(TPM_PROGRAM_EXE)) +
                               Needed(QStringLiteral(TPM_DECODER_LIBRARY_DIR "/TimingPlayMusic-ffmpeg.so"));
    ASSERT_GE(linked.size(), 10) << "objdump is needed";
    // What "关于" calls each library the files name.
    const QList<QPair<QString, QString>> names = {
        {"libQt6", "Qt"},           {"libmpg123", "mpg123"},      {"libpulse", "libpulse"},
        {"libsoxr", "libsoxr"},     {"libcrypto", "OpenSSL"},     {"libavformat", "libavformat"},
        {"libavcodec", "libavcodec"}, {"libswresample", "libswresample"}, {"libavutil", "libavutil"},
        {"libstdc++", "GCC 运行库"}, {"libgcc_s", "GCC 运行库"},  {"libc.", "GNU C 库"},
        {"libm.", "GNU C 库"},      {"ld-linux", "GNU C 库"},
    };
    TfrmAbout about(QStringLiteral("/opt/tpm/"), QStringLiteral("3.40.1"));
    const QString text = about.txtAbout->toPlainText();
    for (const QString& soname : linked) {
        QString name;
        for (const auto& [prefix, n] : names)
            if (soname.startsWith(prefix))
                name = n;
        ASSERT_FALSE(name.isEmpty()) << "linked but not known here: " << soname.toStdString();
        EXPECT_TRUE(text.contains(name)) << soname.toStdString();
    }
    // Each row: a licence and the file with its full text.
    for (const char* row : {"libpulse（PulseAudio 客户端库）", "libsoxr", "FFmpeg libavcodec", "GNU C 库（libc、libm）",
                            "GCC 运行库（libstdc++、libgcc）"}) {
        const int at = text.indexOf(QString::fromUtf8(row));
        ASSERT_GE(at, 0) << row;
        // The row's cells: the name with its version, the licence, the file.
        const QString line = text.mid(at).section(u'\n', 0, 2);
        EXPECT_TRUE(line.contains(QStringLiteral("GNU"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("/usr/share/doc/"))) << line.toStdString();
    }
    EXPECT_TRUE(text.contains(QStringLiteral("/usr/share/doc/libavformat59/copyright")));
    // The build date, as a date.
    const QRegularExpressionMatch date = QRegularExpression(QStringLiteral("构建日期：(\\d{4}-\\d{2}-\\d{2})")).match(text);
    ASSERT_TRUE(date.hasMatch()) << text.toStdString();
    EXPECT_TRUE(QDate::fromString(date.captured(1), Qt::ISODate).isValid());
}

}  // namespace
