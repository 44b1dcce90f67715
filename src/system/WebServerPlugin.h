#pragma once
// The interface between the program and its web server library
// (TimingPlayMusic-web.so, loaded only when the web page is switched on).
// Plain C types: the library is built apart and bound with dlopen.

#include <cstddef>

extern "C" {

struct TpmWebRequest {
    const char* Method;
    const char* Path;         // decoded, without the query
    const char* Cookie;       // the Cookie header, or ""
    const char* CsrfToken;    // the X-CSRF-Token header, or ""
    const char* ContentType;  // or ""
    const char* Body;
    size_t BodySize;
    const char* Peer;  // the client's address, as text
};

// What the handler answers. The texts stay valid until release(token).
struct TpmWebReply {
    int Status;
    const char* ContentType;
    const char* Headers;  // more header lines, "Name: value\n" each; may be null
    const char* Body;
    size_t BodySize;
    void* Token;
};

// Runs on the server's own threads, one request at a time per connection.
typedef void (*TpmWebHandle)(void* context, const TpmWebRequest* request, TpmWebReply* reply);
typedef void (*TpmWebRelease)(void* context, void* token);

struct TpmWebConfig {
    int Version;            // TpmWebVersion
    unsigned short Port;    // 0: any free port (tests)
    int LoopbackOnly;       // plain HTTP on 127.0.0.1 only
    const char* CertPem;    // HTTPS unless LoopbackOnly
    const char* KeyPem;
    unsigned MaxConnections;
    unsigned MaxPerAddress;
    unsigned IdleTimeoutS;      // no byte for this long closes a connection
    unsigned RequestTimeoutMs;  // a request must have come whole within this
    size_t MaxHeaderBytes;
    size_t MaxBodyBytes;
    TpmWebHandle Handle;
    TpmWebRelease Release;
    // Called once, from the server's thread, when every connection has
    // ended after a stop: the context may go then.
    void (*Stopped)(void* context);
    void* Context;
};

enum { TpmWebVersion = 1 };

// Starts listening; null with the reason in error when it cannot.
typedef void* (*TpmWebStart)(const TpmWebConfig* config, char* error, size_t errorSize);
// Stops listening at once; connections under way end on their own threads,
// and release() is called for each reply still out. Returns without waiting.
typedef void (*TpmWebStop)(void* server);
// The port it listens on.
typedef unsigned short (*TpmWebPort)(void* server);
// The library's name and version, for "关于" and the settings.
typedef const char* (*TpmWebVersionText)();
}
