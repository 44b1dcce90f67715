#include "forms/AboutFrm.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtGlobal>

#include <gnu/libc-version.h>
#include <mpg123.h>
#include <openssl/crypto.h>
#include <pulse/version.h>
#include <soxr.h>

#include "system/DesktopShortcut.h"

// Modeless, with only a title bar and a close button.
TfrmAbout::TfrmAbout(const QString& programFolder, const QString& engineVersion, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("关于"));
    setModal(false);
    resize(560, 460);
    auto* root = new QVBoxLayout(this);
    txtAbout = new QTextBrowser(this);
    txtAbout->setOpenExternalLinks(false);
    txtAbout->setAccessibleName(QStringLiteral("关于"));
    // The folder is joined to "Data" without a separator, so programFolder must already end in
    // one: "/opt/app/" gives "/opt/app/Data".
    const QString data = QDir::toNativeSeparators(programFolder + QStringLiteral("Data"));
    auto row = [](const QString& what, const QString& version, const QString& licence, const QString& package) {
        return QStringLiteral("<tr><td><b>%1</b> %2</td><td>%3</td><td>/usr/share/doc/%4/copyright</td></tr>")
            .arg(what.toHtmlEscaped(), version.toHtmlEscaped(), licence.toHtmlEscaped(), package);
    };
    QString html = QStringLiteral("<h3>%1 %2</h3><p>构建日期：%3</p>")
                       .arg(ProductTitle.toHtmlEscaped(), ProductVersionText, QStringLiteral(TPM_BUILD_DATE));
    html += QStringLiteral("<p>数据文件夹：%1<br>计划、节假日和运行日志：Data.dll；设置：Config.ini；"
                           "每日备份：Backup 文件夹。</p>")
                .arg(data.toHtmlEscaped());
    html += QStringLiteral("<p>本程序使用以下组件，各按其许可证使用；许可证全文在右列的文件中：</p><table cellspacing=6>");
    // qVersion reports the Qt library loaded at run time, not the one the program was built
    // against.
    html += row(QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("GNU LGPL 3"), QStringLiteral("libqt6core6"));
    // The engine version is not looked up here: it is whatever text the caller passed in.
    html += row(QStringLiteral("SQLCipher（SQLite）"), engineVersion,
                QStringLiteral("BSD 式许可证；SQLite 为公有领域"), QStringLiteral("libsqlcipher0"));
    html += row(QStringLiteral("OpenSSL"), QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)),
                QStringLiteral("Apache License 2.0"), QStringLiteral("libssl3"));
    // MPG123_API_VERSION is a number from the header, fixed at build time, so this row shows the
    // API level rather than the library's release.
    html += row(QStringLiteral("mpg123"), QStringLiteral("API %1").arg(MPG123_API_VERSION), QStringLiteral("GNU LGPL 2.1"),
                QStringLiteral("libmpg123-0"));
    html += row(QStringLiteral("libpulse（PulseAudio 客户端库）"), QString::fromLatin1(pa_get_library_version()),
                QStringLiteral("GNU LGPL 2.1 或更高版本"), QStringLiteral("libpulse0"));
    html += row(QStringLiteral("libsoxr"), QString::fromLatin1(soxr_version()), QStringLiteral("GNU LGPL 2.1 或更高版本"),
                QStringLiteral("libsoxr0"));
    // The decoder library for every format but MP3, loaded when first needed.
    static const struct {
        const char* name;
        const char* version;
        const char* package;
    } ffmpeg[] = {{"libavformat", TPM_AVFORMAT_VERSION, "libavformat59"},
                  {"libavcodec", TPM_AVCODEC_VERSION, "libavcodec59"},
                  {"libswresample", TPM_SWRESAMPLE_VERSION, "libswresample4"},
                  {"libavutil", TPM_AVUTIL_VERSION, "libavutil57"}};
    // Each of the four libraries gets the same licence text.
    for (const auto& f : ffmpeg)
        html += row(QStringLiteral("FFmpeg ") + QLatin1String(f.name), QLatin1String(f.version),
                    QStringLiteral("GNU LGPL 2.1 或更高版本；Debian 的构建含 GPL 部分，整体按 GNU GPL 2 或更高版本"),
                    QLatin1String(f.package));
    // gnu_get_libc_version reports the C library in use at run time.
    html += row(QStringLiteral("GNU C 库（libc、libm）"), QString::fromLatin1(gnu_get_libc_version()),
                QStringLiteral("GNU LGPL 2.1 或更高版本"), QStringLiteral("libc6"));
    // __GNUC__ is only the major version of the compiler that built the program.
    html += row(QStringLiteral("GCC 运行库（libstdc++、libgcc）"), QString::number(__GNUC__),
                QStringLiteral("GNU GPL 3，含 GCC 运行库例外"), QStringLiteral("libstdc++6"));
    // The font has no version to show, so that cell stays empty.
    html += row(QStringLiteral("文泉驿微米黑字体"), QString(), QStringLiteral("Apache License 2.0 或 GPL 3（含字体例外）"),
                QStringLiteral("fonts-wqy-microhei"));
    html += QStringLiteral("</table>");
    txtAbout->setHtml(html);
    root->addWidget(txtAbout, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    // The Close button has the reject role, so its click arrives as rejected; it closes the dialog
    // rather than calling reject.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    root->addWidget(buttons);
}
