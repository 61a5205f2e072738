// The objects other than tables in a conversion run: which kinds the run
// converts (--objects=), the descriptions given to the tables as they are
// created, and the step after the tables and foreign keys that creates the
// sequences, views, synonyms, functions and procedures on the destination
// (a server, a dump, a plan) and reports each object left out.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "SQL/sql_modern.h"
#include "common/obj_conv.h"

class udb_database;
class udb_schema;
class t_names_map;

// The kinds a run converts.
struct obj_scope {
    // Outcome kinds ("view", "procedure", "function", "trigger", "sequence",
    // "synonym", "comment"); empty: tables only.
    std::vector<std::string> kinds;
    // The user named the kinds: an object of them that does not arrive is
    // a loss (counted toward the exit status), else a notice.
    bool named = false;

    bool takes(const std::string& kind) const;
    bool any() const { return !kinds.empty(); }
};

// Every kind, not named (a run without --objects=, the wizard's run).
obj_scope obj_scope_default();

// The value of --objects=: "tables", "all", or a comma list of views,
// procedures, functions, triggers, sequences, synonyms, comments (any letter
// case, each once or more). A bad value raises std::invalid_argument with the
// message to show.
obj_scope obj_scope_parse(const std::string& value);

// The list of values --objects= takes, for messages and the usage text.
inline constexpr const char* obj_scope_values =
    "tables, all, or a comma list of views, procedures, functions, triggers, sequences, synonyms, comments";

// One run's objects: read from the source when the run starts, completed
// as the tables are created (safe to call from the jobs of a parallel run),
// created after the tables.
class obj_run {
public:
    // Reads the source's objects unless the scope takes no kind; a source
    // whose catalogue does not answer is reported (a notice, a loss when the
    // kinds were named) and the run goes on with its tables.
    obj_run(const obj_scope& scope, udb_database& source);

    // Before the listed table is created as `dest`: gives `fields` (its
    // source schema) the COMMENT clauses of its descriptions and their
    // columns'.
    void describe(udb_database& source, const std::string& listed, const std::string& dest, udb_schema& fields);
    // After the table is created as `dest`: a table the views and synonyms
    // may name.
    void created(udb_database& source, const std::string& listed, const std::string& dest,
                 const udb_schema& fields, const t_names_map* columns);

    // After the tables and foreign keys: translates the objects for the
    // target and creates each one on `dest` (an existing one of the same
    // name and kind replaced), reports each one left out and each note. The
    // outcomes are kept for the plan.
    void finish(udb_database& dest, const sql_target& target, const std::string& source_name);

    // Every outcome of the kinds taken, in creation order (comments first).
    const std::vector<obj_outcome>& outcomes() const { return m_outcomes; }

private:
    void report_left_out(const obj_outcome& o, udb_database& dest);

    obj_scope m_scope;
    udb_source_objects m_source;
    std::mutex m_mutex;
    std::vector<sql_relation> m_relations;  // the tables created
    std::vector<obj_outcome> m_outcomes;
    std::string m_collation;  // the source collation of the first text column met
};

// The statement that removes an existing object the outcome's statement
// creates ("DROP VIEW IF EXISTS `v`"); "" for a comment.
std::string obj_drop_statement(const obj_outcome& o);

// The kind as a line begins with it ("View", "Procedure" ...).
std::string obj_kind_title(const std::string& kind);
