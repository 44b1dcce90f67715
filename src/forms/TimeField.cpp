#include "forms/TimeField.h"

#include <QKeyEvent>
#include <QRegularExpression>
#include <QValidator>

#include <algorithm>

#include "model/TypedTime.h"

namespace {
// Refuses at once what can never become a time (letters, a fourth part);
// the rest is left for the user to finish.
class TTimeValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        if (TypedTime::Parse(input))
            return Acceptable;
        static const QRegularExpression partial(
            QStringLiteral("^\\s*(\\d{0,6}|\\d{1,2}:\\d{0,2}(:\\d{0,2})?|\\d{1,2}\\.\\d{0,2}(\\.\\d{0,2})?)\\s*$"));
        return partial.match(TypedTime::FoldWidth(input)).hasMatch() ? Intermediate : Invalid;
    }
};
}  // namespace

TTimeField::TTimeField(QWidget* parent) : QLineEdit(parent)
{
    setValidator(new TTimeValidator(this));
    setPlaceholderText(QStringLiteral("08:45"));
    setToolTip(QStringLiteral("输入时间，如 8:45、08:45、0845、8.45 或 8:45:30；↑ ↓ 调整光标所在的时、分、秒"));
    // Room for "00:00:00" and the frame, not the whole row.
    setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 24);
    SetSeconds(0);
    connect(this, &QLineEdit::textEdited, this, [this] {
        ShowValidity();
        emit TimeEdited();
    });
}

std::optional<int> TTimeField::Seconds() const { return TypedTime::Parse(text()); }

void TTimeField::SetSeconds(int secondOfDay)
{
    setText(TypedTime::Text(std::clamp(secondOfDay, 0, 86399)));
    ShowValidity();
}

QString TTimeField::NotATime(const QString& what, const QString& text)
{
    return QStringLiteral("【%1】“%2”不是时间，请输入如 8:45、0845 或 8:45:30 的时间！").arg(what, text.trimmed());
}

void TTimeField::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        Step(1, 1);
        return;
    case Qt::Key_Down:
        Step(-1, 1);
        return;
    case Qt::Key_PageUp:
        Step(1, 10);
        return;
    case Qt::Key_PageDown:
        Step(-1, 10);
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void TTimeField::Step(int sign, int amount)
{
    const std::optional<int> now = Seconds();
    if (!now)
        return;  // a wrong text is mended by hand first
    // The part the cursor is in: the separators before it, or for digits
    // alone the minutes (what is stepped most); all of it selected, the hour.
    const QString t = TypedTime::FoldWidth(text());
    int part = 1;
    if (selectedText() == text()) {
        part = 0;  // just reached with Tab: the hour, as in a time editor
    } else if (t.contains(u':') || t.contains(u'.')) {
        part = 0;
        for (int i = 0; i < cursorPosition() && i < t.size(); ++i)
            if (t[i] == u':' || t[i] == u'.')
                ++part;
    }
    static constexpr int unit[] = {3600, 60, 1};
    const int to = std::clamp(*now + sign * amount * unit[part], 0, 86399);
    if (to == *now)
        return;
    SetSeconds(to);
    // The cursor stays in the same part: after its two digits.
    setCursorPosition(part * 3 + 2);
    emit TimeEdited();
}

void TTimeField::focusOutEvent(QFocusEvent* event)
{
    if (const std::optional<int> s = Seconds(); s && text() != TypedTime::Text(*s))
        SetSeconds(*s);
    ShowValidity();
    QLineEdit::focusOutEvent(event);
}

void TTimeField::ShowValidity()
{
    setStyleSheet(Seconds() ? QString() : QStringLiteral("TTimeField { background: #ffe0e0; }"));
}
