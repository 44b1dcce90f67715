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

// Every single quote removed (how a name is shown back in a message).
QString WithoutQuotes(const QString& text);
