/*
 * Turns pasted text into one TTimetableLine for each line that is not blank. Each line is folded
 * with TypedTime::FoldWidth and TimeLikeSpans finds the runs that read as times; the first becomes
 * Begin and the second End after TypedTime::Parse. A line with no time, more than two, a run Parse
 * refuses, or an end not after its begin keeps only its Error. Otherwise the times are overwritten
 * with the field separator and the rest is split into fields: the first that looks like a music
 * file becomes Music, the others join into Name.
 */
#include "forms/TimetablePaste.h"

#include <QStringList>

#include "audio/AudioDecoder.h"
#include "model/TypedTime.h"

namespace {
struct TSpan {
    qsizetype From, To;  // [From, To) in the line
};

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool IsSep(QChar c) { return c == u':' || c == u'.'; }

// Runs of digits and separators that read like a time: digits on both
// sides of a separator ("8:45", "08.45.30", "8:61"); a "1." that numbers a
// line is none.
std::vector<TSpan> TimeLikeSpans(const QString& folded)
{
    std::vector<TSpan> spans;
    qsizetype i = 0;
    const qsizetype n = folded.size();
    while (i < n) {
        // A span may start only at the first digit of a run, so a digit after a digit or separator
        // is skipped; a run that begins with a separator, as in ".5", is never a span.
        if (!IsDigit(folded[i]) || (i > 0 && (IsDigit(folded[i - 1]) || IsSep(folded[i - 1])))) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && (IsDigit(folded[j]) || IsSep(folded[j])))
            ++j;
        qsizetype end = j;
        // Trailing separators are cut off, so in "1. Morning 8:45" the run "1." shrinks to "1",
        // which has no separator inside and is no time, while "8:45" is one.
        while (end > i && IsSep(folded[end - 1]))
            --end;
        bool timeLike = false;
        // Only the shape is checked here, so "8:61" is a span; Parse refuses it later, and the
        // line gets the "不是时间" error.
        for (qsizetype k = i + 1; k + 1 < end; ++k)
            if (IsSep(folded[k]) && IsDigit(folded[k - 1]) && IsDigit(folded[k + 1]))
                timeLike = true;
        if (timeLike)
            spans.push_back({i, end});
        // Resumes after the whole run, so one run yields at most one span.
        i = j;
    }
    return spans;
}

// What may stand between a begin and an end time: "-", "~", "至", "到".
bool IsRangeJoin(QStringView between)
{
    const QStringView t = between.trimmed();
    // Spans are always parted by at least one character that is neither digit nor separator, so an
    // empty trimmed text means only blanks stood between them, as in "08:00 08:45".
    return t.isEmpty() || t == u"-" || t == u"--" || t == u"~" || t == u"至" || t == u"到";
}

bool LooksLikeMusic(const QString& field)
{
    return IsMusicFileName(field) || field.startsWith(u'/') || field.startsWith(QStringLiteral("~/")) ||
           field.startsWith(QStringLiteral("file:"));
}

// Seconds are shown only when they are not zero: 30600 gives "08:30" and 30630 gives "08:30:30".
QString TimeWords(int s) { return TypedTime::Text(s).left(s % 60 ? 8 : 5); }
}  // namespace

std::vector<TTimetableLine> ParseTimetable(const QString& text)
{
    std::vector<TTimetableLine> lines;
    QString all = text;
    // CRLF is replaced first; otherwise its two characters would become two breaks and add a line.
    all.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QStringList raw = all.split(u'\n');
    for (int n = 0; n < raw.size(); ++n) {
        const QString line = raw[n];
        const QString folded = TypedTime::FoldWidth(line);
        if (folded.trimmed().isEmpty())
            continue;
        TTimetableLine l;
        // Blank lines are counted even though they are skipped, so LineNo matches the line the
        // user sees in the pasted text.
        l.LineNo = n + 1;
        l.Text = line.trimmed();
        const std::vector<TSpan> spans = TimeLikeSpans(folded);
        if (spans.empty()) {
            l.Error = QStringLiteral("没有时间");
            lines.push_back(std::move(l));
            continue;
        }
        if (spans.size() > 2) {
            l.Error = QStringLiteral("有 %1 个时间，一行只能有开始时间和结束时间").arg(spans.size());
            lines.push_back(std::move(l));
            continue;
        }
        bool bad = false;
        for (size_t s = 0; s < spans.size() && !bad; ++s) {
            // The span's positions come from the folded copy and are used on the original line;
            // the code relies on both having the same length, which rest and restFolded also keep
            // below.
            const QString t = line.mid(spans[s].From, spans[s].To - spans[s].From);
            const std::optional<int> at = TypedTime::Parse(t);
            if (!at) {
                l.Error = QStringLiteral("“%1”不是时间").arg(t);
                bad = true;
            } else if (s == 0) {
                l.Begin = *at;
            } else {
                l.End = *at;
            }
        }
        // An end equal to the begin is refused too; an End of -1 means the line gave no end and is
        // not compared.
        if (!bad && l.End >= 0 && l.End <= l.Begin) {
            l.Error = QStringLiteral("结束时间 %1 不晚于开始时间 %2").arg(TimeWords(l.End), TimeWords(l.Begin));
            bad = true;
        }
        if (bad) {
            lines.push_back(std::move(l));
            continue;
        }

        // The line without its times, split into its fields: by tabs when it
        // has them (a spreadsheet's columns), else by commas, else by blanks.
        const bool tabs = folded.contains(u'\t');
        const bool commas = !tabs && (folded.contains(u',') || folded.contains(u';') || folded.contains(u'，') ||
                                      folded.contains(u'；'));
        const QChar fieldSep = tabs ? QChar(u'\t') : commas ? QChar(u',') : QChar(u' ');
        QString rest = line;
        QString restFolded = folded;
        auto blank = [&](qsizetype from, qsizetype to) {
            for (qsizetype k = from; k < to; ++k) {
                rest[k] = fieldSep;
                restFolded[k] = fieldSep;
            }
        };
        // With a range sign between the two times, the whole stretch from begin to end is blanked,
        // so the "-" or "至" does not remain as a field of its own.
        if (spans.size() == 2 && IsRangeJoin(QStringView(folded).mid(spans[0].To, spans[1].From - spans[0].To)))
            blank(spans[0].From, spans[1].To);
        else
            for (const TSpan& s : spans)
                blank(s.From, s.To);
        // Full-width commas and semicolons, and plain semicolons, all become ',' so one split on
        // ',' handles them all.
        if (commas)
            for (qsizetype k = 0; k < rest.size(); ++k)
                if (restFolded[k] == u',' || restFolded[k] == u';' || rest[k] == u'，' || rest[k] == u'；')
                    rest[k] = u',';
        QStringList fields;
        if (fieldSep == u' ') {
            // Full-width blanks separate too.
            for (qsizetype k = 0; k < rest.size(); ++k)
                if (restFolded[k].isSpace())
                    rest[k] = u' ';
            fields = rest.split(u' ', Qt::SkipEmptyParts);
        } else {
            for (const QString& f : rest.split(fieldSep))
                if (!f.trimmed().isEmpty())
                    fields << f.trimmed();
        }
        QStringList name;
        for (const QString& f : fields) {
            // Only the first field that looks like music is taken; any later one goes into Name.
            if (l.Music.isEmpty() && LooksLikeMusic(f))
                l.Music = f;
            else if (!IsRangeJoin(TypedTime::FoldWidth(f)) || f.trimmed().size() > 2)
                name << f;
        }
        l.Name = name.join(u' ').simplified();
        lines.push_back(std::move(l));
    }
    return lines;
}
