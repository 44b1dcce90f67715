#pragma once

#include <QString>
#include <QStringView>

// The characters after the first start marker up to the first end marker;
// empty when the end marker is missing or comes before the start marker ends.
QString TextBetween(const QString& text, const QString& startMarker, const QString& endMarker);
QStringView TextBetweenView(QStringView text, QStringView startMarker, QStringView endMarker);

// Removes leading and trailing blanks and control characters (as an input
// field's text is trimmed before it is stored).
QString TrimInput(const QString& text);

// True when text holds a control character (C0 and C1 controls, DEL, tab
// included) or a Unicode line or paragraph separator: what would break a
// line of a settings file or a name shown in one line.
bool HasControlCharacter(QStringView text);

// A name that comes from outside (a sound device, a Snapcast stream or
// room) as it may be shown: each control character a blank, cut to at most
// maxChars characters.
QString CleanOutsideName(const QString& text, qsizetype maxChars = 200);
