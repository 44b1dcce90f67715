#pragma once
// The program's message boxes behind one seam, so tests can record what a
// user would have been shown and answer questions.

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
    // "确认", question icon, Yes/No; true for Yes.
    virtual bool Question(const QString& text) = 0;
    // A plain box with an OK button (database statement errors).
    virtual void Plain(const QString& text) = 0;
    // The application's standard error box for errors no handler caught.
    virtual void StandardError(const QString& text) = 0;
};

// Real boxes, modal, owned by the main window once it exists.
class TWidgetMessageBoxes final : public TMessageBoxes {
public:
    void SetOwner(QWidget* owner) { FOwner = owner; }
    // Also told the text of every error box (Error, Plain, StandardError),
    // before the box opens; the window passes timer errors on to the tray.
    void SetErrorNotifier(std::function<void(const QString&)> fn) { FErrorNotifier = std::move(fn); }
    void Information(const QString& text) override;
    void Error(const QString& text) override;
    bool Question(const QString& text) override;
    void Plain(const QString& text) override;
    void StandardError(const QString& text) override;

private:
    void NotifyError(const QString& text)
    {
        if (FErrorNotifier)
            FErrorNotifier(text);
    }
    QWidget* FOwner = nullptr;
    std::function<void(const QString&)> FErrorNotifier;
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
