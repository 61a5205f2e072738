// The conversion plan: what a run would create, rename, narrow or leave
// out, learnt by running the conversion's schema steps against a destination
// that records instead of writing (plan_database). Every decision comes from
// the code the run uses (names, types, defaults, keys, foreign keys), and
// every report the run would make (tk_report) is kept with the table it
// belongs to. Rendered as text for people and as JSON for scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TK/tk_report.h"
#include "UDB/udb_db.h"
#include "common/obj_conv.h"

class tabulon_convertor;

// One report the run would make.
struct plan_report {
    tk_loss kind = tk_loss::notice;
    std::string text;
};

// One column as it would be created.
struct plan_column {
    std::string source_name;  // as the source has it
    std::string source_type;  // the source's type ("nvarchar(40)", "int identity")
    std::string name;         // the destination's name
    std::string type;         // the destination's type ("VARCHAR(40)")
    std::string definition;   // the whole column clause after the name
    // A DATETIME column the run's date analysis may narrow once the rows
    // are written (DATE, TIME or CHAR(19) by the values it holds).
    bool date_analysis = false;
};

// What the run would do with one listed table.
enum class plan_action {
    create,   // CREATE TABLE (a new table)
    replace,  // DROP TABLE, then CREATE TABLE (mode 1, the table exists)
    append,   // rows appended to the existing table (mode 3)
    skip,     // the existing table is kept, nothing written (mode 2)
    missing,  // the source has no such table
};
const char* plan_action_name(plan_action action) noexcept;

struct plan_table {
    std::string source;  // the listed name
    std::string name;    // the destination's name ("" when skipped or missing)
    plan_action action = plan_action::create;
    std::int64_t rows = -1;  // the source's row count; -1 when unknown
    std::vector<plan_column> columns;
    std::vector<std::string> keys;  // key clauses as created ("PRIMARY KEY (`a`)")
    std::vector<std::string> checks;  // CHECK clauses as created ("CONSTRAINT `c` CHECK (...)")
    // CREATE TRIGGER statements made after the rows (CHECK constraints that
    // read the clock)
    std::vector<std::string> triggers;
    std::string options;            // table options (" ENGINE=InnoDB ...")
    std::vector<plan_report> reports;
};

struct plan_foreign_key {
    std::string source_name;  // the source's key name
    std::string name;         // the destination's name
    std::string table;        // child table (destination name)
    std::vector<std::string> columns;
    std::string referenced_table;
    std::vector<std::string> referenced_columns;
    std::string actions;      // " ON DELETE CASCADE" ... as written
    bool adds_index = false;  // an index on the child columns is added first
};

struct tab_plan {
    std::string source;       // source database
    std::string destination;  // MySQL database or dump file
    bool direct = false;
    std::string target;       // "MySQL server 10.11.6" / "dump file, modern syntax"
    std::uint32_t version = 0;
    std::string database_action;  // what happens to the destination database, "" for a dump
    int mode = 0;
    std::vector<plan_table> tables;
    std::vector<plan_foreign_key> foreign_keys;
    std::vector<plan_report> reports;  // reports of no single table (foreign keys, other objects)
    // The objects other than tables (views, routines, triggers, sequences,
    // synonyms, descriptions) of the kinds the run takes, in creation order:
    // each with its MySQL text or the reason it is left out.
    std::vector<obj_outcome> objects;
    bool completed = false;            // the planning run reached its end
    int errors = 0;                    // failures the error handler reported meanwhile
    bool in_foreign_keys = false;      // while the run creates the keys (their reports)

    // Reports of every kind (renames included).
    std::size_t report_count() const;
    // Reports that are losses (every kind but notice).
    std::size_t loss_count() const;
    // The exit status the run would end with: 0 when everything would
    // arrive (renames and notes included), 1 when something would be
    // changed or left out (a loss), 255 when the plan could not be made.
    int exit_status() const;
};

// The recording destination. Tables it is told exist (a MySQL database's
// current tables) behave as on the server: replaced when the run drops
// them, opened for appending with open mode 8.
class plan_database : public udb_database {
public:
    // What the plan learns from the run: the listed name of the table it is
    // on, and that table's source row count.
    struct run_view {
        std::function<std::string()> table;
        std::function<std::int64_t()> rows;
    };
    plan_database(std::string name, std::int32_t open_mode, std::vector<std::string> existing,
                  tab_plan& plan, run_view view);
    ~plan_database() override;

    std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    bool delete_tab(const std::string& name) override;
    std::unique_ptr<udb_recordset> get_table(const std::string& name,
                                             std::int32_t open_mode) override;
    // Statements of other steps are not run (nothing is written).
    std::unique_ptr<udb_recordset> query(const std::string& sql) override;
    void create_relationships(const udb_relationships& relationships) override;

private:
    plan_table& table_for(const std::string& source);

    tab_plan& m_plan;
    run_view m_view;
    std::vector<std::string> m_replaced;  // dropped by the run, then created again
    std::vector<std::string> m_created;
    std::map<std::string, udb_indexes> m_table_indexes;
    std::vector<std::string> m_trigger_names;
};

// The source's type of a column as the plan shows it: the type the source
// names (t_ftd::source_type), else one from its kind and size.
std::string plan_source_type(const t_ftd& field);

// Runs the converter's schema steps into a plan_database (no row is read or
// written, nothing is created): the destination is opened read-only when
// it is a MySQL server (its version and existing tables count), the dump
// syntax applies for a dump. Reports go into the plan, not to the console.
tab_plan tab_make_plan(tabulon_convertor& conv);

// The plan for people: one block a table, then the foreign keys and a
// closing summary line.
std::string tab_plan_text(const tab_plan& plan);
// The plan for scripts: one JSON object (schema in the agent's README).
std::string tab_plan_json(const tab_plan& plan);
