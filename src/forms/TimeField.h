#pragma once
// A time of day typed as text: "8:45", "0845", "8.45" and the other forms
// TypedTime reads; Up and Down step the hour, minute or second the cursor is
// in (PgUp and PgDn by ten). The text is what was typed, so no pause between
// two keys ever turns it into another time. Leaving the field writes a time
// as "HH:mm:ss"; a text that is not a time is marked and kept for the user
// to mend, and the dialog refuses it.

#include <QLineEdit>

#include <optional>

class TTimeField : public QLineEdit {
    Q_OBJECT
public:
    explicit TTimeField(QWidget* parent = nullptr);

    // The second of the day the text gives, or none.
    std::optional<int> Seconds() const;
    // Shows the time as "HH:mm:ss"; TimeEdited does not follow.
    void SetSeconds(int secondOfDay);

    // How a wrong text is told on a dialog's message line.
    static QString NotATime(const QString& what, const QString& text);

signals:
    // The user changed the time (a key, an arrow); valid or not.
    void TimeEdited();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Step(int sign, int amount);
    void ShowValidity();
};
