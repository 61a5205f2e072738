// Comparisons of converted databases.
#include "support/db_compare.h"

#include <algorithm>
#include <set>

namespace tabulon_test {

namespace {
using rows = std::vector<db_row>;

std::string scalar(const mariadb_server& server, const std::string& sql, const std::string& db = {})
{
    const rows r = server.query(sql, db);
    return r.empty() || r[0].empty() || !r[0][0] ? std::string("<none>") : *r[0][0];
}

void by_first_cell(rows& r)
{
    std::stable_sort(r.begin(), r.end(), [](const db_row& a, const db_row& b) { return a[0] < b[0]; });
}
}  // namespace

rows db_contents(const mariadb_server& server, const std::string& db)
{
    rows all;
    for (const auto& t : server.query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA='" +
                                      db + "' ORDER BY 1")) {
        const std::string name = *t[0];
        const std::string n = scalar(server, "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE "
                                             "TABLE_SCHEMA='" + db + "' AND TABLE_NAME='" + name + "'");
        std::string order = "1";
        for (int i = 2; i <= std::stoi(n); ++i) order += "," + std::to_string(i);
        all.push_back({"table " + name});
        for (auto& r : server.query("SELECT * FROM `" + name + "` ORDER BY " + order, db)) all.push_back(r);
    }
    return all;
}

rows db_structure(const mariadb_server& server, const std::string& db)
{
    const std::string in = "TABLE_SCHEMA='" + db + "'";
    rows all = server.query("SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA "
                            "FROM information_schema.COLUMNS WHERE " + in + " ORDER BY 1, ORDINAL_POSITION");
    for (auto& r : server.query("SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, SEQ_IN_INDEX, COLUMN_NAME FROM "
                                "information_schema.STATISTICS WHERE " + in + " ORDER BY 1, 2, 4"))
        all.push_back(r);
    for (auto& r : server.query("SELECT CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME FROM "
                                "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='" + db +
                                "' ORDER BY 1"))
        all.push_back(r);
    return all;
}

rows db_foreign_key_columns(const mariadb_server& server, const std::string& db)
{
    rows out = server.query("SELECT CONSTRAINT_NAME, TABLE_NAME, COLUMN_NAME, REFERENCED_TABLE_NAME, "
                            "REFERENCED_COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE "
                            "TABLE_SCHEMA='" + db + "' AND REFERENCED_TABLE_NAME IS NOT NULL "
                            "ORDER BY 1, ORDINAL_POSITION");
    by_first_cell(out);
    return out;
}

rows script_foreign_key_columns(const script_database& script)
{
    rows out;
    for (const auto& fk : script.foreign_keys)
        for (std::size_t k = 0; k < fk.columns.size(); ++k)
            out.push_back({fk.name, fk.table, fk.columns[k], fk.ref_table, fk.ref_columns[k]});
    by_first_cell(out);
    return out;
}

std::string script_difference(const script_database& script, const mariadb_server& server,
                              const std::string& db)
{
    std::string out;
    const auto note = [&out](const std::string& line) { out += line + "\n"; };

    // The script's tables (a database may hold views of them besides).
    const std::string tables = scalar(server, "SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                              "TABLE_TYPE='BASE TABLE' AND TABLE_SCHEMA='" + db + "'");
    if (tables != std::to_string(script.tables.size()))
        note("tables: " + tables + " instead of " + std::to_string(script.tables.size()));

    // Every value: Unicode text, money, dates, pictures, identity keys.
    for (const auto& t : script.tables) {
        std::string diff;
        try {
            diff = row_difference(t.rows, server.query(mariadb_select(t), db));
        } catch (const std::exception& e) {
            diff = e.what();
        }
        if (!diff.empty()) note("table " + t.name + ": " + diff);
    }

    // Identity columns stay AUTO_INCREMENT.
    std::set<db_row> identity, auto_increment;
    for (const auto& t : script.tables)
        for (const auto& c : t.columns)
            if (c.identity) identity.insert({t.name, c.name});
    for (auto& row : server.query("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE "
                                  "TABLE_SCHEMA='" + db + "' AND EXTRA LIKE '%auto_increment%'"))
        auto_increment.insert(row);
    if (auto_increment != identity) note("AUTO_INCREMENT columns differ from the identity columns");

    // The foreign keys with their columns.
    if (db_foreign_key_columns(server, db) != script_foreign_key_columns(script))
        note("foreign keys differ from the script's");

    // Every primary key and index, with its columns in order.
    std::set<db_row> present;
    for (auto& r : server.query("SELECT TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX, COLUMN_NAME FROM "
                                "information_schema.STATISTICS WHERE TABLE_SCHEMA='" + db + "'"))
        present.insert(r);
    for (const auto& t : script.tables)
        for (const auto& ix : t.indexes)
            for (std::size_t k = 0; k < ix.columns.size(); ++k) {
                const db_row want{t.name, ix.primary ? "PRIMARY" : ix.name, std::to_string(k + 1), ix.columns[k]};
                if (!present.count(want)) note(t.name + " index " + ix.name + " lacks column " + ix.columns[k]);
            }
    return out;
}

}  // namespace tabulon_test
