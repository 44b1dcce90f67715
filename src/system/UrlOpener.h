#pragma once
// Opening a web address in the user's default browser, behind a seam so the
// menu action can be tested without launching anything.

#include <QUrl>

class TUrlOpener {
public:
    virtual ~TUrlOpener() = default;
    virtual void Open(const QUrl& url) = 0;
};

class TDesktopUrlOpener final : public TUrlOpener {
public:
    void Open(const QUrl& url) override;
};
