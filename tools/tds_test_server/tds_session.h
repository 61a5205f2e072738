// One client session: PRELOGIN, LOGIN7, then SQL batches, RPC requests and
// attentions until the client leaves. Also the shared pieces the statement
// executors use: the server settings, errors and result streaming.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tds_catalog.h"
#include "tds_tokens.h"
#include "tds_wire.h"

namespace tds {

struct server_config {
    std::string user;
    std::string password;
    std::string version_text;     // SELECT @@VERSION
    uint8_t prog_version[4] = {8, 0, 0x07, 0xF7};  // LOGINACK: major, minor, build hi, build lo
    std::string server_name;      // in ERROR/INFO tokens
    int64_t fail_after_rows = -1; // drop the connection after this many rows of a table result
    int delay_ms = 0;             // wait before each answer
    uint32_t default_textsize = 4096;
};

// A statement failure reported to the client as an ERROR token.
struct sql_error {
    int32_t number;
    uint8_t state;
    uint8_t cls;
    std::string message;
    std::string proc;
};

// The client cancelled (attention) while a result was being sent.
struct cancelled {};

// A named or positional procedure argument; nullopt value = NULL/DEFAULT.
struct proc_arg {
    std::string name;  // without '@', empty when positional
    std::optional<std::string> value;
    bool is_default = false;
};

class session {
public:
    session(tds_conn& conn, const catalog& cat, const server_config& cfg, uint16_t spid);

    // Serves the connection until the client leaves; never throws.
    void run();

    // For the executors.
    tds_conn& out;
    const catalog& cat;
    const server_config& cfg;
    database_def* db = nullptr;
    uint32_t version = tds74;
    uint32_t textsize;
    bool nocount = false;
    bool fmtonly = false;  // SET FMTONLY ON: result metadata without rows

    // Sends COLMETADATA and rows of an in-memory result, then DONE/DONEINPROC.
    void send_result(const std::vector<wire_column>& cols, const std::vector<row>& rows, uint8_t done_token, bool more);
    // Streams a table (stored or generated) with the given column subset;
    // with `keep`, only the rows it accepts (TOP counts those).
    void send_table(const table_def& t, const std::vector<int>& cols, int64_t top, bool more,
                    const std::vector<size_t>& order = {}, const std::function<bool(const row&)>& keep = {});
    // Writes an ERROR token (and nothing else).
    void write_error(const sql_error& e);
    // Procedure tail: RETURNSTATUS 0 and DONEPROC.
    void end_proc(bool more);

private:
    bool login(const std::string& payload);
    void prelogin();
    void handle_batch(const std::string& payload);
    void handle_rpc(const std::string& payload);
    void handle_transaction(const std::string& payload);
    bool delay();

    tds_conn& conn_;
    std::map<int32_t, std::string> prepared_;
    int32_t next_handle_ = 1;
};

// Executes the statements of a SQL batch, writing their tokens (no EOM).
// tail_follows: more tokens (a DONEPROC) follow, so the last DONE keeps MORE.
void execute_batch(session& s, const std::string& sql, bool tail_follows = false);
// Runs a catalogue procedure; false when the name is not one of them.
bool run_catalog_proc(session& s, const std::string& proc, const std::vector<proc_arg>& args, bool more);

} // namespace tds
