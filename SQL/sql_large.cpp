// Large values' literals and LOAD DATA fields, written piece by piece.
#include "SQL/sql_large.h"

#include "TK/tk_singl.h"
#include "UDB/udb_rec.h"

namespace {

// The escape of a byte in each form ('\0' when it goes as it is).
char literal_escape(char c) noexcept
{
    // The INSERT literal escapes only NUL, carriage return, backslash and the quote; a newline or
    // tab goes inside the quotes as it is, and '\0' as the result means the byte is copied
    // unchanged.
    switch (c) {
    case '\0': return '0';
    case '\r': return 'r';
    case '\\': return '\\';
    case '\'': return '\'';
    default: return '\0';
    }
}

// The LOAD DATA field escapes newline and tab as well as the literal's bytes, so a field never
// holds a bare line or field separator of those kinds.
char load_data_escape(char c) noexcept
{
    switch (c) {
    case '\0': return '0';
    case '\\': return '\\';
    case '\'': return '\'';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return '\0';
    }
}

template <char (*Escape)(char)>
std::size_t escaped_size(std::string_view text) noexcept
{
    // Each escaped byte grows by one backslash, so the size is the length plus one per escaped
    // byte: "a'b" takes 4 bytes.
    std::size_t n = text.size();
    for (char c : text)
        if (Escape(c) != '\0') ++n;
    return n;
}

template <char (*Escape)(char)>
void append_escaped(std::string& out, std::string_view text)
{
    // Bytes that need no escape are copied in runs, one append per run rather than one per byte.
    std::size_t run = 0;  // start of the bytes that go as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char e = Escape(text[i]);
        if (e == '\0') continue;
        out.append(text.data() + run, i - run);
        out += '\\';
        out += e;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

}  // namespace

sql_large_text::sql_large_text(const udb_field& value, form f) : m_form(f)
{
    m_binary = value.vartype() == VT_BYTE_ARRAY;
    TK_ASSERT(m_binary || value.vartype() == VT_BSTR);
    if (m_binary) {
        const auto& bytes = value.bytes();
        m_data = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
        m_data = value.bstr();
    }
    // The 2 counts the delimiters: both quotes, or "0x" for a hex literal, which has no closing
    // mark; three bytes in hex take 2 + 6 = 8.
    if (m_form == form::load_data)
        m_size = 2 + escaped_size<load_data_escape>(m_data);
    else if (m_binary)
        m_size = 2 + 2 * m_data.size();
    else
        m_size = 2 + escaped_size<literal_escape>(m_data);
    tk_trace(1, "sql_large_text(%d bytes as %d)", static_cast<int>(m_data.size()), static_cast<int>(m_size));
}

bool sql_large_text::next(std::string& out, std::size_t bytes)
{
    if (m_closed) return false;
    const bool hex = m_binary && m_form == form::literal;
    // An empty value is opened and closed in the same first call, giving '' or 0x.
    if (!m_opened) {
        m_opened = true;
        out += hex ? "0x" : "'";
    }
    const std::string_view piece = m_data.substr(m_at, bytes);
    m_at += piece.size();
    if (hex) {
        static const char digits[] = "0123456789ABCDEF";
        const std::size_t start = out.size();
        out.resize(start + 2 * piece.size());
        char* p = out.data() + start;
        for (char c : piece) {
            // The high four bits come first: the byte 0xA5 gives "A5".
            const auto b = static_cast<unsigned char>(c);
            *p++ = digits[b >> 4];
            *p++ = digits[b & 15];
        }
    } else if (m_form == form::load_data) {
        append_escaped<load_data_escape>(out, piece);
    } else {
        append_escaped<literal_escape>(out, piece);
    }
    // The closing quote follows the last piece only, so the pieces joined are exactly m_size
    // bytes.
    if (m_at >= m_data.size()) {
        m_closed = true;
        if (!hex) out += '\'';
    }
    return true;
}
