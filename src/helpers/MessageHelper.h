#pragma once
// The program's message boxes behind one seam, so tests can record what a
// user would have been shown and answer questions.

#include <QHash>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>

class QWidget;

class TMessageBoxes {
public:
    virtual ~TMessageBoxes() = default;
    // "完成", information icon, OK.
    virtual void Information(const QString& text) = 0;
    // "错误", error icon, OK.
    virtual void Error(const QString& text) = 0;
    // "警告", warning icon, OK: something is not as it should be, nothing is
    // lost (a write kept for later, music played elsewhere).
    virtual void Warning(const QString& text) { Error(text); }
    // "确认", question icon, Yes/No; true for Yes. Waits for the answer, so
    // only what the user started asks this way.
    virtual bool Question(const QString& text) = 0;
    // The same question without waiting: answer runs once the user has
    // chosen (true for Yes). Timer work asks this way. The default asks the
    // waiting question (for stand-ins that answer at once).
    virtual void QuestionAsync(const QString& text, std::function<void(bool)> answer)
    {
        const bool yes = Question(text);
        if (answer)
            answer(yes);
    }
    // The question with details behind a button ("显示细节"): the text says
    // what matters in a few lines that fit any screen; paths and the
    // engine's findings wait behind the button. The default leaves the
    // details out.
    virtual void QuestionWithDetailsAsync(const QString& text, const QString& details,
                                          std::function<void(bool)> answer)
    {
        (void)details;
        QuestionAsync(text, std::move(answer));
    }
    // A plain box with an OK button (database statement errors).
    virtual void Plain(const QString& text) = 0;
    // The application's standard error box for errors no handler caught.
    virtual void StandardError(const QString& text) = 0;
};

class QMessageBox;

// Real boxes, owned by the main window once it exists. Every box but the
// waiting question opens without blocking and returns at once: a nested event
// loop inside a timer handler would hold that timer until someone clicks. A
// box whose title and text are already on screen is not opened again, so an
// error that repeats every tick shows once.
class TWidgetMessageBoxes final : public TMessageBoxes {
public:
    ~TWidgetMessageBoxes() override;
    void SetOwner(QWidget* owner) { FOwner = owner; }
    // Title of the plain and the standard error box: the program's title.
    void SetAppTitle(const QString& title) { FAppTitle = title; }
    void Information(const QString& text) override;
    void Error(const QString& text) override;
    void Warning(const QString& text) override;
    bool Question(const QString& text) override;
    void QuestionAsync(const QString& text, std::function<void(bool)> answer) override;
    void QuestionWithDetailsAsync(const QString& text, const QString& details,
                                  std::function<void(bool)> answer) override;
    void Plain(const QString& text) override;
    void StandardError(const QString& text) override;
    // Also told of every box that opens (e.g. a tray message); may be empty.
    std::function<void(const QString& title, const QString& text)> OnShown;
    // Boxes on screen now (for tests).
    int OpenCount() const;

private:
    // nullptr when the same box is already open.
    QMessageBox* Open(int icon, const QString& title, const QString& text, bool question);
    QWidget* FOwner = nullptr;
    QString FAppTitle;
    QHash<QString, QPointer<QMessageBox>> FOpen;
};

// Boxes of the command-line tools: every text goes to standard error, and a
// question is answered no.
class TConsoleMessageBoxes final : public TMessageBoxes {
public:
    void Information(const QString& t) override { Print(t); }
    void Error(const QString& t) override { Print(t); }
    void Warning(const QString& t) override { Print(t); }
    bool Question(const QString&) override { return false; }
    void Plain(const QString& t) override { Print(t); }
    void StandardError(const QString& t) override { Print(t); }

private:
    static void Print(const QString& t);
};

// An error with a message meant for the user (raised to the standard error box).
class EAppError : public std::runtime_error {
public:
    explicit EAppError(const QString& message)
        : std::runtime_error(message.toStdString()), FMessage(message) {}
    const QString& Message() const { return FMessage; }

private:
    QString FMessage;
};

// Text of any exception, for the standard error box.
QString ExceptionText(const std::exception& e);

// Runs fn; an exception that escapes is shown in the standard error box and
// swallowed, so a timer or menu handler ends and the event loop goes on.
template <typename F>
bool RunGuarded(TMessageBoxes& boxes, F&& fn)
{
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        boxes.StandardError(ExceptionText(e));
    } catch (...) {
        boxes.StandardError(QStringLiteral("Unknown error"));
    }
    return false;
}

// Message texts keep the carriage returns of the stored wording; a Qt label
// breaks lines on \n only.
QString DisplayText(const QString& text);
