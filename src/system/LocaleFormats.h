#pragma once
// The user's short date and time formats.
//
// Linux keeps no per-user format items that other programs follow, so the
// Linux implementation reads the formats of the system locale and never
// changes anything outside this program: SetFormats only records the formats
// this program takes as its own, which later reads report. The program's own
// date and time texts stay "yyyy-MM-dd" and "HH:mm:ss" either way.

#include <QString>

#include <optional>

class TLocaleFormats {
public:
    virtual ~TLocaleFormats() = default;
    virtual QString ShortDateFormat() const = 0;
    virtual QString TimeFormat() const = 0;
    virtual void SetFormats(const QString& shortDate, const QString& time) = 0;
};

class TSystemLocaleFormats final : public TLocaleFormats {
public:
    // QLocale::system()'s short date format, or the one last set here.
    QString ShortDateFormat() const override;
    // QLocale::system()'s short time format, or the one last set here.
    QString TimeFormat() const override;
    void SetFormats(const QString& shortDate, const QString& time) override;

private:
    std::optional<QString> FShortDate;
    std::optional<QString> FTime;
};
