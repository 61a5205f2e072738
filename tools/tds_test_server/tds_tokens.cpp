// TDS reply tokens (see tds_tokens.h).
#include "tds_tokens.h"

#include "tds_text.h"
#include "tds_wire.h"

namespace tds {

void put_b_varchar(tds_conn& out, const std::string& utf8)
{
    std::string w = utf8_to_utf16le(utf8);
    // Truncates to 510 bytes, the most that a one-byte count of two-byte units can describe.
    if (w.size() > 510) w.resize(510);
    // The count is in UTF-16 units, not bytes.
    out.u8(static_cast<uint8_t>(w.size() / 2));
    out.put(w);
}

void put_us_varchar(tds_conn& out, const std::string& utf8)
{
    std::string w = utf8_to_utf16le(utf8);
    // 131070 bytes is 65535 units, the largest value a u16 count can hold.
    if (w.size() > 131070) w.resize(131070);
    out.u16(static_cast<uint16_t>(w.size() / 2));
    out.put(w);
}

void write_envchange(tds_conn& out, uint8_t type, const std::string& new_value, const std::string& old_value)
{
    const std::string n = utf8_to_utf16le(new_value), o = utf8_to_utf16le(old_value);
    out.u8(0xE3);
    // The token length covers the type byte, both one-byte counts and both UTF-16 strings. The
    // counts hold units, so each string must stay under 256 units.
    out.u16(static_cast<uint16_t>(1 + 1 + n.size() + 1 + o.size()));
    out.u8(type);
    out.u8(static_cast<uint8_t>(n.size() / 2));
    out.put(n);
    out.u8(static_cast<uint8_t>(o.size() / 2));
    out.put(o);
}

void write_collation_envchange(tds_conn& out)
{
    static constexpr uint8_t coll[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};
    out.u8(0xE3);
    // Length 8: the type byte, the new-value length byte, the 5 collation bytes and an empty old
    // value.
    out.u16(1 + 1 + 5 + 1);
    out.u8(7);
    out.u8(5);
    out.put(coll, 5);
    out.u8(0);
}

void write_message(tds_conn& out, bool error, int32_t number, uint8_t state, uint8_t cls, const std::string& text,
                   const std::string& server, const std::string& proc, int32_t line)
{
    // Lengths are in UTF-16 units, matching what put_us_varchar and put_b_varchar write.
    const size_t tlen = utf16_units(text), slen = utf16_units(server), plen = utf16_units(proc);
    out.u8(error ? 0xAA : 0xAB);
    // Example: text "Hi", server "S", empty proc gives 4+1+1+2+4+1+2+1+0+4 = 20.
    out.u16(static_cast<uint16_t>(4 + 1 + 1 + 2 + 2 * tlen + 1 + 2 * slen + 1 + 2 * plen + 4));
    out.u32(static_cast<uint32_t>(number));
    out.u8(state);
    out.u8(cls);
    put_us_varchar(out, text);
    put_b_varchar(out, server);
    put_b_varchar(out, proc);
    out.u32(static_cast<uint32_t>(line));
}

void write_loginack(tds_conn& out, uint32_t tds_version, const std::string& prog_name, const uint8_t prog_version[4])
{
    const std::string n = utf8_to_utf16le(prog_name);
    out.u8(0xAD);
    // Body: interface byte, 4 version bytes, name-length byte, name, 4 program-version bytes.
    out.u16(static_cast<uint16_t>(1 + 4 + 1 + n.size() + 4));
    out.u8(1);  // SQL interface
    // The TDS version goes out most significant byte first, unlike the little-endian u16/u32
    // helpers.
    const uint8_t v[4] = {uint8_t(tds_version >> 24), uint8_t(tds_version >> 16), uint8_t(tds_version >> 8),
                          uint8_t(tds_version)};
    out.put(v, 4);
    out.u8(static_cast<uint8_t>(n.size() / 2));
    out.put(n);
    out.put(prog_version, 4);
}

void write_done(tds_conn& out, uint8_t token, uint16_t status, uint16_t cmd, uint64_t count)
{
    out.u8(token);
    out.u16(status);
    out.u16(cmd);
    out.u64(count);
}

void write_colmetadata(tds_conn& out, const std::vector<wire_column>& cols)
{
    out.u8(0x81);
    out.u16(static_cast<uint16_t>(cols.size()));
    for (const auto& c : cols) {
        // The user type is nonzero only for timestamp columns.
        out.u32(c.type.t == sql_type::timestamp ? 0x50 : 0);
        uint16_t flags = 0x08;  // updatable: unknown
        if (c.nullable) flags |= 0x01;
        if (c.identity) flags |= 0x10;
        out.u16(flags);
        // Each column's type info must come before its name, as the token lays them out.
        write_type_info(out, c);
        put_b_varchar(out, c.name);
    }
}

void write_row(tds_conn& out, const std::vector<wire_column>& cols, const std::vector<cell>& values, uint32_t textsize)
{
    out.u8(0xD1);
    // values needs an entry for every column, in column order. The row itself has no length
    // prefix.
    for (size_t k = 0; k < cols.size(); ++k) write_value(out, cols[k], values[k], textsize);
}

void write_returnstatus(tds_conn& out, int32_t status)
{
    out.u8(0x79);
    out.u32(static_cast<uint32_t>(status));
}

void write_returnvalue_int(tds_conn& out, uint16_t ordinal, const std::string& name, int32_t value)
{
    out.u8(0xAC);
    out.u16(ordinal);
    put_b_varchar(out, name);
    out.u8(0x01);  // output parameter
    // User type 0 and flags 0x01, the nullable bit that write_colmetadata also uses.
    out.u32(0);
    out.u16(0x01);
    // The same nullable-integer type byte write_type_info uses for int, with max length 4 and then
    // value length 4.
    out.u8(0x26);
    out.u8(4);
    out.u8(4);
    out.u32(static_cast<uint32_t>(value));
}

} // namespace tds
