// sql_database: one database on the MySQL server as the destination of a
// direct conversion. Learns its tables at construction, creates, drops and
// opens tables, runs statements and creates the foreign keys at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SQL/sql_conn.h"
#include "SQL/sql_init.h"
#include "SQL/sql_rec.h"
#include "TK/tk_errco.h"
#include "UDB/udb_db.h"

struct st_mysql;
struct st_mysql_field;

class sql_database : public udb_database {
public:
    // Reports one failure that the database catches and the run may go on
    // after (a refused foreign key): `object` names what failed ("Foreign
    // key 'FK_x'"). It may raise to end the operation (the user aborted).
    using error_reporter = std::function<void(const std::string& object, const tk_exception& e)>;

    // The database `name` selected on `handle` (the engine's connection,
    // borrowed; the engine outlives this object and must not reconnect
    // meanwhile). Lists the tables the server has. Failure: sql_exception.
    sql_database(std::string name, st_mysql* handle, std::int32_t open_mode);
    // The same on a connection of its own, which this object closes.
    sql_database(std::string name, sql_worker_handle connection, std::int32_t open_mode);
    ~sql_database() override;

    // CREATE TABLE from the source schema and indexes (foreign-key checks
    // off for it), and the recordset over the new table (read back from the
    // server). With open-mode bit 8 an existing table is opened instead and
    // nothing is sent. Read-only
    // database, or an existing table without bit 8: tk_mail_assertion.
    // Refused: sql_exception and the table is not registered.
    std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    // DROP TABLE (foreign-key checks off for it, so a table others reference
    // goes too); the name leaves the tables list. A name not in the list or
    // a read-only database: tk_mail_assertion. Refused: sql_exception.
    bool delete_tab(const std::string& name) override;
    // A recordset over an existing table, its structure read back from the
    // server. A name not in the list: tk_mail_assertion.
    std::unique_ptr<udb_recordset> get_table(const std::string& name,
                                             std::int32_t open_mode) override;
    // Runs the statement; its rows come back as an sql_tmp_recordset the
    // caller owns, nullptr when it returns none. Refused: sql_exception.
    std::unique_ptr<udb_recordset> query(const std::string& sql) override;
    // Creates the foreign keys on the server (from 3.23.44 on). A key whose
    // table or referenced table the database does not hold is skipped (its
    // table was not part of the run, or its failure was reported); with
    // open mode 8 only the keys of tables this object created are made, so
    // kept tables keep their keys as they are. A key to a table this object
    // did not create (one the run kept, whose rows are its own) is made with
    // the foreign-key checks on: the server refuses it where rows refer to
    // no row there, and the report counts them. A key that fails is handed
    // to the error reporter and the next key follows; without a reporter
    // the failure is raised. A stopping failure (a lost connection) ends
    // the operation at once. Below 3.23.44 every key is reported as left out.
    void create_relationships(const udb_relationships& relationships) override;
    // Creates the triggers of the CHECK constraints that the tables created
    // here left for after their rows. A trigger the server refuses (the
    // TRIGGER privilege, binary logging rules) is reported with the
    // server's reason and the next constraint follows; a stopping failure
    // (a lost connection) ends the operation.
    void create_triggers() override;

    // Whether this object created the table (CREATE TABLE sent by it).
    bool created_here(const std::string& name) const;
    // Whether a table this object created has transactions: known when the
    // server made it with the engine asked for (no substitution warned of);
    // nothing for any other table.
    std::optional<bool> created_transactional(const std::string& name) const;
    // Takes over what `worker` (another object over the same database, on
    // another connection) learnt of the table `name` while it converted it:
    // whether the table is there and in which spelling, whether it was
    // created in this run, its column renames and the source name it was
    // mapped from. Foreign keys made later then find it as if this object
    // had made it.
    void take_table_state(const sql_database& worker, const std::string& name);

    // Where create_relationships reports a key that failed.
    void set_error_reporter(error_reporter reporter) { m_reporter = std::move(reporter); }
    st_mysql* handle() const noexcept { return m_handle; }

    // One page of a table's rows: "SELECT * FROM t LIMIT first,count".
    class sql_limited_query {
    public:
        // Sends the page query. Refused: sql_exception.
        sql_limited_query(sql_database& database, const std::string& table, std::uint32_t first,
                          std::uint32_t count);
        ~sql_limited_query();
        sql_limited_query(const sql_limited_query&) = delete;
        sql_limited_query& operator=(const sql_limited_query&) = delete;

        // Frees the records the page holds, then fills it slot by slot with
        // the rows fetched (at most 256); returns how many. A connection
        // lost while reading: sql_exception.
        std::size_t store_to(sql_page& page);

        // The result's column descriptions.
        unsigned int field_count() const;
        const st_mysql_field* fields() const;

    private:
        st_mysql* m_handle = nullptr;  // the database's connection
        sql_result m_result;
    };

private:
    void forget_created(const std::string& name);
    void list_tables();

    sql_worker_handle m_own_connection;  // empty when the engine's connection is borrowed
    st_mysql* m_handle;
    error_reporter m_reporter;
    std::vector<std::string> m_created;  // tables created through this object
    std::vector<std::string> m_engine_as_asked;  // of those, made with the engine asked for
    // A database this run created has no foreign key before the keys step:
    // creating or dropping a table needs no checks switched off for it.
    bool m_no_keys_yet = false;
    std::vector<sql_check_trigger> m_triggers;  // made by create_triggers
    std::vector<std::string> m_trigger_names;   // trigger names made by this object

};
