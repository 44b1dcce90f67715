#pragma once
// The web page's HTTP(S) server: the library TimingPlayMusic-web.so (GNU
// libmicrohttpd), loaded the first time the page is switched on and never
// before, so a program with the page off maps none of it. Requests are
// answered on the server's own threads by the handler given to Start.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

struct TWebRequest {
    QByteArray Method, Path, Cookie, CsrfToken, ContentType, Body;
    QString Peer;
};

struct TWebAnswer {
    int Status = 200;
    QByteArray ContentType = "application/json; charset=utf-8";
    QByteArray Headers;  // "Name: value\n" lines
    QByteArray Body;
};

struct TWebOptions {
    unsigned short Port = 8443;
    bool LoopbackOnly = false;  // plain HTTP on 127.0.0.1; else HTTPS on every address
    QByteArray CertPem, KeyPem;
    unsigned MaxConnections = 64;
    unsigned MaxPerAddress = 16;
    unsigned IdleTimeoutS = 10;
    unsigned RequestTimeoutMs = 10000;
    size_t MaxHeaderBytes = 16 * 1024;
    size_t MaxBodyBytes = 64 * 1024;
};

class TWebServer {
public:
    using THandler = std::function<TWebAnswer(const TWebRequest&)>;
    TWebServer();
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    // Listens (stopping a server that ran); false with the reason in words
    // for the user. The handler is called on the server's threads until
    // every connection has ended after Stop, which may be after Stop returns.
    bool Start(const TWebOptions& options, THandler handler, QString* error);
    // Stops listening at once; requests under way finish on their threads.
    void Stop();
    bool Running() const { return FServer != nullptr; }
    unsigned short Port() const;

    // The library's file and its version ("GNU libmicrohttpd 0.9.75").
    static QString LibraryVersion();
    // Where the library is looked for (tests); the program's folder and the
    // package's library folder otherwise.
    static void SetLibraryDir(const QString& dir);
    // Whether this process has loaded the library (the page was switched on).
    static bool IsLoaded();

private:
    struct TContext;
    void* FServer = nullptr;
};
