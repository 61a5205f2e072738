// UTF-8 decoding and Unicode simple case folding.
#include "TK/tk_fold.h"

#include <algorithm>
#include <iterator>

namespace {

// One run of code points [first, last], every stride-th of which folds to
// itself + delta. Generated from the Unicode case-folding data (C and S
// entries) by TK/tk_fold_gen.py; sorted by first.
struct fold_run {
    // Lowest code point of the run, inclusive; the table is searched by this field, so rows must
    // stay ascending.
    std::uint32_t first;
    // Highest code point of the run, inclusive; a code point above it but below the next run's
    // first has no mapping.
    std::uint32_t last;
    // Signed offset added to a matching code point; it can be negative.
    std::int32_t delta;
    // Step between mapped code points, counted from first; 2 means only first, first + 2, ... fold
    // and the ones between stay unchanged.
    std::uint32_t stride;
};

// Binary-searched by tk_fold_code_point, so rows must be sorted by first and must not overlap.
constexpr fold_run k_fold_runs[] = {
    {0x00041, 0x0005A, 32, 1},
    {0x000B5, 0x000B5, 775, 1},
    {0x000C0, 0x000D6, 32, 1},
    {0x000D8, 0x000DE, 32, 1},
    {0x00100, 0x0012E, 1, 2},
    {0x00132, 0x00136, 1, 2},
    {0x00139, 0x00147, 1, 2},
    {0x0014A, 0x00176, 1, 2},
    {0x00178, 0x00178, -121, 1},
    {0x00179, 0x0017D, 1, 2},
    {0x0017F, 0x0017F, -268, 1},
    {0x00181, 0x00181, 210, 1},
    {0x00182, 0x00184, 1, 2},
    {0x00186, 0x00186, 206, 1},
    {0x00187, 0x00187, 1, 1},
    {0x00189, 0x0018A, 205, 1},
    {0x0018B, 0x0018B, 1, 1},
    {0x0018E, 0x0018E, 79, 1},
    {0x0018F, 0x0018F, 202, 1},
    {0x00190, 0x00190, 203, 1},
    {0x00191, 0x00191, 1, 1},
    {0x00193, 0x00193, 205, 1},
    {0x00194, 0x00194, 207, 1},
    {0x00196, 0x00196, 211, 1},
    {0x00197, 0x00197, 209, 1},
    {0x00198, 0x00198, 1, 1},
    {0x0019C, 0x0019C, 211, 1},
    {0x0019D, 0x0019D, 213, 1},
    {0x0019F, 0x0019F, 214, 1},
    {0x001A0, 0x001A4, 1, 2},
    {0x001A6, 0x001A6, 218, 1},
    {0x001A7, 0x001A7, 1, 1},
    {0x001A9, 0x001A9, 218, 1},
    {0x001AC, 0x001AC, 1, 1},
    {0x001AE, 0x001AE, 218, 1},
    {0x001AF, 0x001AF, 1, 1},
    {0x001B1, 0x001B2, 217, 1},
    {0x001B3, 0x001B5, 1, 2},
    {0x001B7, 0x001B7, 219, 1},
    {0x001B8, 0x001B8, 1, 1},
    {0x001BC, 0x001BC, 1, 1},
    {0x001C4, 0x001C4, 2, 1},
    {0x001C5, 0x001C5, 1, 1},
    {0x001C7, 0x001C7, 2, 1},
    {0x001C8, 0x001C8, 1, 1},
    {0x001CA, 0x001CA, 2, 1},
    {0x001CB, 0x001DB, 1, 2},
    {0x001DE, 0x001EE, 1, 2},
    {0x001F1, 0x001F1, 2, 1},
    {0x001F2, 0x001F4, 1, 2},
    {0x001F6, 0x001F6, -97, 1},
    {0x001F7, 0x001F7, -56, 1},
    {0x001F8, 0x0021E, 1, 2},
    {0x00220, 0x00220, -130, 1},
    {0x00222, 0x00232, 1, 2},
    {0x0023A, 0x0023A, 10795, 1},
    {0x0023B, 0x0023B, 1, 1},
    {0x0023D, 0x0023D, -163, 1},
    {0x0023E, 0x0023E, 10792, 1},
    {0x00241, 0x00241, 1, 1},
    {0x00243, 0x00243, -195, 1},
    {0x00244, 0x00244, 69, 1},
    {0x00245, 0x00245, 71, 1},
    {0x00246, 0x0024E, 1, 2},
    {0x00345, 0x00345, 116, 1},
    {0x00370, 0x00372, 1, 2},
    {0x00376, 0x00376, 1, 1},
    {0x0037F, 0x0037F, 116, 1},
    {0x00386, 0x00386, 38, 1},
    {0x00388, 0x0038A, 37, 1},
    {0x0038C, 0x0038C, 64, 1},
    {0x0038E, 0x0038F, 63, 1},
    {0x00391, 0x003A1, 32, 1},
    {0x003A3, 0x003AB, 32, 1},
    {0x003C2, 0x003C2, 1, 1},
    {0x003CF, 0x003CF, 8, 1},
    {0x003D0, 0x003D0, -30, 1},
    {0x003D1, 0x003D1, -25, 1},
    {0x003D5, 0x003D5, -15, 1},
    {0x003D6, 0x003D6, -22, 1},
    {0x003D8, 0x003EE, 1, 2},
    {0x003F0, 0x003F0, -54, 1},
    {0x003F1, 0x003F1, -48, 1},
    {0x003F4, 0x003F4, -60, 1},
    {0x003F5, 0x003F5, -64, 1},
    {0x003F7, 0x003F7, 1, 1},
    {0x003F9, 0x003F9, -7, 1},
    {0x003FA, 0x003FA, 1, 1},
    {0x003FD, 0x003FF, -130, 1},
    {0x00400, 0x0040F, 80, 1},
    {0x00410, 0x0042F, 32, 1},
    {0x00460, 0x00480, 1, 2},
    {0x0048A, 0x004BE, 1, 2},
    {0x004C0, 0x004C0, 15, 1},
    {0x004C1, 0x004CD, 1, 2},
    {0x004D0, 0x0052E, 1, 2},
    {0x00531, 0x00556, 48, 1},
    {0x010A0, 0x010C5, 7264, 1},
    {0x010C7, 0x010C7, 7264, 1},
    {0x010CD, 0x010CD, 7264, 1},
    {0x013F8, 0x013FD, -8, 1},
    {0x01C80, 0x01C80, -6222, 1},
    {0x01C81, 0x01C81, -6221, 1},
    {0x01C82, 0x01C82, -6212, 1},
    {0x01C83, 0x01C84, -6210, 1},
    {0x01C85, 0x01C85, -6211, 1},
    {0x01C86, 0x01C86, -6204, 1},
    {0x01C87, 0x01C87, -6180, 1},
    {0x01C88, 0x01C88, 35267, 1},
    {0x01C90, 0x01CBA, -3008, 1},
    {0x01CBD, 0x01CBF, -3008, 1},
    {0x01E00, 0x01E94, 1, 2},
    {0x01E9B, 0x01E9B, -58, 1},
    {0x01E9E, 0x01E9E, -7615, 1},
    {0x01EA0, 0x01EFE, 1, 2},
    {0x01F08, 0x01F0F, -8, 1},
    {0x01F18, 0x01F1D, -8, 1},
    {0x01F28, 0x01F2F, -8, 1},
    {0x01F38, 0x01F3F, -8, 1},
    {0x01F48, 0x01F4D, -8, 1},
    {0x01F59, 0x01F5F, -8, 2},
    {0x01F68, 0x01F6F, -8, 1},
    {0x01F88, 0x01F8F, -8, 1},
    {0x01F98, 0x01F9F, -8, 1},
    {0x01FA8, 0x01FAF, -8, 1},
    {0x01FB8, 0x01FB9, -8, 1},
    {0x01FBA, 0x01FBB, -74, 1},
    {0x01FBC, 0x01FBC, -9, 1},
    {0x01FBE, 0x01FBE, -7173, 1},
    {0x01FC8, 0x01FCB, -86, 1},
    {0x01FCC, 0x01FCC, -9, 1},
    {0x01FD8, 0x01FD9, -8, 1},
    {0x01FDA, 0x01FDB, -100, 1},
    {0x01FE8, 0x01FE9, -8, 1},
    {0x01FEA, 0x01FEB, -112, 1},
    {0x01FEC, 0x01FEC, -7, 1},
    {0x01FF8, 0x01FF9, -128, 1},
    {0x01FFA, 0x01FFB, -126, 1},
    {0x01FFC, 0x01FFC, -9, 1},
    {0x02126, 0x02126, -7517, 1},
    {0x0212A, 0x0212A, -8383, 1},
    {0x0212B, 0x0212B, -8262, 1},
    {0x02132, 0x02132, 28, 1},
    {0x02160, 0x0216F, 16, 1},
    {0x02183, 0x02183, 1, 1},
    {0x024B6, 0x024CF, 26, 1},
    {0x02C00, 0x02C2F, 48, 1},
    {0x02C60, 0x02C60, 1, 1},
    {0x02C62, 0x02C62, -10743, 1},
    {0x02C63, 0x02C63, -3814, 1},
    {0x02C64, 0x02C64, -10727, 1},
    {0x02C67, 0x02C6B, 1, 2},
    {0x02C6D, 0x02C6D, -10780, 1},
    {0x02C6E, 0x02C6E, -10749, 1},
    {0x02C6F, 0x02C6F, -10783, 1},
    {0x02C70, 0x02C70, -10782, 1},
    {0x02C72, 0x02C72, 1, 1},
    {0x02C75, 0x02C75, 1, 1},
    {0x02C7E, 0x02C7F, -10815, 1},
    {0x02C80, 0x02CE2, 1, 2},
    {0x02CEB, 0x02CED, 1, 2},
    {0x02CF2, 0x02CF2, 1, 1},
    {0x0A640, 0x0A66C, 1, 2},
    {0x0A680, 0x0A69A, 1, 2},
    {0x0A722, 0x0A72E, 1, 2},
    {0x0A732, 0x0A76E, 1, 2},
    {0x0A779, 0x0A77B, 1, 2},
    {0x0A77D, 0x0A77D, -35332, 1},
    {0x0A77E, 0x0A786, 1, 2},
    {0x0A78B, 0x0A78B, 1, 1},
    {0x0A78D, 0x0A78D, -42280, 1},
    {0x0A790, 0x0A792, 1, 2},
    {0x0A796, 0x0A7A8, 1, 2},
    {0x0A7AA, 0x0A7AA, -42308, 1},
    {0x0A7AB, 0x0A7AB, -42319, 1},
    {0x0A7AC, 0x0A7AC, -42315, 1},
    {0x0A7AD, 0x0A7AD, -42305, 1},
    {0x0A7AE, 0x0A7AE, -42308, 1},
    {0x0A7B0, 0x0A7B0, -42258, 1},
    {0x0A7B1, 0x0A7B1, -42282, 1},
    {0x0A7B2, 0x0A7B2, -42261, 1},
    {0x0A7B3, 0x0A7B3, 928, 1},
    {0x0A7B4, 0x0A7C2, 1, 2},
    {0x0A7C4, 0x0A7C4, -48, 1},
    {0x0A7C5, 0x0A7C5, -42307, 1},
    {0x0A7C6, 0x0A7C6, -35384, 1},
    {0x0A7C7, 0x0A7C9, 1, 2},
    {0x0A7D0, 0x0A7D0, 1, 1},
    {0x0A7D6, 0x0A7D8, 1, 2},
    {0x0A7F5, 0x0A7F5, 1, 1},
    {0x0AB70, 0x0ABBF, -38864, 1},
    {0x0FF21, 0x0FF3A, 32, 1},
    {0x10400, 0x10427, 40, 1},
    {0x104B0, 0x104D3, 40, 1},
    {0x10570, 0x1057A, 39, 1},
    {0x1057C, 0x1058A, 39, 1},
    {0x1058C, 0x10592, 39, 1},
    {0x10594, 0x10595, 39, 1},
    {0x10C80, 0x10CB2, 64, 1},
    {0x118A0, 0x118BF, 32, 1},
    {0x16E40, 0x16E5F, 32, 1},
    {0x1E900, 0x1E921, 34, 1},
};

// The first value above the largest code point 0x10FFFF. Adding a raw byte to it gives a result
// that no real code point and no run can match.
constexpr std::uint32_t k_malformed_base = 0x110000;

// Continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Reads the lead byte's length class, checks the continuation bytes and rejects invalid values. On
// any failure it consumes exactly one byte, so a caller that loops always moves forward and
// resyncs at the next byte.
std::uint32_t tk_utf8_next(std::string_view text, std::size_t& pos) noexcept
{
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    // The lead byte sets how many continuation bytes follow, its payload bits, and the smallest
    // value that needs this length.
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return k_malformed_base + b0;
    }
    // The lead byte is rejected when its continuation bytes would run past the end of the text.
    // Example: with size 3, a two-byte lead at pos 2 gives 2 + 1 >= 3.
    if (pos + extra >= text.size()) {
        ++pos;
        return k_malformed_base + b0;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(b)) {
            ++pos;
            return k_malformed_base + b0;
        }
        // Each continuation byte adds 6 bits. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms (C0 80 decodes to 0, below min 0x80), values past 0x10FFFF and surrogates are
    // all rejected as one malformed lead byte.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return k_malformed_base + b0;
    }
    // Only a fully valid sequence consumes its continuation bytes.
    pos += extra + 1;
    return cp;
}

void tk_utf8_append(std::string& out, std::uint32_t cp)
{
    // A value from a malformed byte is written back as that same byte, so decoding and then
    // appending reproduces invalid input unchanged.
    if (cp >= k_malformed_base) {
        out.push_back(static_cast<char>(cp - k_malformed_base));
    } else if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::size_t tk_utf8_length(std::string_view text) noexcept
{
    std::size_t count = 0;
    // Each call consumes at least one byte, so the loop ends. Every malformed byte counts as one
    // character.
    for (std::size_t pos = 0; pos < text.size(); ++count) tk_utf8_next(text, pos);
    return count;
}

std::string_view tk_utf8_prefix(std::string_view text, std::size_t count) noexcept
{
    std::size_t pos = 0;
    // Stops at count characters or at the end of the text. The cut always falls on a character
    // boundary as tk_utf8_next sees it.
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) tk_utf8_next(text, pos);
    return text.substr(0, pos);
}

// Code points at or above k_malformed_base fall past the last run's last and are returned
// unchanged, which keeps malformed bytes unfolded.
std::uint32_t tk_fold_code_point(std::uint32_t cp) noexcept
{
    // ASCII skips the search; only A-Z change.
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    // upper_bound returns the first run whose first is greater than cp, so the run before it is
    // the only one that can contain cp.
    auto it = std::upper_bound(std::begin(k_fold_runs), std::end(k_fold_runs), cp,
                               [](std::uint32_t v, const fold_run& r) { return v < r.first; });
    // cp lies below every run.
    if (it == std::begin(k_fold_runs)) return cp;
    const fold_run& r = *std::prev(it);
    // Example: a run {0x100, 0x12E, 1, 2} maps 0x102 to 0x103 but leaves 0x103 alone, since (0x103
    // - 0x100) % 2 is 1.
    if (cp > r.last || (cp - r.first) % r.stride != 0) return cp;
    // Signed arithmetic lets a negative delta lower the code point.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(cp) + r.delta);
}

std::string tk_fold(std::string_view text)
{
    std::string out;
    // Only a hint: a folded code point may need a different number of UTF-8 bytes than the
    // original.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto b = static_cast<unsigned char>(text[pos]);
        // ASCII bytes are folded in place without decoding. Bytes from 0x80 up go through decode,
        // fold and re-encode.
        if (b < 0x80) {
            out.push_back(static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b));
            ++pos;
        } else {
            // tk_utf8_next advances pos by the bytes it consumed. A malformed byte comes back out
            // as itself.
            tk_utf8_append(out, tk_fold_code_point(tk_utf8_next(text, pos)));
        }
    }
    return out;
}

// Walks both texts in step, one character each, so texts whose byte lengths differ can still
// compare equal.
bool tk_iequal(std::string_view a, std::string_view b) noexcept
{
    std::size_t pa = 0;
    std::size_t pb = 0;
    while (pa < a.size() && pb < b.size()) {
        const auto ca = static_cast<unsigned char>(a[pa]);
        const auto cb = static_cast<unsigned char>(b[pb]);
        // When both bytes are ASCII, the comparison needs no decoding; the fold runs only when the
        // bytes differ.
        if (ca < 0x80 && cb < 0x80) {
            if (ca != cb && tk_fold_code_point(ca) != tk_fold_code_point(cb)) return false;
            ++pa, ++pb;
            continue;
        }
        // In every other case each side decodes one character, which may be a single malformed
        // byte, and the folded values are compared.
        if (tk_fold_code_point(tk_utf8_next(a, pa)) != tk_fold_code_point(tk_utf8_next(b, pb)))
            return false;
    }
    // Equal only when both texts ran out together; a text that is a prefix of the other compares
    // unequal.
    return pa == a.size() && pb == b.size();
}
