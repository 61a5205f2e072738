// Comparisons of converted databases in the private MariaDB: every row of
// every table, the structure (columns, indexes, foreign keys), and a whole
// conversion of a T-SQL sample script against what the script holds.
#pragma once

#include <string>
#include <vector>

#include "support/mariadb_server.h"
#include "support/tsql_script.h"

namespace tabulon_test {

// Every row of every table of the database: tables by name, each as a row
// {"table <name>"} followed by its rows ordered by all columns.
std::vector<db_row> db_contents(const mariadb_server& server, const std::string& db);

// Column definitions, index columns and foreign keys of the database, in a
// fixed order.
std::vector<db_row> db_structure(const mariadb_server& server, const std::string& db);

// (constraint, table, column, referenced table, referenced column) of every
// foreign key of the database, and of the script, ordered by constraint.
std::vector<db_row> db_foreign_key_columns(const mariadb_server& server, const std::string& db);
std::vector<db_row> script_foreign_key_columns(const script_database& script);

// Empty when the database holds exactly the script's tables, each with the
// script's rows, its identity columns as AUTO_INCREMENT, every primary key
// and index of the script with its columns in order, and the script's
// foreign keys; else one line per difference.
std::string script_difference(const script_database& script, const mariadb_server& server,
                              const std::string& db);

}  // namespace tabulon_test
