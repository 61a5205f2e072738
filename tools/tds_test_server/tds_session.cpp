// One client session (see tds_session.h): login, request loop, RPC decoding,
// result streaming with attention and the fail/delay test hooks.
#include "tds_session.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "tds_text.h"

namespace tds {

session::session(tds_conn& conn, const catalog& c, const server_config& config, uint16_t spid)
    : out(conn), cat(c), cfg(config), textsize(config.default_textsize), conn_(conn)
{
    conn_.set_spid(spid);
}

// ---- results -----------------------------------------------------------------

void session::write_error(const sql_error& e)
{
    write_message(out, true, e.number, e.state, e.cls, e.message, cfg.server_name, e.proc, 1);
}

void session::end_proc(bool more)
{
    write_returnstatus(out, 0);
    write_done(out, tok_doneproc, more ? done_more : 0, cmd_execute, 0);
}

void session::send_result(const std::vector<wire_column>& cols, const std::vector<row>& rows, uint8_t done_token, bool more)
{
    write_colmetadata(out, cols);
    uint64_t n = 0;
    for (const auto& r : rows) {
        if (fmtonly) break;
        write_row(out, cols, r, textsize);
        ++n;
        if (out.attention()) throw cancelled{};
    }
    const bool count = done_token == tok_doneinproc || !nocount;
    write_done(out, done_token, static_cast<uint16_t>((more ? done_more : 0) | (count ? done_count : 0)), cmd_select,
               count ? n : 0);
}

void session::send_table(const table_def& t, const std::vector<int>& cols, int64_t top, bool more,
                         const std::vector<size_t>& order, const std::function<bool(const row&)>& keep)
{
    std::vector<wire_column> wcols;
    for (int k : cols) {
        const column_def& c = t.cols[static_cast<size_t>(k)];
        wire_column w = make_wire_column(c.type, c.name, c.nullable, version);
        w.identity = c.identity;
        w.table = t.name;
        wcols.push_back(std::move(w));
    }
    write_colmetadata(out, wcols);
    const int64_t total = t.row_count();
    const int64_t limit = fmtonly ? 0 : top >= 0 && top < total ? top : total;
    row generated;
    int64_t sent = 0;
    for (int64_t n = 0; n < total && sent < limit; ++n) {
        const row* r;
        if (t.generator) {
            t.generator(n, generated);
            r = &generated;
        } else {
            r = &t.rows[order.empty() ? static_cast<size_t>(n) : order[static_cast<size_t>(n)]];
        }
        if (keep && !keep(*r)) continue;
        ++sent;
        out.u8(0xD1);
        for (size_t i = 0; i < cols.size(); ++i) write_value(out, wcols[i], (*r)[static_cast<size_t>(cols[i])], textsize);
        if (cfg.fail_after_rows >= 0 && sent == cfg.fail_after_rows) {
            out.flush_partial();
            out.shutdown();
            throw connection_closed("connection dropped after " + std::to_string(sent) + " rows (--fail-after-rows)");
        }
        if (out.attention()) throw cancelled{};
    }
    write_done(out, tok_done, static_cast<uint16_t>((more ? done_more : 0) | (nocount ? 0 : done_count)), cmd_select,
               nocount ? 0 : static_cast<uint64_t>(sent));
}

// ---- login -------------------------------------------------------------------

void session::prelogin()
{
    static constexpr uint8_t reply[] = {0x00, 0x00, 0x1A, 0x00, 0x06, 0x01, 0x00, 0x20, 0x00, 0x01, 0x02, 0x00,
                                        0x21, 0x00, 0x01, 0x03, 0x00, 0x22, 0x00, 0x00, 0x04, 0x00, 0x22, 0x00,
                                        0x01, 0xFF, 0x08, 0x00, 0x07, 0xF7, 0x00, 0x00, 0x02, 0x00, 0x00};
    uint8_t r[sizeof reply];
    std::memcpy(r, reply, sizeof r);
    std::memcpy(r + 26, cfg.prog_version, 4);  // VERSION: major, minor, build (big-endian)
    out.put(r, sizeof r);
    out.end_message();
}

namespace {

uint16_t le16(const std::string& p, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(p[at]) | (static_cast<uint8_t>(p[at + 1]) << 8));
}
uint32_t le32(const std::string& p, size_t at) { return le16(p, at) | (static_cast<uint32_t>(le16(p, at + 2)) << 16); }

std::string login_string(const std::string& p, size_t field, bool password = false)
{
    const size_t ib = le16(p, field), cch = le16(p, field + 2);
    if (ib + 2 * cch > p.size()) return {};
    std::string raw = p.substr(ib, 2 * cch);
    if (password)
        for (char& c : raw) {
            const auto t = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ 0xA5);
            c = static_cast<char>(((t << 4) | (t >> 4)) & 0xFF);
        }
    return utf16le_to_utf8(raw);
}

} // namespace

bool session::login(const std::string& p)
{
    if (p.size() < 94) throw connection_closed("short LOGIN7");
    const uint32_t requested = le32(p, 4);
    const uint32_t packet = le32(p, 8);
    const std::string user = login_string(p, 40);
    const std::string password = login_string(p, 44, true);
    std::string database = login_string(p, 68);
    auto refuse = [&](int number, uint8_t cls, const std::string& text) {
        write_message(out, true, number, 1, cls, text, cfg.server_name);
    };
    const bool version_ok = (requested >> 24) >= 0x72;
    const bool credentials_ok = version_ok && ci_equal(user, cfg.user) && password == cfg.password;
    database_def* d = database.empty() ? cat.find("master") : cat.find(database);
    if (!credentials_ok || !d) {
        if (credentials_ok && !d)
            refuse(4060, 11, "Cannot open database \"" + database + "\" requested by the login. The login failed.");
        refuse(18456, 14, "Login failed for user '" + user + "'.");
        write_done(out, tok_done, done_error, cmd_none, 0);
        out.end_message();
        std::cerr << "tds_test_server: login refused for user '" << user << "'"
                  << (version_ok ? "" : " (TDS version below 7.2)") << "\n";
        return false;
    }
    version = requested >= tds74 ? tds74 : requested >= tds73 ? tds73 : tds72;
    db = d;
    write_envchange(out, 1, d->name, "master");
    write_message(out, false, 5701, 2, 0, "Changed database context to '" + d->name + "'.", cfg.server_name);
    write_collation_envchange(out);
    write_envchange(out, 2, "us_english", "");
    write_message(out, false, 5703, 1, 0, "Changed language setting to us_english.", cfg.server_name);
    write_loginack(out, requested, "Microsoft SQL Server", cfg.prog_version);
    const uint32_t size = packet == 0 ? 4096 : packet < 512 ? 512 : packet > 32767 ? 32767 : packet;
    write_envchange(out, 4, std::to_string(size), "4096");
    write_done(out, tok_done, 0, cmd_none, 0);
    out.end_message();
    out.set_packet_size(size);
    return true;
}

// ---- requests ----------------------------------------------------------------

bool session::delay()
{
    if (cfg.delay_ms <= 0) return false;
    return out.wait_for_attention(cfg.delay_ms);
}

namespace {

// Skips ALL_HEADERS (TDS 7.2+) and returns the offset of what follows.
size_t skip_headers(const std::string& p)
{
    if (p.size() < 4) return 0;
    const uint32_t total = le32(p, 0);
    return total >= 4 && total <= p.size() ? total : 0;
}

} // namespace

void session::handle_batch(const std::string& payload)
{
    const size_t off = skip_headers(payload);
    const std::string sql = utf16le_to_utf8(std::string_view(payload).substr(off));
    execute_batch(*this, sql);
}

void session::handle_transaction(const std::string& payload)
{
    const size_t off = skip_headers(payload);
    const uint16_t request = payload.size() >= off + 2 ? le16(payload, off) : 0;
    static constexpr uint8_t descriptor[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    auto envchange = [&](uint8_t type, bool begin) {
        out.u8(0xE3);
        out.u16(1 + 1 + 8 + 1);
        out.u8(type);
        if (begin) {
            out.u8(8);
            out.put(descriptor, 8);
            out.u8(0);
        } else {
            out.u8(0);
            out.u8(8);
            out.put(descriptor, 8);
        }
    };
    switch (request) {
    case 5: envchange(8, true); break;    // TM_BEGIN_XACT
    case 7: envchange(9, false); break;   // TM_COMMIT_XACT
    case 8: envchange(10, false); break;  // TM_ROLLBACK_XACT
    default:
        write_error(sql_error{3906, 1, 16, "Transaction manager request not supported by this server.", ""});
        write_done(out, tok_done, done_error, cmd_none, 0);
        return;
    }
    write_done(out, tok_done, 0, cmd_none, 0);
}

void session::run()
{
    uint8_t type;
    std::string payload;
    bool logged_in = false;
    try {
        while (conn_.read_message(type, payload)) {
            if (!logged_in) {
                if (type == pkt_prelogin) {
                    prelogin();
                    continue;
                }
                if (type != pkt_login7 || !login(payload)) return;
                logged_in = true;
                continue;
            }
            if (type == pkt_attention) {
                write_done(out, tok_done, done_attn, cmd_none, 0);
                out.end_message();
                continue;
            }
            if (delay()) {
                out.take_attention();
                write_done(out, tok_done, done_attn, cmd_none, 0);
                out.end_message();
                continue;
            }
            try {
                switch (type) {
                case pkt_sql_batch: handle_batch(payload); break;
                case pkt_rpc: handle_rpc(payload); break;
                case pkt_transaction: handle_transaction(payload); break;
                default:
                    write_error(sql_error{4002, 1, 16, "The incoming tabular data stream (TDS) protocol stream is incorrect.", ""});
                    write_done(out, tok_done, done_error, cmd_none, 0);
                }
            } catch (const cancelled&) {
                out.take_attention();
                write_done(out, tok_done, done_attn, cmd_none, 0);
                out.end_message();
                continue;
            }
            if (out.take_attention()) write_done(out, tok_done, done_attn, cmd_none, 0);
            out.end_message();
        }
    } catch (const connection_closed&) {
    } catch (const std::exception& e) {
        std::cerr << "tds_test_server: session ended: " << e.what() << "\n";
    }
}

} // namespace tds
