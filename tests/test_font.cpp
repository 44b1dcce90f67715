// Which face draws the window's Chinese and Latin text.

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "helpers/FontHelper.h"

namespace {

// The families of the faces that draw `text` in `font`, in order.
QStringList FacesFor(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList out;
    for (const QGlyphRun& run : layout.glyphRuns())
        out << run.rawFont().familyName();
    return out;
}

bool Installed(const QString& family) { return QFontDatabase::families().contains(family, Qt::CaseInsensitive); }

TEST(ChineseFont, ChineseTextUsesThePreferredFaceAndLatinKeepsItsOwn)
{
    if (!Installed(PreferredChineseFamily))
        GTEST_SKIP() << "WenQuanYi Micro Hei is not installed";
    // Tahoma is rarely installed: Latin text must keep what it resolves to,
    // not fall through to the Chinese face.
    for (const QString& asked : {QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(),
                                 QStringLiteral("Tahoma")}) {
        SCOPED_TRACE(asked.toStdString());
        const QFont plain{asked};
        const QFont font = WithChineseFallback(plain);
        const QString own = QFontInfo(plain).family();
        if (own.compare(PreferredChineseFamily, Qt::CaseInsensitive) == 0)
            continue;
        EXPECT_EQ(font.families(), (QStringList{own, PreferredChineseFamily}));
        EXPECT_EQ(FacesFor(QStringLiteral("2026-12-13 08:00:00"), font), QStringList{own});
        EXPECT_EQ(FacesFor(QStringLiteral("播放计划"), font), QStringList{PreferredChineseFamily});
        // Bold is drawn from the one weight the face has.
        QFont bold = font;
        bold.setBold(true);
        EXPECT_EQ(FacesFor(QStringLiteral("今天运行日志"), bold), QStringList{PreferredChineseFamily});
    }
}

TEST(ChineseFont, AFontThatHasChineseKeepsDrawingIt)
{
    QString chinese;
    for (const QString& f : {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Droid Sans Fallback")})
        if (Installed(f)) {
            chinese = f;
            break;
        }
    if (chinese.isEmpty())
        GTEST_SKIP() << "no other Chinese font installed";
    const QFont font = WithChineseFallback(QFont(chinese));
    EXPECT_EQ(FacesFor(QStringLiteral("播放计划"), font), QStringList{chinese});
}

TEST(ChineseFont, ThePreferredFaceIsNotListedTwice)
{
    if (!Installed(PreferredChineseFamily))
        GTEST_SKIP() << "WenQuanYi Micro Hei is not installed";
    EXPECT_EQ(WithChineseFallback(QFont(PreferredChineseFamily)).families(), QStringList{PreferredChineseFamily});
}

}  // namespace
