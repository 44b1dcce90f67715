// The manual page names every Config.ini key and every file of the program
// folder that the README names, so the two cannot drift apart: the keys and
// files are read from the README itself.
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

QString Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(Manual, NamesEveryKeyAndFileTheReadmeNames)
{
    const QString readme = Read(QStringLiteral(TPM_SOURCE_DIR "/README.md"));
    // Without the roff escapes: "TimingPlayMusic\-ffmpeg.so" is the name.
    QString manual = Read(QStringLiteral(TPM_SOURCE_DIR "/packaging/timingplaymusic.1.in"));
    manual.remove(u'\\');
    ASSERT_FALSE(readme.isEmpty());
    ASSERT_FALSE(manual.isEmpty());

    QSet<QString> keys, files;
    // The keys of paragraphs about Config.ini, in code: "[Audio] OutputDevice",
    // "SnapcastServer=host", "FadeOutSeconds".
    static const QRegularExpression span(QStringLiteral("`([^`]+)`"));
    static const QRegularExpression key(QStringLiteral("^(?:\\[\\w+\\]\\s*)?([A-Z][A-Za-z0-9]+)(?:=.*)?$"));
    bool aboutConfig = false;  // the paragraph before spoke of Config.ini (a block of keys follows)
    for (const QString& paragraph : readme.split(QStringLiteral("\n\n"))) {
        const bool block = paragraph.startsWith(QStringLiteral("    "));
        const bool here = paragraph.contains(QStringLiteral("Config.ini"));
        if (!here && !(block && aboutConfig)) {
            aboutConfig = false;
            continue;
        }
        aboutConfig = here || aboutConfig;
        for (auto it = span.globalMatch(paragraph); it.hasNext();)
            if (const QRegularExpressionMatch m = key.match(it.next().captured(1)); m.hasMatch())
                keys.insert(m.captured(1));
        // The block of keys added by hand: "    FadeOutSeconds=3  …".
        static const QRegularExpression line(QStringLiteral("^ {4}([A-Z][A-Za-z0-9]+)="),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(paragraph); it.hasNext();)
            keys.insert(it.next().captured(1));
    }
    // The program folder's files: "    Data/Pending.dll   …".
    static const QRegularExpression file(QStringLiteral("^ {4}((?:Data/|TimingPlayMusic)\\S*)\\s"),
                                         QRegularExpression::MultilineOption);
    for (auto it = file.globalMatch(readme); it.hasNext();)
        files.insert(it.next().captured(1));

    // What the README is known to name, so that the reading above finds them.
    for (const char* k : {"FadeOutSeconds", "Keep", "SnapcastServer", "SnapcastStreamPort", "OutputDevice",
                          "OutputDeviceName", "CatchUpSeconds", "Key", "WebSite", "ShutdownProgram", "AutostartFolder"})
        EXPECT_TRUE(keys.contains(QString::fromUtf8(k))) << k;
    for (const char* f : {"Data/Data.dll", "Data/Config.ini", "Data/Backup/", "Data/Pending.dll", "Data/orvel.so",
                          "TimingPlayMusic-ffmpeg.so"})
        EXPECT_TRUE(files.contains(QString::fromUtf8(f))) << f;

    for (const QString& k : keys)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\b%1\\b").arg(k)).match(manual).hasMatch())
            << "the manual page lacks the key " << k.toStdString();
    for (QString f : files) {
        // A file the package puts elsewhere is named by its name.
        if (f.startsWith(QStringLiteral("TimingPlayMusic")) && f != QStringLiteral("TimingPlayMusic-ffmpeg.so"))
            continue;
        EXPECT_TRUE(manual.contains(f)) << "the manual page lacks the file " << f.toStdString();
    }
}

}  // namespace
