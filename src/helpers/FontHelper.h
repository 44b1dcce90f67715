#pragma once
// The face the windows draw Chinese text with.

#include <QFont>
#include <QString>

// A screen font of one weight whose glyphs lie close together. The large
// pan-CJK fonts map about ten megabytes of their two weights to draw the few
// hundred characters of this window.
inline const QString PreferredChineseFamily = QStringLiteral("WenQuanYi Micro Hei");

// `font` with the preferred Chinese face right after the family it resolves
// to. Latin text keeps that family; Chinese text uses it too when it has the
// characters (a desktop set to a Chinese UI font keeps its choice). Without
// the preferred face installed, the usual fallback applies.
QFont WithChineseFallback(const QFont& font);
