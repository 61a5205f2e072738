// Character-set helpers (see tds_text.h).
#include "tds_text.h"

#include <cstdint>

namespace tds {
namespace {

// CP1252 0x80-0x9F; 0 marks an unassigned byte.
constexpr uint16_t cp1252_high[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Decodes one code point from UTF-8 at i (advancing i); U+FFFD when invalid.
uint32_t next_cp(std::string_view s, size_t& i)
{
    // Reading the byte advances i even when it turns out invalid, so a stray continuation byte
    // yields one U+FFFD and decoding resumes at the next byte.
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    // n is the number of continuation bytes the lead byte announces: 0xF0 and above three, 0xE0
    // two, 0xC0 one; bytes 0x80-0xBF cannot start a sequence.
    int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (n < 0) return 0xFFFD;
    // The mask keeps the payload bits of the lead byte: 0x1F for n=1, 0x0F for n=2, 0x07 for n=3.
    // Example: C3 A9 gives cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    uint32_t cp = b & (0x3F >> n);
    for (int k = 0; k < n; ++k) {
        // A truncated or interrupted sequence gives U+FFFD; i is left on the offending byte, so
        // the next call decodes it afresh.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

// Picks the 1-4 byte form by the limits 0x80, 0x800 and 0x10000. For example, 0xE9 becomes C3 A9.
void put_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Writes the low byte first. Callers pass values below 0x10000, so the two bytes hold the whole
// unit.
void put_u16(std::string& out, uint32_t u)
{
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
}

// Only ASCII a-z are folded. The bytes of multi-byte UTF-8 characters pass unchanged, so non-ASCII
// letters compare exactly.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

} // namespace

std::string utf8_to_utf16le(std::string_view utf8)
{
    std::string out;
    // The reservation is exact for ASCII input, which takes two bytes per character.
    out.reserve(utf8.size() * 2);
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = next_cp(utf8, i);
        // Code points above the BMP become a surrogate pair. Example: U+1F600 gives 0xF600 after
        // the subtraction, then high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_u16(out, 0xD800 + (cp >> 10));
            put_u16(out, 0xDC00 + (cp & 0x3FF));
        } else {
            put_u16(out, cp);
        }
    }
    return out;
}

std::string utf16le_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() / 2);
    // A trailing odd byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        // A high surrogate is paired only when two more bytes exist and they hold a low surrogate.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            uint32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                // Together with the loop's own step of 2, this skips both units of the pair.
                i += 2;
                continue;
            }
        }
        // A surrogate left over here has no partner, so it becomes U+FFFD.
        put_utf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
}

size_t utf16_units(std::string_view utf8)
{
    size_t n = 0;
    // Counts units the same way utf8_to_utf16le emits them, so write_message can compute token
    // lengths without encoding first.
    for (size_t i = 0; i < utf8.size();) n += next_cp(utf8, i) >= 0x10000 ? 2 : 1;
    return n;
}

std::string utf8_to_cp1252(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = next_cp(utf8, i);
        // Below 0x80 and from 0xA0 to 0xFF, the code point equals the CP1252 byte, so it is copied
        // directly.
        if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) {
            out += static_cast<char>(cp);
            continue;
        }
        char c = '?';
        // Reverse lookup over the 0x80-0x9F table: a match at index k gives byte 0x80 + k, and no
        // match leaves '?'.
        for (int k = 0; k < 32; ++k)
            if (cp1252_high[k] == cp && cp != 0) c = static_cast<char>(0x80 + k);
        out += c;
    }
    return out;
}

std::string cp1252_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        uint32_t cp = b;
        // Bytes whose table entry is 0 keep their own value as the code point, so every byte
        // decodes to something.
        if (b >= 0x80 && b < 0xA0) cp = cp1252_high[b - 0x80] ? cp1252_high[b - 0x80] : b;
        put_utf8(out, cp);
    }
    return out;
}

bool ci_equal(std::string_view a, std::string_view b)
{
    // fold maps one byte to one byte, so strings of different lengths never match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

int ci_compare(std::string_view a, std::string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(fold(a[i]));
        const auto y = static_cast<unsigned char>(fold(b[i]));
        // Folded bytes are compared unsigned, so bytes 0x80 and above order after all ASCII.
        if (x != y) return x < y ? -1 : 1;
    }
    // When one string is a prefix of the other, the shorter one orders first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = fold(c);
    return out;
}

namespace {

// Matches the pattern from pi against the text from ti, recursing at each %. It succeeds only when
// the pattern and the text are both used up.
bool like_at(std::string_view p, size_t pi, std::string_view t, size_t ti, bool cs)
{
    // This local fold shadows tds::fold; with cs set, characters compare exactly.
    const auto fold = [cs](char c) { return cs ? c : tds::fold(c); };
    while (pi < p.size()) {
        const char c = p[pi];
        if (c == '%') {
            while (pi < p.size() && p[pi] == '%') ++pi;
            if (pi == p.size()) return true;
            // Tries every split point up to and including the end of the text. Each % in the
            // pattern multiplies the backtracking work.
            for (size_t k = ti; k <= t.size(); ++k)
                if (like_at(p, pi, t, k, cs)) return true;
            return false;
        }
        // Every element except % must consume one text character, so running out of text here
        // means no match.
        if (ti >= t.size()) return false;
        if (c == '_') {
            ++pi;
            ++ti;
            continue;
        }
        if (c == '[') {
            // A '[' with no later ']' falls through and is matched as a literal '['.
            const size_t close = p.find(']', pi + 1);
            if (close != std::string_view::npos) {
                std::string_view set = p.substr(pi + 1, close - pi - 1);
                bool neg = !set.empty() && set[0] == '^';
                if (neg) set.remove_prefix(1);
                const char x = fold(t[ti]);
                bool hit = false;
                for (size_t k = 0; k < set.size(); ++k) {
                    // A range needs a character after the dash. A dash at the end of the set is
                    // literal, so [a-] matches 'a' or '-'.
                    if (k + 2 < set.size() && set[k + 1] == '-') {
                        if (x >= fold(set[k]) && x <= fold(set[k + 2])) hit = true;
                        k += 2;
                    } else if (fold(set[k]) == x) {
                        hit = true;
                    }
                }
                // Fails on a plain set that missed, or on a ^ set that hit.
                if (hit == neg) return false;
                pi = close + 1;
                ++ti;
                continue;
            }
        }
        if (fold(c) != fold(t[ti])) return false;
        ++pi;
        ++ti;
    }
    // The pattern is used up, so it matches only if the text is too; for example, "ab" does not
    // match "abc".
    return ti == t.size();
}

} // namespace

bool like_match(std::string_view pattern, std::string_view text, bool case_sensitive)
{
    return like_at(pattern, 0, text, 0, case_sensitive);
}

} // namespace tds
