/*
 * Writes JSON straight into Out as it goes; callers pair Open and Close themselves, and the class
 * only tracks whether a comma is due. FFirst is true right after an opening bracket or a key, so
 * the next item gets no comma, and every later value or key is prefixed with one. For example,
 * Open('{'), Field("a",1), Field("b",true), Close('}') gives {"a":1,"b":true}.
 */
#pragma once
// A small JSON writer: the lists may hold thousands of rows, written on
// the window's thread, so without a document tree in between.

#include <QByteArray>
#include <QStringView>

#include <cstdio>
#include <type_traits>

class TJson {
public:
    QByteArray Out;
    // An opening bracket is itself a value, so it takes a comma when it follows a sibling, as the
    // second object of an array does.
    void Open(char c) { Comma(); Out.append(c); FFirst = true; }
    // FFirst is set to false here so that the sibling after a closed object or array gets its
    // comma.
    void Close(char c) { Out.append(c); FFirst = false; }
    void Key(const char* name)
    {
        Comma();
        // The name is appended without escaping, so only plain literal names belong here.
        Out.append('"').append(name).append("\":");
        FFirst = true;
    }
    void String(QStringView text)
    {
        Comma();
        Escape(text.toUtf8());
    }
    void Bytes(const QByteArray& utf8)
    {
        Comma();
        Escape(utf8);
    }
    void Number(qint64 n)
    {
        Comma();
        Out.append(QByteArray::number(n));
    }
    void Bool(bool b)
    {
        Comma();
        Out.append(b ? "true" : "false");
    }
    void Null()
    {
        Comma();
        Out.append("null");
    }
    void Raw(const QByteArray& json)
    {
        Comma();
        Out.append(json);
    }
    template <typename T>
    void Field(const char* name, const T& value)
    {
        Key(name);
        // bool is tested first because bool is also an integral type; any other type must convert
        // to QStringView.
        if constexpr (std::is_same_v<T, bool>)
            Bool(value);
        else if constexpr (std::is_integral_v<T>)
            Number(value);
        else
            String(value);
    }

private:
    bool FFirst = true;
    void Comma()
    {
        if (!FFirst)
            Out.append(',');
        FFirst = false;
    }
    void Escape(const QByteArray& s)
    {
        Out.append('"');
        for (const char ch : s) {
            // The cast makes UTF-8 bytes of 0x80 and above compare as large values, so they pass
            // to the default branch and are copied unchanged.
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"': Out.append("\\\""); break;
            case '\\': Out.append("\\\\"); break;
            case '\n': Out.append("\\n"); break;
            case '\r': Out.append("\\r"); break;
            case '\t': Out.append("\\t"); break;
            // "</script>" and the like can never close anything.
            case '<': Out.append("\\u003c"); break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof(buf), "\\u%04x", c);
                    Out.append(buf);
                } else {
                    Out.append(ch);
                }
            }
        }
        Out.append('"');
    }
};
