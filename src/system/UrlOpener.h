#pragma once
// Opening a web address in the user's default browser, behind a seam so the
// menu action can be tested without launching anything.

#include <QString>
#include <QUrl>

#include <functional>

class TUrlOpener {
public:
    // Told once: whether a program took the address, and if not, why.
    using TDone = std::function<void(bool opened, const QString& reason)>;
    virtual ~TUrlOpener() = default;
    virtual void Open(const QUrl& url, TDone done) = 0;
};

// Through xdg-open when the system has it (its exit status tells whether a
// browser took the address), else through Qt's own search for a browser.
// Never waits: the outcome arrives from the event loop.
class TDesktopUrlOpener final : public TUrlOpener {
public:
    void Open(const QUrl& url, TDone done) override;
    // How long xdg-open may run before the address counts as opened (some
    // desktops keep it running as long as the browser).
    int FGraceMs = 20000;
};
