#include "forms/AboutFrm.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtGlobal>

#include <mpg123.h>
#include <openssl/crypto.h>

#include "system/DesktopShortcut.h"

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
    const QString data = QDir::toNativeSeparators(programFolder + QStringLiteral("Data"));
    auto row = [](const QString& what, const QString& version, const QString& licence, const QString& package) {
        return QStringLiteral("<tr><td><b>%1</b> %2</td><td>%3</td><td>/usr/share/doc/%4/copyright</td></tr>")
            .arg(what.toHtmlEscaped(), version.toHtmlEscaped(), licence.toHtmlEscaped(), package);
    };
    QString html = QStringLiteral("<h3>%1 %2</h3>").arg(ProductTitle.toHtmlEscaped(), ProductVersionText);
    html += QStringLiteral("<p>数据文件夹：%1<br>计划、节假日和运行日志：Data.dll；设置：Config.ini；"
                           "每日备份：Backup 文件夹。</p>")
                .arg(data.toHtmlEscaped());
    html += QStringLiteral("<p>本程序使用以下组件，各按其许可证使用；许可证全文在右列的文件中：</p><table cellspacing=6>");
    html += row(QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("GNU LGPL 3"), QStringLiteral("libqt6core6"));
    html += row(QStringLiteral("SQLCipher（SQLite）"), engineVersion,
                QStringLiteral("BSD 式许可证；SQLite 为公有领域"), QStringLiteral("libsqlcipher0"));
    html += row(QStringLiteral("OpenSSL"), QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)),
                QStringLiteral("Apache License 2.0"), QStringLiteral("libssl3"));
    html += row(QStringLiteral("mpg123"), QStringLiteral("API %1").arg(MPG123_API_VERSION), QStringLiteral("GNU LGPL 2.1"),
                QStringLiteral("libmpg123-0"));
    html += row(QStringLiteral("文泉驿微米黑字体"), QString(), QStringLiteral("Apache License 2.0 或 GPL 3（含字体例外）"),
                QStringLiteral("fonts-wqy-microhei"));
    html += QStringLiteral("</table>");
    txtAbout->setHtml(html);
    root->addWidget(txtAbout, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    root->addWidget(buttons);
}
