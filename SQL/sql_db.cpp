// sql_database: the tables of one server database, CREATE TABLE and DROP
// TABLE, opening a table, and running statements.
#include "SQL/sql_db.h"

#include <mysql.h>

#include <vector>

#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_init.h"
#include "SQL/sql_recs.h"
#include "TK/tk_fold.h"
#include "TK/tk_report.h"
#include "TK/tk_singl.h"

namespace {

// Above this version InnoDB tables can be asked for.
constexpr std::uint32_t sql_ver_innodb = 0x031722;

// Whether tables are made as InnoDB: when foreign keys are wanted and the
// server has it (MyISAM otherwise).
bool creates_innodb(const sql_engine& engine)
{
    // The comparison is strict, so a server whose version word equals sql_ver_innodb still gets
    // MyISAM. A server without foreign-key use also gets MyISAM, whatever its version.
    return engine.version() > sql_ver_innodb && engine.fk_capable();
}

// The server's warning that it made a table with another engine than asked.
constexpr const char* sql_warn_engine_substituted = " 1266:";

// The table type clause: InnoDB or MyISAM (creates_innodb); " ENGINE=" from
// 5.0 on, " TYPE=" before.
std::string table_type(const sql_engine& engine)
{
    // The engine choice and the keyword are made apart from each other: an InnoDB table on a
    // server at or above sql_ver_engine_kw gets " ENGINE=InnoDB", and the same table on an older
    // one gets " TYPE=InnoDB". The charset clause for the version follows either way.
    const bool innodb = creates_innodb(engine);
    const char* keyword = engine.version() >= sql_ver_engine_kw ? " ENGINE=" : " TYPE=";
    return std::string(keyword) + (innodb ? "InnoDB" : "MyISAM") +
           sql_table_charset(engine.version());
}

}  // namespace

sql_database::sql_database(std::string name, st_mysql* handle, std::int32_t open_mode)
    : udb_database(std::move(name), open_mode, false), m_handle(handle), m_no_keys_yet(open_mode == udb_mode_created)
{
    tk_trace(2, "sql_database::sql_database(%s, mode=%d)", m_name.c_str(), open_mode);
    // find_table, create_table and get_table all search m_tables, so the list must be filled
    // before any of them runs.
    list_tables();
}

// m_own_connection is declared before m_handle, so it is initialized first and m_handle takes the
// pointer already moved in. Putting m_handle first in the class would leave it null.
sql_database::sql_database(std::string name, sql_worker_handle connection, std::int32_t open_mode)
    : udb_database(std::move(name), open_mode, false), m_own_connection(std::move(connection)),
      m_handle(m_own_connection.get()), m_no_keys_yet(open_mode == udb_mode_created)
{
    tk_trace(2, "sql_database::sql_database(%s, mode=%d, own connection)", m_name.c_str(), open_mode);
    list_tables();
}

void sql_database::list_tables()
{
    TK_ASSERT(m_handle != nullptr);
    // A null wildcard asks for every table of the selected database. A null result means the
    // server refused, and the exception takes its error from the handle.
    sql_result result(::mysql_list_tables(m_handle, nullptr));
    if (!result) throw sql_exception(m_handle);
    sql_tmp_recordset tables(std::move(result), m_handle);
    for (tables.reset(); !tables.is_eof(); tables.next()) {
        const udb_record* row = tables.get_item();
        TK_ASSERT(row != nullptr && !row->empty());
        // The first column of each listed row is the table name, kept in the server's spelling for
        // later DROP and open calls.
        m_tables.push_back((*row)[0].to_string());
    }
}

sql_database::~sql_database() { tk_trace(1, "sql_database::dtor"); }

std::unique_ptr<udb_recordset> sql_database::create_table(const std::string& name,
                                                          const udb_schema& schema,
                                                          const udb_indexes& indexes)
{
    tk_trace(2, "sql_database::create_table(%s)", name.c_str());
    // A table that check_create_table lets be reused is opened as it stands, and no CREATE TABLE
    // is sent.
    if (check_create_table(name)) return get_table(name, udb_mode_reuse_tables);

    const sql_engine& engine = sql_engine::instance();
    std::string sql = "CREATE TABLE " + engine.quote_identifier(name) + " (";
    std::string auto_column;
    // auto_column comes back filled by the column initializer with the auto-increment column's
    // name, if there is one. The key and cluster-key steps below read it.
    sql_schema_initializer columns(name, schema, indexes, auto_column, 0);
    std::vector<std::string> chunks;
    columns.get_init_chunks(chunks);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i) sql += ", ";
        sql += chunks[i];
    }
    bool has_primary = false;
    // An auto-increment column needs a key, so key clauses are built when there is such a column
    // even if the source has no indexes.
    if (!indexes.empty() || !auto_column.empty()) {
        sql_indexes_initializer keys(columns.schema(), indexes, auto_column, columns.names_map(), 0,
                                     name);
        std::vector<std::string> key_chunks;
        keys.get_init_chunks(key_chunks);
        for (const std::string& chunk : key_chunks) {
            sql += ", " + chunk;
            // rfind at position 0 is a prefix test, so only a chunk that begins with "PRIMARY KEY"
            // marks the table as keyed.
            if (chunk.rfind("PRIMARY KEY", 0) == 0) has_primary = true;
        }
    }
    // On a Galera cluster, a table that would otherwise have no primary key gets the extra key
    // clause from sql_cluster_key_for.
    if (!has_primary && engine.cluster().galera) sql += sql_cluster_key_for(name, columns.schema(), auto_column);
    std::vector<sql_check_trigger> triggers;
    // sql_check_chunks returns the CHECK clauses, and adds to triggers the constraints that must
    // instead become triggers after the rows are in. Those wait in m_triggers until
    // create_triggers.
    for (const std::string& chunk : sql_check_chunks(name, schema, columns.names_map(), triggers)) sql += ", " + chunk;
    // The schema comment is appended only on servers for which modern() is true.
    sql += ")" + table_type(engine) + sql_auto_increment_option(columns.auto_seed()) +
           (engine.modern() ? schema.comment : std::string());
    tk_trace(2, "Run SQL query: %s\n", sql.c_str());
    bool engine_as_asked = true;
    {
        // Another table's key may name this table (dropped and made again).
        std::optional<sql_fk_checks_off> unchecked;
        // The checks are switched off only when the database may already hold keys. The
        // destructor, which turns them back on, runs at the end of this block. That is after the
        // warnings are read, so its SET statement cannot replace them.
        if (!m_no_keys_yet) unchecked.emplace(m_handle);
        sql_send(m_handle, sql);
        // Notes on a CREATE TABLE (a second index over the same columns)
        // change nothing that was asked for: traced only.
        for (const std::string& warning : sql_take_warnings(m_handle)) {
            // A warning containing " 1266:" means the server used another engine than the one
            // asked for. The table then stays out of m_engine_as_asked, and created_transactional
            // answers nothing for it.
            if (warning.find(sql_warn_engine_substituted) != std::string::npos) engine_as_asked = false;
            if (warning.rfind("Note ", 0) == 0)
                tk_trace(2, "Table '%s': %s", name.c_str(), warning.c_str());
            else
                tk_report(tk_loss::column, "Table '" + name + "': the server warned: " + warning);
        }
    }

    // The table is registered only after sql_send and sql_take_warnings succeed, so a refused
    // CREATE TABLE leaves every list unchanged.
    m_tables.push_back(name);
    m_created.push_back(name);
    if (engine_as_asked) m_engine_as_asked.push_back(name);
    m_names_map.add_fn_map(name, columns.names_map());
    m_triggers.insert(m_triggers.end(), triggers.begin(), triggers.end());
    // Opening with udb_mode_created lets get_table skip reading back rows and keys of the new
    // table.
    return get_table(name, udb_mode_created);
}

void sql_database::create_triggers()
{
    tk_trace(2, "sql_database::create_triggers(%d)", static_cast<int>(m_triggers.size()));
    for (const sql_check_trigger& check : m_triggers) {
        // A table replaced or gone since: its triggers went with it.
        if (!is_table_exist(check.table)) continue;
        for (const sql_trigger_statement& t : sql_check_trigger_statements(check, m_trigger_names)) {
            try {
                sql_send(m_handle, t.sql);
            } catch (const sql_exception& e) {
                // A level above zero is a stopping failure and ends the whole operation. Otherwise
                // the refusal is reported, and the break leaves the rest of this constraint's
                // statements unsent before the next constraint starts.
                if (e.level() > 0) throw;
                sql_report_refused_trigger(check, t.name, e.message());
                break;
            }
        }
    }
    // The queue is emptied so that a second call sends nothing again.
    m_triggers.clear();
}

bool sql_database::delete_tab(const std::string& name)
{
    tk_trace(2, "sql_database::delete_tab (%s)", name.c_str());
    TK_ASSERT((m_open_mode & udb_mode_read_only) == 0);
    const std::optional<std::size_t> at = find_table(name);
    TK_ASSERT(at.has_value());
    // The name as the server lists it: table names are case-sensitive on
    // servers that keep tables in files of a case-sensitive file system.
    // Other tables' keys may reference it.
    {
        std::optional<sql_fk_checks_off> unchecked;
        if (!m_no_keys_yet) unchecked.emplace(m_handle);
        // The DROP uses the spelling stored in m_tables, not the caller's, because lookups may
        // ignore case.
        sql_send(m_handle, "DROP TABLE " + sql_engine::instance().quote_identifier(m_tables[*at]));
    }
    // Removing the name from m_created and m_engine_as_asked keeps a later table of the same name
    // from counting as created here.
    forget_created(m_tables[*at]);
    return udb_database::delete_tab(name);
}

bool sql_database::created_here(const std::string& name) const
{
    for (const std::string& created : m_created)
        if (m_case_sensitive_names ? created == name : tk_iequal(created, name)) return true;
    return false;
}

std::optional<bool> sql_database::created_transactional(const std::string& name) const
{
    for (const std::string& made : m_engine_as_asked)
        if (m_case_sensitive_names ? made == name : tk_iequal(made, name))
            return creates_innodb(sql_engine::instance());
    return std::nullopt;
}

void sql_database::take_table_state(const sql_database& worker, const std::string& name)
{
    tk_trace(2, "sql_database::take_table_state(%s)", name.c_str());
    const std::optional<std::size_t> there = worker.find_table(name);
    const std::optional<std::size_t> here = find_table(name);
    // The worker no longer has the table (it dropped it), so this object drops the name and its
    // created flag too.
    if (!there) {
        if (here) m_tables.erase(m_tables.begin() + static_cast<std::ptrdiff_t>(*here));
        forget_created(name);
        return;
    }
    // The worker's spelling replaces any spelling held here, so later statements name the table as
    // the server lists it.
    const std::string& listed = worker.m_tables[*there];
    if (here)
        m_tables[*here] = listed;
    else
        m_tables.push_back(listed);
    // The created flag is copied only once, so m_created gets no duplicates.
    if (worker.created_here(listed) && !created_here(listed)) m_created.push_back(listed);
    for (const sql_check_trigger& check : worker.m_triggers)
        if (check.table == listed) m_triggers.push_back(check);
    if (const t_names_map* columns = worker.m_names_map.fn_map(listed)) m_names_map.add_fn_map(listed, *columns);
    if (const std::optional<std::string> source = worker.m_names_map.table_map().source_of(listed))
        m_names_map.table_map().add(*source, listed);
}

void sql_database::forget_created(const std::string& name)
{
    const auto same = [&](const std::string& created) {
        return m_case_sensitive_names ? created == name : tk_iequal(created, name);
    };
    std::erase_if(m_created, same);
    std::erase_if(m_engine_as_asked, same);
}

std::unique_ptr<udb_recordset> sql_database::get_table(const std::string& name, std::int32_t open_mode)
{
    tk_trace(2, "sql_database::get_table (%s)", name.c_str());
    const std::optional<std::size_t> at = find_table(name);
    TK_ASSERT(at.has_value());
    // A table created a moment ago: no rows and no keys to read back.
    const bool created = open_mode == udb_mode_created && created_here(m_tables[*at]);
    return std::make_unique<sql_recordset>(*this, m_tables[*at], m_relationships, created);
}

std::unique_ptr<udb_recordset> sql_database::query(const std::string& sql)
{
    tk_trace(2, "sql_database::query(%s)", sql.c_str());
    sql_result result = sql_send_for_rows(m_handle, sql);
    // A null result means the statement returned no rows, such as an ALTER or SET.
    if (!result) return nullptr;
    return std::make_unique<sql_tmp_recordset>(std::move(result), m_handle);
}
