#include "helpers/MessageHelper.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, DisplayText(text), QMessageBox::Ok, owner);
    box.exec();
}
QString AppTitle()
{
    const QString name = QApplication::applicationDisplayName();
    return name.isEmpty() ? QApplication::applicationName() : name;
}
}  // namespace

QString DisplayText(const QString& text)
{
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    return s;
}

QString ExceptionText(const std::exception& e)
{
    if (auto app = dynamic_cast<const EAppError*>(&e))
        return app->Message();
    return QString::fromUtf8(e.what());
}

void TWidgetMessageBoxes::Information(const QString& text)
{
    ShowBox(FOwner, QMessageBox::Information, QStringLiteral("完成"), text);
}

void TWidgetMessageBoxes::Error(const QString& text)
{
    NotifyError(text);
    ShowBox(FOwner, QMessageBox::Critical, QStringLiteral("错误"), text);
}

bool TWidgetMessageBoxes::Question(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("确认"), DisplayText(text),
                    QMessageBox::Yes | QMessageBox::No, FOwner);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TWidgetMessageBoxes::Plain(const QString& text)
{
    NotifyError(text);
    ShowBox(FOwner, QMessageBox::NoIcon, AppTitle(), text);
}

void TWidgetMessageBoxes::StandardError(const QString& text)
{
    NotifyError(text);
    ShowBox(FOwner, QMessageBox::Critical, AppTitle(), text);
}
