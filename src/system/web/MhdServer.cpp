// The web server library: GNU libmicrohttpd (TLS through GnuTLS) behind the
// plain interface of WebServerPlugin.h. A thread per connection, so a slow
// or hostile client holds only its own thread; limits on connections (in all
// and per address), header and body size, idle time and the time a request
// may take to arrive; the threads run at a lower priority than the window's.

#include "system/WebServerPlugin.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using TClockPoint = std::chrono::steady_clock::time_point;

struct TServer {
    TpmWebConfig Config{};
    std::string Cert, Key;
    MHD_Daemon* Daemon = nullptr;
    unsigned short Port = 0;

    // Connections by their socket, with the moment their request must be in.
    std::mutex Mutex;
    std::condition_variable Wake;
    struct TWatch {
        TClockPoint Deadline;
        bool Cut = false;
    };
    std::map<MHD_Connection*, std::pair<int, TWatch>> Connections;
    bool Stopping = false;
    std::thread Watchdog;
};

// One request while it arrives.
struct TRequestState {
    std::string Body;
    bool TooLarge = false;
};

void Fill(char* out, size_t size, const std::string& text)
{
    if (out && size > 0)
        std::snprintf(out, size, "%s", text.c_str());
}

// Below the window's thread: a busy page never takes the CPU from a bell.
void LowerPriority() { setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10); }

std::string PeerText(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof(text));
    else if (a->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
        // An IPv4 client on the dual-stack socket is named as IPv4.
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof(text));
        else
            inet_ntop(AF_INET6, &v6, text, sizeof(text));
    }
    return text;
}

const char* Header(MHD_Connection* connection, const char* name)
{
    const char* v = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return v ? v : "";
}

MHD_Result Plain(MHD_Connection* connection, unsigned status, const char* text)
{
    MHD_Response* r = MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
    if (!r)
        return MHD_NO;
    MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
    MHD_add_response_header(r, "Connection", "close");
    const MHD_Result ok = MHD_queue_response(connection, status, r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char* uploadData, size_t* uploadSize, void** state)
{
    auto* server = static_cast<TServer*>(cls);
    auto* request = static_cast<TRequestState*>(*state);
    if (!request) {
        request = new TRequestState;
        *state = request;
        // A body announced too large is refused before a byte of it is read.
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length && std::strtoull(length, nullptr, 10) > server->Config.MaxBodyBytes) {
            request->TooLarge = true;
            return Plain(connection, MHD_HTTP_CONTENT_TOO_LARGE, "请求内容过大");
        }
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        if (!request->TooLarge) {
            if (request->Body.size() + *uploadSize > server->Config.MaxBodyBytes) {
                request->TooLarge = true;
                request->Body.clear();
            } else {
                request->Body.append(uploadData, *uploadSize);
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (request->TooLarge)
        return Plain(connection, MHD_HTTP_CONTENT_TOO_LARGE, "请求内容过大");

    const std::string peer = PeerText(connection);
    TpmWebRequest in{method,
                     url,
                     Header(connection, MHD_HTTP_HEADER_COOKIE),
                     Header(connection, "X-CSRF-Token"),
                     Header(connection, MHD_HTTP_HEADER_CONTENT_TYPE),
                     request->Body.data(),
                     request->Body.size(),
                     peer.c_str()};
    TpmWebReply out{500, "text/plain; charset=utf-8", nullptr, "", 0, nullptr};
    server->Config.Handle(server->Config.Context, &in, &out);
    MHD_Response* r = MHD_create_response_from_buffer(out.BodySize, const_cast<char*>(out.Body), MHD_RESPMEM_MUST_COPY);
    MHD_Result ok = MHD_NO;
    if (r) {
        if (out.ContentType)
            MHD_add_response_header(r, "Content-Type", out.ContentType);
        // "Name: value" lines.
        for (const char* line = out.Headers; line && *line;) {
            const char* end = std::strchr(line, '\n');
            const std::string text(line, end ? size_t(end - line) : std::strlen(line));
            if (const size_t colon = text.find(':'); colon != std::string::npos) {
                size_t value = colon + 1;
                while (value < text.size() && text[value] == ' ')
                    ++value;
                MHD_add_response_header(r, text.substr(0, colon).c_str(), text.c_str() + value);
            }
            line = end ? end + 1 : nullptr;
        }
        ok = MHD_queue_response(connection, unsigned(out.Status), r);
        MHD_destroy_response(r);
    }
    if (server->Config.Release)
        server->Config.Release(server->Config.Context, out.Token);
    return ok;
}

void Completed(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode)
{
    delete static_cast<TRequestState*>(*state);
    *state = nullptr;
    // The next request on a kept connection has its own time.
    auto* server = static_cast<TServer*>(cls);
    std::lock_guard lock(server->Mutex);
    if (auto it = server->Connections.find(connection); it != server->Connections.end())
        it->second.second.Deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(server->Config.RequestTimeoutMs);
}

void Notify(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
{
    auto* server = static_cast<TServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        LowerPriority();
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info)
            return;
        std::lock_guard lock(server->Mutex);
        server->Connections[connection] = {
            info->connect_fd,
            {std::chrono::steady_clock::now() + std::chrono::milliseconds(server->Config.RequestTimeoutMs), false}};
    } else {
        // Before the socket is closed: the watchdog never touches a socket
        // number that another connection may have been given.
        std::lock_guard lock(server->Mutex);
        server->Connections.erase(connection);
    }
}

// A client that sends a byte now and then keeps an idle timeout from ever
// coming; its request still has to arrive within its time. Its socket is
// shut down, and its own thread closes it.
void Watch(TServer* server)
{
    std::unique_lock lock(server->Mutex);
    while (!server->Stopping) {
        server->Wake.wait_for(lock, std::chrono::milliseconds(200));
        const TClockPoint now = std::chrono::steady_clock::now();
        for (auto& [connection, entry] : server->Connections)
            if (!entry.second.Cut && now > entry.second.Deadline) {
                entry.second.Cut = true;
                ::shutdown(entry.first, SHUT_RDWR);
            }
    }
}

void Logger(void*, const char*, va_list) {}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%HH" decoded in place, but never into a zero byte: "/%00x" would
// otherwise reach the handler as "/", a path other than the one asked for.
size_t Unescape(void*, MHD_Connection*, char* s)
{
    char* out = s;
    for (const char* in = s; *in;) {
        const int hi = in[0] == '%' ? HexValue(in[1]) : -1;
        const int lo = hi >= 0 ? HexValue(in[2]) : -1;
        if (lo >= 0 && (hi | lo) != 0) {
            *out++ = char(hi * 16 + lo);
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    return size_t(out - s);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* tpm_web_start(const TpmWebConfig* config, char* error, size_t errorSize)
{
    if (!config || config->Version != TpmWebVersion || !config->Handle) {
        Fill(error, errorSize, "网页服务库的版本不符");
        return nullptr;
    }
    auto* server = new TServer;
    server->Config = *config;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ITC;
    sockaddr_in loopback{};
    if (config->LoopbackOnly) {
        loopback.sin_family = AF_INET;
        loopback.sin_port = htons(config->Port);
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        if (!MHD_is_feature_supported(MHD_FEATURE_TLS)) {
            Fill(error, errorSize, "网页服务库不支持 HTTPS");
            delete server;
            return nullptr;
        }
        server->Cert = config->CertPem ? config->CertPem : "";
        server->Key = config->KeyPem ? config->KeyPem : "";
        flags |= MHD_USE_TLS | MHD_USE_DUAL_STACK;
    }
    // The server's threads are made by this thread and take its priority.
    std::string startError;
    std::thread starter([&] {
        LowerPriority();
        MHD_OptionItem tls[] = {
            {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(server->Key.c_str())},
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(server->Cert.c_str())},
            {MHD_OPTION_END, 0, nullptr}};
        MHD_OptionItem local[] = {{MHD_OPTION_SOCK_ADDR, 0, &loopback}, {MHD_OPTION_END, 0, nullptr}};
        server->Daemon = MHD_start_daemon(
            flags, config->Port, nullptr, nullptr, &Access, server,
            MHD_OPTION_ARRAY, config->LoopbackOnly ? local : tls,
            MHD_OPTION_CONNECTION_LIMIT, config->MaxConnections,
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, config->MaxPerAddress,
            MHD_OPTION_CONNECTION_TIMEOUT, config->IdleTimeoutS,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, config->MaxHeaderBytes,
            MHD_OPTION_THREAD_STACK_SIZE, size_t(256 * 1024),
            MHD_OPTION_NOTIFY_COMPLETED, &Completed, server,
            MHD_OPTION_NOTIFY_CONNECTION, &Notify, server,
            MHD_OPTION_EXTERNAL_LOGGER, &Logger, nullptr,
            MHD_OPTION_STRICT_FOR_CLIENT, 1,
            MHD_OPTION_UNESCAPE_CALLBACK, &Unescape, nullptr,
            MHD_OPTION_END);
        if (!server->Daemon)
            startError = errno == EADDRINUSE ? "端口已被占用" : std::string("无法在该端口监听：") + std::strerror(errno);
    });
    starter.join();
    if (!server->Daemon) {
        Fill(error, errorSize, startError);
        delete server;
        return nullptr;
    }
    if (const MHD_DaemonInfo* info = MHD_get_daemon_info(server->Daemon, MHD_DAEMON_INFO_BIND_PORT))
        server->Port = info->port;
    server->Watchdog = std::thread(&Watch, server);
    return server;
}

__attribute__((visibility("default"))) void tpm_web_stop(void* handle)
{
    auto* server = static_cast<TServer*>(handle);
    if (!server)
        return;
    // The port is free at once; the threads are waited for elsewhere.
    // Shut down before it is closed: a close alone leaves the socket
    // listening while the server's thread still polls it, and a restart on
    // the same port would find it taken.
    const MHD_socket listen = MHD_quiesce_daemon(server->Daemon);
    if (listen != MHD_INVALID_SOCKET) {
        ::shutdown(listen, SHUT_RDWR);
        ::close(listen);
    }
    std::thread([server] {
        {
            std::lock_guard lock(server->Mutex);
            // Whatever is still under way ends now.
            for (auto& [connection, entry] : server->Connections)
                ::shutdown(entry.first, SHUT_RDWR);
        }
        MHD_stop_daemon(server->Daemon);
        {
            std::lock_guard lock(server->Mutex);
            server->Stopping = true;
        }
        server->Wake.notify_all();
        server->Watchdog.join();
        if (server->Config.Stopped)
            server->Config.Stopped(server->Config.Context);
        delete server;
    }).detach();
}

__attribute__((visibility("default"))) unsigned short tpm_web_port(void* handle)
{
    return handle ? static_cast<TServer*>(handle)->Port : 0;
}

__attribute__((visibility("default"))) const char* tpm_web_version()
{
    static const std::string text = std::string("GNU libmicrohttpd ") + MHD_get_version();
    return text.c_str();
}
}
