/*
 * Implements the message-box seam with real Qt boxes and with standard-error output. Every widget
 * box except the waiting question is made by Open: it is modeless and deletes itself on close.
 * Each non-question box is tracked in a hash keyed by its title and text, and the hash entry is
 * removed when the box is destroyed, so a live duplicate is suppressed. The waiting Question alone
 * runs a modal nested loop. The asynchronous questions report the choice through a callback on
 * finished. The console variant prints each text to standard error.
 */
#include "helpers/MessageHelper.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <utility>

namespace {
void YesNoButtons(QMessageBox& box)
{
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    // No is the default button, so pressing Enter does not confirm by accident.
    box.setDefaultButton(QMessageBox::No);
}
QString AppTitle()
{
    const QString name = QApplication::applicationDisplayName();
    // The application name is used when no display name has been set.
    return name.isEmpty() ? QApplication::applicationName() : name;
}
}  // namespace

QString DisplayText(const QString& text)
{
    QString s = text;
    // CRLF pairs are replaced first, so each becomes one \n rather than two; lone CRs follow.
    // Example: "a\r\nb\rc" becomes "a\nb\nc".
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    return s;
}

QString ExceptionText(const std::exception& e)
{
    // An EAppError gives its QString message directly; any other exception's what() is read as
    // UTF-8.
    if (auto app = dynamic_cast<const EAppError*>(&e))
        return app->Message();
    return QString::fromUtf8(e.what());
}

TWidgetMessageBoxes::~TWidgetMessageBoxes()
{
    // The hash is swapped out before deleting: each delete fires the box's destroyed handler,
    // which looks the key up in FOpen, so that handler finds the hash empty instead of changing it
    // mid-loop. A null QPointer deletes nothing.
    const auto open = std::exchange(FOpen, {});
    for (const QPointer<QMessageBox>& b : open)
        delete b.data();
}

int TWidgetMessageBoxes::OpenCount() const
{
    int n = 0;
    // An entry whose box is already destroyed holds a null QPointer until its handler removes it,
    // so it is not counted.
    for (const QPointer<QMessageBox>& b : FOpen)
        n += b ? 1 : 0;
    return n;
}

QMessageBox* TWidgetMessageBoxes::Open(int icon, const QString& title, const QString& text, bool question)
{
    const QString key = title + u'\n' + text;
    // value() gives null both for a missing key and for a destroyed box, so only a live box with
    // the same title and text blocks a new one. Questions are never checked or tracked.
    if (!question && FOpen.value(key))
        return nullptr;
    auto* box = new QMessageBox(QMessageBox::Icon(icon), title, DisplayText(text), QMessageBox::Ok, FOwner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    if (!question) {
        FOpen.insert(key, box);
        // The box is the connection's context, and the entry is removed only while its pointer is
        // null, that is, once the box it tracked is gone.
        QObject::connect(box, &QObject::destroyed, box, [this, key] {
            auto it = FOpen.find(key);
            if (it != FOpen.end() && !it.value())
                FOpen.erase(it);
        });
    }
    // OnShown is called once the box is made, before the caller shows it; a suppressed duplicate
    // never reaches this call.
    if (OnShown)
        OnShown(title, text);
    return box;
}

void TWidgetMessageBoxes::Information(const QString& text)
{
    if (QMessageBox* box = Open(QMessageBox::Information, QStringLiteral("完成"), text, false))
        box->show();
}

void TWidgetMessageBoxes::Error(const QString& text)
{
    if (QMessageBox* box = Open(QMessageBox::Critical, QStringLiteral("错误"), text, false))
        box->show();
}

void TWidgetMessageBoxes::Warning(const QString& text)
{
    if (QMessageBox* box = Open(QMessageBox::Warning, QStringLiteral("警告"), text, false))
        box->show();
}

bool TWidgetMessageBoxes::Question(const QString& text)
{
    // A stack box run with exec: a modal nested event loop, the one call here that blocks until
    // the user answers.
    QMessageBox box(QMessageBox::Question, QStringLiteral("确认"), DisplayText(text), QMessageBox::NoButton, FOwner);
    YesNoButtons(box);
    return box.exec() == QMessageBox::Yes;
}

void TWidgetMessageBoxes::QuestionAsync(const QString& text, std::function<void(bool)> answer)
{
    QuestionWithDetailsAsync(text, QString(), std::move(answer));
}

void TWidgetMessageBoxes::QuestionWithDetailsAsync(const QString& text, const QString& details,
                                                   std::function<void(bool)> answer)
{
    // question is true, so Open never returns null here.
    QMessageBox* box = Open(QMessageBox::Question, QStringLiteral("确认"), text, true);
    if (!details.isEmpty())
        box->setDetailedText(DisplayText(details));
    YesNoButtons(*box);
    // Closing the box without a choice counts as No, like the waiting question.
    QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int) {
        const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        // An empty answer function drops the choice.
        if (answer)
            answer(yes);
    });
    box->show();
}

void TWidgetMessageBoxes::Plain(const QString& text)
{
    // Without a set title, the application's display name or its plain name is used.
    if (QMessageBox* box = Open(QMessageBox::NoIcon, FAppTitle.isEmpty() ? AppTitle() : FAppTitle, text, false))
        box->show();
}

void TWidgetMessageBoxes::StandardError(const QString& text)
{
    if (QMessageBox* box = Open(QMessageBox::Critical, FAppTitle.isEmpty() ? AppTitle() : FAppTitle, text, false))
        box->show();
}

// qPrintable converts through the local 8-bit encoding.
void TConsoleMessageBoxes::Print(const QString& t) { std::fprintf(stderr, "%s\n", qPrintable(t)); }
