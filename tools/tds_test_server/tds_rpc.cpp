// RPC requests: parameter decoding (TYPE_INFO + value), the catalogue
// procedures called by name, and sp_executesql / sp_prepare / sp_prepexec /
// sp_execute / sp_unprepare by procedure id.
#include <cstdio>
#include <cstring>

#include "tds_session.h"
#include "tds_text.h"

namespace tds {
namespace {

// Decodes a TDS RPC request payload and answers each request in it in turn. The reader cursor
// feeds read_value, which turns every parameter's TYPE_INFO and value into text or NULL; any
// malformed byte raises protocol_error and ends the whole reply. Requests given by procedure id,
// or by one of the special names, work on statement handles kept in prepared_ and numbered from
// next_handle_. All other names go to run_catalog_proc, with db switched for the call when the
// name has a database part. Each request ends with a DONEPROC that carries the more bit while
// bytes remain.
struct protocol_error {};

// Holds a reference to the payload, so the payload must outlive the reader; every read checks
// bounds through need and throws protocol_error rather than reading past the end.
class reader {
public:
    reader(const std::string& p, size_t pos) : p_(p), pos_(pos) {}
    bool done() const { return pos_ >= p_.size(); }
    // At the end this returns 0 instead of throwing, so loop tests can look ahead safely.
    uint8_t peek() const { return done() ? 0 : static_cast<uint8_t>(p_[pos_]); }
    // Reads n bytes as a little-endian unsigned value, with n at most 8; bytes 34 12 with n=2 give
    // 0x1234.
    uint64_t le(int n)
    {
        need(static_cast<size_t>(n));
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) v |= static_cast<uint64_t>(static_cast<uint8_t>(p_[pos_ + k])) << (8 * k);
        pos_ += static_cast<size_t>(n);
        return v;
    }
    std::string bytes(size_t n)
    {
        need(n);
        std::string s = p_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    // The one-byte prefix counts UTF-16 code units, so a count of 3 reads 6 bytes.
    std::string b_varchar() { return utf16le_to_utf8(bytes(2 * le(1))); }

private:
    void need(size_t n) const
    {
        if (pos_ + n > p_.size()) throw protocol_error{};
    }
    const std::string& p_;
    size_t pos_;
};

struct rpc_param {
    std::string name;  // without '@'
    // nullopt stands for SQL NULL; any other value is the parameter rendered as text.
    std::optional<std::string> value;
};

// Writes two uppercase hex digits per byte after "0x", so bytes 0A FF give "0x0AFF" and empty
// input gives "0x".
std::string hex_text(const std::string& b)
{
    std::string s = "0x";
    char buf[3];
    for (char c : b) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<uint8_t>(c));
        s += buf;
    }
    return s;
}

// The 8-byte total is used only to spot NULL (all bits set); the data itself is gathered from
// 4-byte-length chunks until a zero-length terminator.
std::string read_plp(reader& r, bool& null)
{
    const uint64_t total = r.le(8);
    null = total == ~0ull;
    std::string data;
    if (null) return data;
    for (;;) {
        const uint64_t n = r.le(4);
        if (n == 0) break;
        data += r.bytes(n);
    }
    return data;
}

// Sign-extends by shifting the low bytes to the top and shifting back arithmetically: for bytes=2
// and v=0xFFFE, the shift is 48 and the result is "-2".
std::string int_text(uint64_t v, int bytes, bool is_signed)
{
    if (is_signed) {
        const int shift = 64 - 8 * bytes;
        return std::to_string(static_cast<int64_t>(v << shift) >> shift);
    }
    return std::to_string(v);
}

// Reads TYPE_INFO and the value of one parameter as text (nullopt = NULL).
std::optional<std::string> read_value(reader& r)
{
    const uint8_t type = static_cast<uint8_t>(r.le(1));
    switch (type) {
    case 0x30: return std::to_string(r.le(1));
    case 0x32: return std::to_string(r.le(1));
    case 0x34: return int_text(r.le(2), 2, true);
    case 0x38: return int_text(r.le(4), 4, true);
    case 0x7F: return int_text(r.le(8), 8, true);
    case 0x26:
    case 0x68: {
        // Skips the max-length byte; the actual length byte follows, and zero means NULL.
        r.le(1);
        const int len = static_cast<int>(r.le(1));
        if (len == 0) return std::nullopt;
        // For 0x26, one-byte values print unsigned and wider ones signed; 0x68 always prints
        // unsigned.
        return int_text(r.le(len), len, type == 0x26 && len > 1);
    }
    case 0x6D: {
        r.le(1);
        const int len = static_cast<int>(r.le(1));
        if (len == 0) return std::nullopt;
        const uint64_t bits = r.le(len);
        double d;
        // A 4-byte value is a float widened to double; %.17g then prints the widened value in
        // full.
        if (len == 4) {
            float f;
            const auto b32 = static_cast<uint32_t>(bits);
            std::memcpy(&f, &b32, 4);
            d = f;
        } else {
            std::memcpy(&d, &bits, 8);
        }
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        return std::string(buf);
    }
    case 0x6A:
    case 0x6C: {
        // Skips the max length and the precision; only the scale affects the text.
        r.le(1);
        r.le(1);
        const int scale = static_cast<int>(r.le(1));
        const int len = static_cast<int>(r.le(1));
        if (len == 0) return std::nullopt;
        // A sign byte of 1 means positive; any other value prints a leading minus.
        const bool positive = r.le(1) == 1;
        unsigned __int128 mag = 0;
        const std::string b = r.bytes(static_cast<size_t>(len - 1));
        // The magnitude is little-endian, so it is built from the last byte backwards into a
        // 128-bit value.
        for (size_t k = b.size(); k-- > 0;) mag = (mag << 8) | static_cast<uint8_t>(b[k]);
        std::string digits;
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
            mag /= 10;
        } while (mag);
        while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
        if (scale > 0) digits.insert(digits.end() - scale, '.');
        return (positive ? "" : "-") + digits;
    }
    case 0xA7:
    case 0xAF:
    case 0xE7:
    case 0xEF:
    case 0xA5:
    case 0xAD: {
        // A max length of 0xFFFF marks a (max) type whose value arrives in PLP chunks.
        const uint16_t max = static_cast<uint16_t>(r.le(2));
        const bool binary = type == 0xA5 || type == 0xAD;
        // The character types carry a 5-byte collation, which is skipped; decoding below depends
        // only on the type byte.
        if (!binary) r.bytes(5);
        std::string data;
        if (max == 0xFFFF) {
            bool null;
            data = read_plp(r, null);
            if (null) return std::nullopt;
        } else {
            const uint16_t len = static_cast<uint16_t>(r.le(2));
            // Outside PLP, a length of 0xFFFF is NULL, while 0 is an empty value.
            if (len == 0xFFFF) return std::nullopt;
            data = r.bytes(len);
        }
        if (binary) return hex_text(data);
        return (type == 0xE7 || type == 0xEF) ? utf16le_to_utf8(data) : cp1252_to_utf8(data);
    }
    case 0x23:
    case 0x63:
    case 0x22: {
        // Skips the 4-byte max length; text and ntext also carry a collation, image does not, and
        // any negative length is NULL.
        r.le(4);
        if (type != 0x22) r.bytes(5);
        const auto len = static_cast<int32_t>(r.le(4));
        if (len < 0) return std::nullopt;
        const std::string data = r.bytes(static_cast<size_t>(len));
        if (type == 0x22) return hex_text(data);
        return type == 0x63 ? utf16le_to_utf8(data) : cp1252_to_utf8(data);
    }
    case 0x24:
    case 0x6F:
    case 0x6E: {
        r.le(1);
        const int len = static_cast<int>(r.le(1));
        if (len == 0) return std::nullopt;
        return hex_text(r.bytes(static_cast<size_t>(len)));
    }
    // This type has no max-length byte, only the data length.
    case 0x28: {
        const int len = static_cast<int>(r.le(1));
        if (len == 0) return std::nullopt;
        return hex_text(r.bytes(static_cast<size_t>(len)));
    }
    case 0x29:
    case 0x2A:
    case 0x2B: {
        r.le(1);
        const int len = static_cast<int>(r.le(1));
        if (len == 0) return std::nullopt;
        return hex_text(r.bytes(static_cast<size_t>(len)));
    }
    default: throw protocol_error{};
    }
}

// Strips one pair of brackets only when both ends have them: "[dbo]" gives "dbo", "[dbo" stays as
// is.
std::string unquote_part(std::string s)
{
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') return s.substr(1, s.size() - 2);
    return s;
}

// Procedure ids of the special system procedures.
enum : uint16_t { sp_executesql = 10, sp_prepare = 11, sp_execute = 12, sp_prepexec = 13, sp_unprepare = 15 };

} // namespace

void session::handle_rpc(const std::string& payload)
{
    // The payload opens with a header block whose 4-byte length includes itself; parsing skips it
    // when that length fits the payload and otherwise starts at offset 0.
    size_t off = 0;
    if (payload.size() >= 4) {
        const uint32_t total = static_cast<uint32_t>(static_cast<uint8_t>(payload[0]) | (static_cast<uint8_t>(payload[1]) << 8) |
                                                     (static_cast<uint8_t>(payload[2]) << 16) |
                                                     (static_cast<uint32_t>(static_cast<uint8_t>(payload[3])) << 24));
        if (total >= 4 && total <= payload.size()) off = total;
    }
    reader r(payload, off);
    bool first = true;
    while (!r.done()) {
        if (!first) {
            // Only these two bytes may separate requests; any other byte silently ends the loop.
            const uint8_t sep = static_cast<uint8_t>(r.le(1));  // batch separator
            if (sep != 0x80 && sep != 0xFF) break;
        }
        std::string name;
        uint16_t proc_id = 0;
        std::vector<rpc_param> params;
        try {
            const uint16_t len = static_cast<uint16_t>(r.le(2));
            // A length of 0xFFFF means a 2-byte procedure id follows in place of a name.
            if (len == 0xFFFF) proc_id = static_cast<uint16_t>(r.le(2));
            else name = utf16le_to_utf8(r.bytes(2u * len));
            r.le(2);  // option flags
            // Parameters continue until the next separator or the end of the payload.
            while (!r.done() && r.peek() != 0x80 && r.peek() != 0xFF) {
                rpc_param p;
                p.name = r.b_varchar();
                if (!p.name.empty() && p.name[0] == '@') p.name.erase(0, 1);
                r.le(1);  // status flags
                p.value = read_value(r);
                params.push_back(std::move(p));
            }
        } catch (const protocol_error&) {
            // A decode error ends the reply with DONE rather than DONEPROC, and any later requests
            // are dropped.
            write_error(sql_error{8009, 1, 16, "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect.", ""});
            write_done(out, tok_done, done_error, cmd_none, 0);
            return;
        }
        // Taken before dispatch, because remaining bytes mean another request follows and the
        // DONEPROC must say so.
        const bool more = !r.done();
        first = false;
        // A name may carry a database and owner: Northwind..sp_columns, [master].[dbo].[sp_tables].
        std::vector<std::string> parts;
        {
            std::string cur;
            bool bracket = false;
            // Brackets suppress splitting, so "[a.b].dbo.sp_tables" yields "a.b", "dbo",
            // "sp_tables"; the brackets stay in cur until unquote_part strips them.
            for (char c : name) {
                if (c == '[') bracket = true;
                if (c == ']') bracket = false;
                if (c == '.' && !bracket) {
                    parts.push_back(unquote_part(cur));
                    cur.clear();
                } else {
                    cur += c;
                }
            }
            parts.push_back(unquote_part(cur));
        }
        // For an id-only request the name is empty, so parts holds a single empty string.
        const std::string proc = parts.back();
        if (!proc_id) {
            static constexpr std::pair<const char*, uint16_t> ids[] = {
                {"sp_executesql", sp_executesql}, {"sp_prepare", sp_prepare}, {"sp_execute", sp_execute},
                {"sp_prepexec", sp_prepexec}, {"sp_unprepare", sp_unprepare}};
            // Matching ignores case and any prefix, so "master..SP_EXECUTE" also takes the handle
            // path.
            for (const auto& [n, id] : ids)
                if (ci_equal(proc, n)) proc_id = id;
        }
        const uint16_t more_bit = more ? done_more : 0;
        try {
            if (proc_id) {
                // Parameters that were not sent read as NULL.
                auto param = [&](size_t k) -> std::optional<std::string> {
                    return k < params.size() ? params[k].value : std::nullopt;
                };
                std::optional<std::string> stmt;
                int32_t handle = 0;
                switch (proc_id) {
                case sp_executesql: stmt = param(0); break;
                case sp_prepare:
                case sp_prepexec:
                    // A handle is used up even when the statement (parameter 2) is NULL; in that
                    // case nothing is stored under it.
                    handle = next_handle_++;
                    stmt = param(2);
                    if (stmt) prepared_[handle] = *stmt;
                    break;
                case sp_execute:
                case sp_unprepare: {
                    const auto h = param(0);
                    // A NULL handle, or one not in prepared_, ends up in error 8179.
                    const auto it = h ? prepared_.find(std::stoi(*h)) : prepared_.end();
                    if (it == prepared_.end())
                        throw sql_error{8179, 1, 16, "Could not find prepared statement with handle " + (h ? *h : "NULL") + ".", ""};
                    if (proc_id == sp_execute) stmt = it->second;
                    else prepared_.erase(it);
                    break;
                }
                default:
                    throw sql_error{2812, 62, 16, "Could not find stored procedure '" + std::to_string(proc_id) + "'.", ""};
                }
                if (stmt && proc_id != sp_prepare) {
                    bool has_params = false;
                    // Only sp_executesql can set this, for parameters from index 2 onward (the
                    // values after the definition list).
                    for (size_t k = 1; k < params.size(); ++k) has_params |= proc_id == sp_executesql && k >= 2;
                    if (has_params)
                        throw sql_error{8178, 1, 16, "Parameterized statements are not supported by this test server.", ""};
                    // sp_prepare never runs its statement; it only stores it.
                    execute_batch(*this, *stmt, true);  // the DONEPROC below ends the reply
                }
                write_returnstatus(out, 0);
                // The allocated handle goes back as the output value @handle.
                if (proc_id == sp_prepare || proc_id == sp_prepexec) write_returnvalue_int(out, 0, "@handle", handle);
                write_done(out, tok_doneproc, more_bit, cmd_execute, 0);
                continue;
            }
            database_def* saved = db;
            // Only a three-part name with a nonempty first part switches the database; a two-part
            // owner prefix is ignored.
            if (parts.size() == 3 && !parts[0].empty()) {
                database_def* target = cat.find(parts[0]);
                if (!target)
                    throw sql_error{911, 1, 16, "Database '" + parts[0] + "' does not exist. Make sure that the name is entered correctly.", ""};
                db = target;
            }
            std::vector<proc_arg> args;
            for (auto& p : params) args.push_back(proc_arg{p.name, p.value, false});
            bool known = false;
            // db is restored on both the normal and the throwing path, so a failing procedure
            // leaves the session in its original database.
            try {
                known = run_catalog_proc(*this, proc, args, more);
            } catch (...) {
                db = saved;
                throw;
            }
            db = saved;
            if (!known) throw sql_error{2812, 62, 16, "Could not find stored procedure '" + proc + "'.", ""};
        } catch (const sql_error& e) {
            // An sql_error affects only this request; the loop carries on with the next one.
            write_error(e);
            write_done(out, tok_doneproc, static_cast<uint16_t>(done_error | more_bit), cmd_execute, 0);
        }
    }
}

} // namespace tds
