/*
 * Loads the web server library with dlopen on first need, keeps its four entry points in
 * file-scope statics, and drives it through TWebServer. Start passes the library a config with
 * plain function pointers and a heap TContext. The library's threads call Handle for each request,
 * Release with the token of each reply, and Stopped once connections end, which frees the context.
 * The library is looked for in the set directory, or else next to the executable and then in the
 * install directory.
 */
#include "system/WebServer.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <cstring>
#include <mutex>

#include <dlfcn.h>

#include "system/WebServerPlugin.h"

namespace {
const char* const LibraryName = "TimingPlayMusic-web.so";

std::mutex LibraryMutex;
QString LibraryDir;
std::atomic<bool> Loaded{false};
struct TEntries {
    TpmWebStart Start = nullptr;
    TpmWebStop Stop = nullptr;
    TpmWebPort Port = nullptr;
    TpmWebVersionText Version = nullptr;
} Entries;

QString ProgramDir()
{
    // The running executable's directory, taken from the /proc/self/exe link with links resolved.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

// The library's entries, or false with the reason. Never unloaded: its
// threads may outlive a stop.
bool Load(QString* reason)
{
    std::lock_guard lock(LibraryMutex);
    // Loaded is set only after every entry point resolved, so a failed load is tried again on the
    // next call.
    if (Loaded)
        return true;
    QString path;
    // When no candidate file exists, path keeps the last candidate, so dlopen's error names it.
    for (const QString& dir : LibraryDir.isEmpty() ? QStringList{ProgramDir(), QStringLiteral(TPM_DECODER_INSTALL_DIR)}
                                                   : QStringList{LibraryDir}) {
        path = dir + u'/' + QLatin1String(LibraryName);
        if (QFileInfo::exists(path))
            break;
    }
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *reason = QStringLiteral("无法加载网页服务库 %1（%2）").arg(path, QString::fromLocal8Bit(dlerror()));
        return false;
    }
    Entries.Start = reinterpret_cast<TpmWebStart>(dlsym(handle, "tpm_web_start"));
    Entries.Stop = reinterpret_cast<TpmWebStop>(dlsym(handle, "tpm_web_stop"));
    Entries.Port = reinterpret_cast<TpmWebPort>(dlsym(handle, "tpm_web_port"));
    Entries.Version = reinterpret_cast<TpmWebVersionText>(dlsym(handle, "tpm_web_version"));
    if (!Entries.Start || !Entries.Stop || !Entries.Port || !Entries.Version) {
        *reason = QStringLiteral("网页服务库 %1 不完整").arg(path);
        return false;
    }
    Loaded = true;
    return true;
}
}  // namespace

// What the server's threads hold: the handler and the answers still out.
// It goes when the library says every connection has ended.
struct TWebServer::TContext {
    THandler Handler;
    std::string Cert, Key;

    struct TOut {
        TWebAnswer Answer;
    };
    // Runs on the library's threads: it copies the request into Qt types and calls the handler
    // there, off the main thread.
    static void Handle(void* context, const TpmWebRequest* in, TpmWebReply* out)
    {
        auto* self = static_cast<TContext*>(context);
        TWebRequest request;
        request.Method = in->Method;
        request.Path = in->Path;
        request.Cookie = in->Cookie;
        request.CsrfToken = in->CsrfToken;
        request.ContentType = in->ContentType;
        request.Body = QByteArray(in->Body, qsizetype(in->BodySize));
        request.Peer = QString::fromLatin1(in->Peer);
        // The answer stays on the heap until Release gets it back as Token, because the library
        // reads the pointers set below after Handle returns.
        auto* held = new TOut;
        try {
            held->Answer = self->Handler(request);
        } catch (...) {
            // A throwing handler becomes a 500 reply instead of an exception crossing into the
            // library.
            held->Answer = TWebAnswer{500, "text/plain; charset=utf-8", {}, "内部错误"};
        }
        // Nul-terminated texts for the library.
        held->Answer.ContentType.append('\0');
        held->Answer.Headers.append('\0');
        out->Status = held->Answer.Status;
        out->ContentType = held->Answer.ContentType.constData();
        out->Headers = held->Answer.Headers.constData();
        out->Body = held->Answer.Body.constData();
        out->BodySize = size_t(held->Answer.Body.size());
        out->Token = held;
    }
    static void Release(void*, void* token) { delete static_cast<TOut*>(token); }
    static void Stopped(void* context) { delete static_cast<TContext*>(context); }
};

TWebServer::TWebServer() = default;

TWebServer::~TWebServer() { Stop(); }

bool TWebServer::Start(const TWebOptions& options, THandler handler, QString* error)
{
    // Any running server is stopped first, so a second Start replaces it.
    Stop();
    QString reason;
    if (!Load(&reason)) {
        if (error)
            *error = reason;
        return false;
    }
    // The PEM texts are copied into the context, so the C pointers in config stay valid after
    // Start returns, until Stopped frees the context.
    auto* context = new TContext{std::move(handler), options.CertPem.toStdString(), options.KeyPem.toStdString()};
    TpmWebConfig config{};
    config.Version = TpmWebVersion;
    config.Port = options.Port;
    config.LoopbackOnly = options.LoopbackOnly ? 1 : 0;
    config.CertPem = context->Cert.c_str();
    config.KeyPem = context->Key.c_str();
    config.MaxConnections = options.MaxConnections;
    config.MaxPerAddress = options.MaxPerAddress;
    config.IdleTimeoutS = options.IdleTimeoutS;
    config.RequestTimeoutMs = options.RequestTimeoutMs;
    config.MaxHeaderBytes = options.MaxHeaderBytes;
    config.MaxBodyBytes = options.MaxBodyBytes;
    config.Handle = &TContext::Handle;
    config.Release = &TContext::Release;
    config.Stopped = &TContext::Stopped;
    config.Context = context;
    char text[256] = {};
    FServer = Entries.Start(&config, text, sizeof(text));
    // On a failed start the context is freed here, and text holds the library's reason.
    if (!FServer) {
        delete context;
        if (error)
            *error = QString::fromUtf8(text);
        return false;
    }
    return true;
}

void TWebServer::Stop()
{
    // exchange clears FServer before the library call, so Port and a repeated Stop both see no
    // server.
    if (FServer)
        Entries.Stop(std::exchange(FServer, nullptr));
}

unsigned short TWebServer::Port() const { return FServer ? Entries.Port(FServer) : 0; }

QString TWebServer::LibraryVersion()
{
    QString reason;
    return Load(&reason) ? QString::fromUtf8(Entries.Version()) : QString();
}

void TWebServer::SetLibraryDir(const QString& dir)
{
    std::lock_guard lock(LibraryMutex);
    LibraryDir = dir;
}

bool TWebServer::IsLoaded() { return Loaded; }
