// A MySQL engine connected to the private MariaDB of the test harness, and
// a fresh database on it, for the server-side tests of the MySQL layer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SQL/sql_conn.h"
#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_recs.h"
#include "support/mariadb_server.h"

namespace sql_test {

using rows = std::vector<tabulon_test::db_row>;

inline tabulon_test::mariadb_server& server()
{
    return tabulon_test::mariadb_server::shared();
}

// The first cell of the first row on the engine's own connection ("<none>"
// when there is none, "<null>" for NULL).
inline std::string engine_scalar(sql_engine& engine, const std::string& sql)
{
    sql_tmp_recordset result(sql_send_for_rows(engine.handle(), sql), engine.handle());
    result.reset();
    const udb_record* row = result.get_item();
    if (!row || row->empty()) return "<none>";
    return (*row)[0].is_null() ? "<null>" : (*row)[0].to_string();
}

// An engine connected as the harness's test user.
class connected_engine {
public:
    connected_engine()
    {
        engine.connect(server().host(), server().user(), server().password(), server().port());
    }
    sql_engine engine;
};

// A connected engine and the database `name`, dropped first if a former
// run left it, created through the engine (open mode 2).
class server_db : public connected_engine {
public:
    explicit server_db(const std::string& name)
    {
        server().query("DROP DATABASE IF EXISTS `" + name + "`");
        db = engine.create_db(name);
    }
    // Opens the database again (a fresh tables list) with the mode.
    void reopen(std::int32_t mode)
    {
        const std::string name = db->name();
        db.reset();
        db = engine.open_db(name, mode);
    }
    rows select(const std::string& sql) const { return server().query(sql, db->name()); }
    std::string scalar(const std::string& sql) const
    {
        const rows r = select(sql);
        return r.empty() || r[0].empty() || !r[0][0] ? std::string("<none>") : *r[0][0];
    }

    std::unique_ptr<sql_database> db;
};

}  // namespace sql_test
