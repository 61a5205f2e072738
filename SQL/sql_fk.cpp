// Foreign keys on a MySQL server: the comment parser, the information_schema
// reader and the creation of the source's keys.
#include "SQL/sql_fk.h"

#include <boost/regex.hpp>

#include <cstdio>
#include <map>
#include <optional>

#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_recs.h"
#include "SQL/sql_stop.h"
#include "SQL/sql_util.h"
#include "TK/tk_report.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"
#include "UDB/udb_vali.h"

// Servers from this version on have information_schema.REFERENTIAL_CONSTRAINTS.
static constexpr std::uint32_t sql_ver_referential = 0x05010A;

// ---- sql_fk_parser ------------------------------------------------------------------

sql_fk_parser::sql_fk_parser(std::string table, const std::string& comment)
    : m_table(std::move(table)), m_pieces(tk_split(comment, ';'))
{
    tk_trace(2, "sql_fk_parser::ctor(%s)", comment.c_str());
}

bool sql_fk_parser::get_columns(const std::string& text, std::vector<std::string>& out)
{
    tk_trace(1, "sql_fk_parser::get_columns");
    bool inside = false;
    std::string name;
    for (char c : text) {
        if (c != '`') {
            if (inside) name += c;
            continue;
        }
        if (inside) {
            tk_trace(1, "GOT FK COLUMN: %s", name.c_str());
            out.push_back(name);
            name.clear();
        }
        inside = !inside;
    }
    return true;
}

std::vector<std::string> sql_fk_names(const udb_relationships& relationships)
{
    tk_trace(2, "sql_fk_names");
    std::vector<std::string> source;
    for (const udb_relationship& rel : relationships) source.push_back(rel.name);
    std::unique_ptr<udb_validator> validator = sql_engine::instance().create_in_validator(source);
    std::vector<std::string> names;
    for (const std::string& name : source) {
        // A name given is taken: two keys of one name (from two owners)
        // cannot both keep it.
        std::string final = name;
        if (!validator->is_acceptable(name)) {
            final = validator->get_safe_name(name);
            tk_trace(2, "Store generated foreign key name '%s'", final.c_str());
        }
        validator->add_name_in_use(final);
        validator->add_taken_name(final);
        names.push_back(std::move(final));
    }
    return names;
}

void sql_report_fk_rename(const std::string& from, const std::string& to)
{
    tk_report(tk_loss::notice, "Foreign key '" + from + "' -> '" + to + "'");
}

void sql_report_fk_left_out(const std::string& name, const std::string& child, const std::string& parent)
{
    tk_report(tk_loss::foreign_key, "Foreign key '" + name + "' of table '" + child + "' (to '" + parent +
                                        "') not created: " +
                                        sql_engine::instance().older_syntax_reason("foreign keys"));
}

bool sql_add_found_relationship(udb_relationships& out, udb_relationship rel)
{
    if (out.find(rel)) {
        tk_trace(2, "Duplicate relationship");
        return false;
    }
    rel.name = out.gen_relship_name(rel);
    out.add(std::move(rel));
    return true;
}

void sql_fk_parser::do_parse(udb_relationships& out)
{
    tk_trace(2, "sql_fk_parser::do_parse");
    static const boost::regex clause(R"(\((.*)\) REFER `(.*)`\((.*)\)(.*))");
    for (std::size_t i = 1; i < m_pieces.size(); ++i) {
        const std::string piece = tk_trim(m_pieces[i]);
        tk_trace(1, "Got FK: %s", piece.c_str());
        boost::smatch m;
        if (!boost::regex_match(piece, m, clause)) {
            tk_trace(2, "Invalid FK information (1)");
            continue;
        }
        const std::vector<std::string> parent = tk_split(m[2].str(), '/');
        if (parent.size() != 2) {
            tk_trace(2, "Invalid FK information (2)");
            continue;
        }
        std::vector<std::string> fields;
        std::vector<std::string> referenced;
        get_columns(m[1].str(), fields);
        get_columns(m[3].str(), referenced);
        sql_add_found_relationship(
            out, udb_relationship(m_table, parent[1], std::move(fields), std::move(referenced),
                                  m[4].str()));
    }
}

// ---- reading the keys of a table ----------------------------------------------------

void sql_read_comment_foreign_keys(sql_database& database, const std::string& table,
                                   udb_relationships& out)
{
    const sql_engine& engine = sql_engine::instance();
    std::unique_ptr<udb_recordset> rows =
        database.query("SHOW TABLE STATUS FROM " + engine.quote_identifier(database.name()) +
                       " LIKE '" + get_safe_name_for_dump(table) + "'");
    if (!rows) return;
    for (rows->reset(); !rows->is_eof(); rows->next()) {
        const udb_record& row = *rows->get_item();
        TK_ASSERT(!row.empty());
        // LIKE takes '_' and '%' as wildcards: only the table's own row counts.
        if (row[0].to_string() != table) continue;
        sql_fk_parser(table, row[row.size() - 1].to_string()).do_parse(out);
    }
}

namespace {

// The trailing clause of a key as the InnoDB comment wrote it: the actions
// other than the default, ON DELETE first.
std::string trailing_clause(const std::string& delete_rule, const std::string& update_rule)
{
    const auto is_default = [](const std::string& rule) {
        return rule.empty() || rule == "RESTRICT" || rule == "NO ACTION";
    };
    std::string clause;
    if (!is_default(delete_rule)) clause += " ON DELETE " + delete_rule;
    if (!is_default(update_rule)) clause += " ON UPDATE " + update_rule;
    return clause;
}

}  // namespace

void sql_read_schema_foreign_keys(sql_database& database, const std::string& table,
                                  udb_relationships& out)
{
    tk_trace(2, "sql_read_schema_foreign_keys(%s)", table.c_str());
    const bool rules = sql_engine::instance().version() >= sql_ver_referential;
    const std::string where = " WHERE k.TABLE_SCHEMA = '" + get_safe_name_for_dump(database.name()) +
                              "' AND k.TABLE_NAME = '" + get_safe_name_for_dump(table) +
                              "' AND k.REFERENCED_TABLE_NAME IS NOT NULL";
    std::string sql =
        "SELECT k.CONSTRAINT_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_NAME, "
        "k.REFERENCED_COLUMN_NAME";
    if (rules)
        sql += ", r.DELETE_RULE, r.UPDATE_RULE FROM information_schema.KEY_COLUMN_USAGE k"
               " JOIN information_schema.REFERENTIAL_CONSTRAINTS r"
               " ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA"
               " AND r.CONSTRAINT_NAME = k.CONSTRAINT_NAME AND r.TABLE_NAME = k.TABLE_NAME";
    else
        sql += ", '', '' FROM information_schema.KEY_COLUMN_USAGE k";
    sql += where + " ORDER BY k.CONSTRAINT_NAME, k.ORDINAL_POSITION";
    std::unique_ptr<udb_recordset> rows = database.query(sql);
    if (!rows) return;

    // One key per constraint, its columns in key order.
    std::vector<std::string> order;
    std::map<std::string, udb_relationship> keys;
    for (rows->reset(); !rows->is_eof(); rows->next()) {
        const udb_record& row = *rows->get_item();
        TK_ASSERT(row.size() >= 6);
        const std::string constraint = row[0].to_string();
        auto [it, added] = keys.try_emplace(constraint);
        udb_relationship& rel = it->second;
        if (added) {
            order.push_back(constraint);
            rel.table = table;
            rel.referenced_table = row[2].to_string();
            rel.trailing_clause = trailing_clause(row[4].to_string(), row[5].to_string());
        }
        tk_trace(1, "GOT FK COLUMN: %s", row[1].to_string().c_str());
        rel.fields.push_back(row[1].to_string());
        rel.referenced_fields.push_back(row[3].to_string());
    }
    for (const std::string& constraint : order) {
        udb_relationship& rel = keys.at(constraint);
        sql_add_found_relationship(out, udb_relationship(rel.table, rel.referenced_table,
                                                         std::move(rel.fields),
                                                         std::move(rel.referenced_fields),
                                                         std::move(rel.trailing_clause)));
    }
}

void sql_read_foreign_keys(sql_database& database, const std::string& table, udb_relationships& out)
{
    const sql_engine& engine = sql_engine::instance();
    if (engine.version() < sql_ver_fk_capable) return;
    if (engine.version() >= sql_ver_engine_kw)
        sql_read_schema_foreign_keys(database, table, out);
    else
        sql_read_comment_foreign_keys(database, table, out);
}

std::optional<std::int64_t> sql_count_unmatched(sql_database& database, const std::string& child,
                                                const std::vector<std::string>& child_columns,
                                                const std::string& parent,
                                                const std::vector<std::string>& parent_columns)
{
    tk_trace(2, "sql_count_unmatched(%s, %s)", child.c_str(), parent.c_str());
    const sql_engine& engine = sql_engine::instance();
    if (child_columns.empty() || child_columns.size() != parent_columns.size()) return std::nullopt;
    // A row with a NULL in the key refers to nothing; the server does not
    // check it either.
    std::string sql = "SELECT COUNT(*) FROM " + engine.quote_identifier(child) + " c WHERE ";
    std::string match;
    for (std::size_t i = 0; i < child_columns.size(); ++i) {
        const std::string c = "c." + engine.quote_identifier(child_columns[i]);
        sql += c + " IS NOT NULL AND ";
        match += (i ? " AND p." : "p.") + engine.quote_identifier(parent_columns[i]) + " = " + c;
    }
    sql += "NOT EXISTS (SELECT 1 FROM " + engine.quote_identifier(parent) + " p WHERE " + match + ")";
    try {
        std::unique_ptr<udb_recordset> rows = database.query(sql);
        if (!rows) return std::nullopt;
        rows->reset();
        const udb_record* row = rows->get_item();
        if (!row || row->empty() || (*row)[0].is_null()) return std::nullopt;
        return std::stoll((*row)[0].to_string());
    } catch (const sql_exception& e) {
        if (e.level() != 0) throw;
        tk_trace(2, "Rows without a match not counted: %s", e.what());
    } catch (const std::exception& e) {
        tk_trace(2, "Rows without a match not counted: %s", e.what());
    }
    return std::nullopt;
}

// ---- creating the source's keys -----------------------------------------------------

namespace {

// The relationship's columns on one side, each by its mapped name for the
// table, quoted and separated by ", ".
std::string column_list(const udb_database& database, const std::string& table,
                        const std::vector<std::string>& columns)
{
    const sql_engine& engine = sql_engine::instance();
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ", ";
        out += engine.quote_identifier(
            database.names_map().get_fn_mapped_name(table, columns[i], database.case_sensitive_names()));
    }
    return out;
}

std::string fk_refused_message()
{
    char text[256];
    std::snprintf(text, sizeof text, sql_msg_fk_refused_fmt, sql_support_address);
    return text;
}

// A key the server refused because rows of its table refer to no row of
// the referenced table: reported with that reason in place of the usual
// refusal.
class fk_unmatched_exception : public tk_exception {
public:
    explicit fk_unmatched_exception(std::string message) : tk_exception(std::move(message), 0) {}
};

// The server's refusal of a key whose rows do not match (ER_NO_REFERENCED_ROW_2).
constexpr unsigned int sql_err_no_referenced_row = 1452;

}  // namespace

// One key as it is sent: the index its columns need first (none when an
// index of the child leads with them) and its ADD CONSTRAINT clause.
struct sql_fk_plan {
    const udb_relationship* rel = nullptr;
    std::string name;           // the key's destination name
    std::string table;          // the child as the tables list holds it
    std::string parent;         // the parent likewise
    std::string mapped_parent;  // the parent's destination name
    std::string add_index;      // "ADD INDEX (...)", or empty
    std::string add_key;        // "ADD CONSTRAINT ... FOREIGN KEY ..."
    bool parent_created = false;  // both tables hold the source's rows
};

// Creates the keys of create_relationships: the keys of one table go in one
// ALTER TABLE (one table rebuild, one round trip) when their parents were
// made by this run; a table whose keys the server refuses together has them
// sent again one by one, so that each refusal is told by itself.
class sql_fk_creator {
public:
    explicit sql_fk_creator(sql_database& database) : m_db(database) {}

    // Whether the key belongs to this run: both tables are in the database
    // and, when it reuses existing tables, the child was created by it. A
    // key whose table was left out of the run (or could not be made, which
    // was reported then) is skipped quietly.
    bool wanted(const udb_relationship& rel) const
    {
        const bool exact = m_db.case_sensitive_names();
        const std::string child = m_db.names_map().get_tn_mapped_name(rel.table, exact);
        const std::string parent = m_db.names_map().get_tn_mapped_name(rel.referenced_table, exact);
        for (const std::string* table : {&child, &parent}) {
            if (!m_db.is_table_exist(*table)) {
                tk_trace(2, "Table '%s' not exists", table->c_str());
                return false;
            }
        }
        if (m_db.open_mode() == udb_mode_reuse_tables && !m_db.created_here(child)) {
            tk_trace(2, "Table '%s' was kept: its keys stay as they are", child.c_str());
            return false;
        }
        return true;
    }

    // The statements of the key under `name` (its destination name, reported
    // when it differs from the source's). The index it adds counts as made
    // for the keys planned after it.
    sql_fk_plan plan(const udb_relationship& rel, const std::string& name)
    {
        const bool exact = m_db.case_sensitive_names();
        const std::string child = m_db.names_map().get_tn_mapped_name(rel.table, exact);
        if (name != rel.name) sql_report_fk_rename(rel.name, name);
        sql_fk_plan p;
        p.rel = &rel;
        p.name = name;
        p.table = m_db.listed_name(child).value_or(child);
        const std::string child_columns = column_list(m_db, child, rel.fields);
        std::vector<std::string> mapped;
        for (const std::string& f : rel.fields)
            mapped.push_back(m_db.names_map().get_fn_mapped_name(child, f, exact));
        udb_indexes& indexes = indexes_of(p.table);
        if (indexes.has_index_on_fields(mapped)) {
            tk_trace(2, "Child index for table '%s' exists", child.c_str());
        } else {
            p.add_index = "ADD INDEX (" + child_columns + ")";
            indexes.add(udb_index("(key " + name + ")", false, false, mapped));
        }
        const sql_engine& engine = sql_engine::instance();
        p.mapped_parent = m_db.names_map().get_tn_mapped_name(rel.referenced_table, exact);
        p.parent = m_db.listed_name(p.mapped_parent).value_or(p.mapped_parent);
        p.add_key = "ADD CONSTRAINT " + engine.quote_identifier(name) + " FOREIGN KEY(" + child_columns +
                    ") REFERENCES " + engine.quote_identifier(p.parent) + "(" +
                    column_list(m_db, p.mapped_parent, rel.referenced_fields) + ")" + sql_fk_actions(rel, name);
        p.parent_created = m_db.created_here(p.parent);
        return p;
    }

    // Sends the keys of one table (parents made by this run) in one ALTER
    // TABLE. False when the server refused it (nothing of it was made); a
    // stopping failure raises.
    bool create_together(const std::vector<sql_fk_plan>& plans)
    {
        std::string sql = "ALTER TABLE " + sql_engine::instance().quote_identifier(plans.front().table) + " ";
        for (std::size_t i = 0; i < plans.size(); ++i) {
            const sql_fk_plan& p = plans[i];
            if (i) sql += ", ";
            if (!p.add_index.empty()) sql += p.add_index + ", ";
            sql += p.add_key;
        }
        try {
            m_db.query(sql);
            return true;
        } catch (const sql_exception& e) {
            if (e.level() != 0) throw;
            tk_trace(2, "The keys of '%s' refused together, sent one by one: %s", plans.front().table.c_str(),
                     e.what());
            return false;
        }
    }

    // Creates one key: its index first, then the key.
    void create(const sql_fk_plan& p)
    {
        const sql_engine& engine = sql_engine::instance();
        if (!p.add_index.empty()) {
            try {
                m_db.query("ALTER TABLE " + engine.quote_identifier(p.table) + " " + p.add_index);
            } catch (const sql_exception& e) {
                if (e.level() != 0) throw;
                tk_trace(2, "Error while creating index for FK:\n%s\n", e.what());
            }
        }
        const std::string statement = "ALTER TABLE " + engine.quote_identifier(p.table) + " " + p.add_key;
        if (p.parent_created) {
            // Both tables hold the source's rows: they match.
            m_db.query(statement);
            return;
        }
        // A table the run kept holds rows of its own: the key is made with
        // the checks on, so the server refuses it where rows of the new
        // table refer to none of them, and the refusal is told.
        m_db.query("SET FOREIGN_KEY_CHECKS = 1");
        try {
            m_db.query(statement);
        } catch (const sql_exception& e) {
            if (e.level() != 0) throw;
            m_db.query("SET FOREIGN_KEY_CHECKS = 0");
            if ((static_cast<unsigned>(e.code()) & 0xFFFFu) != sql_err_no_referenced_row) throw;
            throw fk_unmatched_exception(unmatched_text(*p.rel, p.table, p.parent, p.mapped_parent, e));
        }
        m_db.query("SET FOREIGN_KEY_CHECKS = 0");
    }

private:
    // The indexes of a table as the server has them, read once; the indexes
    // planned keys add are added as they are planned.
    udb_indexes& indexes_of(const std::string& table)
    {
        auto it = m_indexes.find(table);
        if (it == m_indexes.end()) {
            it = m_indexes.emplace(table, udb_indexes()).first;
            sql_read_indexes(m_db, table, it->second);
        }
        return it->second;
    }

    // "Not created: 53 rows of table 'T' refer to no row of table 'R', which
    // this conversion kept as it was."
    std::string unmatched_text(const udb_relationship& rel, const std::string& child, const std::string& parent,
                               const std::string& mapped_parent, const sql_exception& refusal)
    {
        const bool exact = m_db.case_sensitive_names();
        std::vector<std::string> child_columns, parent_columns;
        for (const std::string& f : rel.fields)
            child_columns.push_back(m_db.names_map().get_fn_mapped_name(child, f, exact));
        for (const std::string& f : rel.referenced_fields)
            parent_columns.push_back(m_db.names_map().get_fn_mapped_name(mapped_parent, f, exact));
        const std::optional<std::int64_t> rows =
            sql_count_unmatched(m_db, child, child_columns, parent, parent_columns);
        const std::string kept = "', which this conversion kept as it was";
        if (!rows || *rows == 0)
            return "Not created: rows of table '" + child + "' refer to no row of table '" + parent + kept +
                   " (" + refusal.message() + ")";
        const bool one = *rows == 1;
        return "Not created: " + std::to_string(*rows) + (one ? " row" : " rows") + " of table '" + child +
               (one ? "' refers" : "' refer") + " to no row of table '" + parent + kept;
    }

    sql_database& m_db;
    std::map<std::string, udb_indexes> m_indexes;
};

namespace {
std::function<bool()>& stop_probe()
{
    static std::function<bool()> probe;
    return probe;
}
}  // namespace

void sql_set_stop_probe(std::function<bool()> probe) { stop_probe() = std::move(probe); }

bool sql_stop_requested()
{
    const std::function<bool()>& probe = stop_probe();
    return probe && probe();
}

void sql_database::create_relationships(const udb_relationships& relationships)
{
    tk_trace(2, "sql_database::create_relationships");
    sql_fk_creator creator(*this);
    if (sql_engine::instance().version() < sql_ver_fk_capable) {
        tk_trace(2, "This version of MySQL doesn't support Foreign Keys");
        const bool exact = case_sensitive_names();
        for (const udb_relationship& rel : relationships)
            if (creator.wanted(rel))
                sql_report_fk_left_out(rel.name, names_map().get_tn_mapped_name(rel.table, exact),
                                       names_map().get_tn_mapped_name(rel.referenced_table, exact));
        return;
    }
    query("SET FOREIGN_KEY_CHECKS = 0");
    m_no_keys_yet = false;
    const std::vector<std::string> names = sql_fk_names(relationships);
    // The keys by their table, tables in the order their first key comes.
    std::vector<std::string> tables;
    std::map<std::string, std::vector<std::size_t>> keys_of;
    const bool exact = case_sensitive_names();
    for (std::size_t i = 0; i < relationships.size(); ++i) {
        const std::string child = names_map().get_tn_mapped_name(relationships[i].table, exact);
        auto [it, added] = keys_of.try_emplace(child);
        if (added) tables.push_back(child);
        it->second.push_back(i);
    }
    const auto refused = [&](const udb_relationship& rel, const std::string& name, const tk_exception& e) {
        tk_trace(2, "Error while creating FK:\n%s\n", e.what());
        // A lost connection is no refused key: every further key would
        // fail the same way.
        if (e.level() != 0) throw;
        const std::string object = rel.name.empty() ? rel.table : "Foreign key '" + name + "'";
        const tk_exception refusal(fk_refused_message(), 0);
        if (!m_reporter) throw refusal;
        m_reporter(object, refusal);
    };
    const auto create_one = [&](const sql_fk_plan& p) {
        try {
            creator.create(p);
            ++m_keys_created;
        } catch (const fk_unmatched_exception& e) {
            tk_trace(2, "Error while creating FK:\n%s\n", e.what());
            if (!m_reporter) throw;
            m_reporter("Foreign key '" + p.name + "'", e);
        } catch (const tk_exception& e) {
            refused(*p.rel, p.name, e);
        }
    };
    for (const std::string& table : tables) {
        std::vector<sql_fk_plan> together, alone;
        for (std::size_t i : keys_of[table]) {
            const udb_relationship& rel = relationships[i];
            tk_trace(2, "Processing FK '%s'", rel.name.c_str());
            if (sql_stop_requested()) throw tk_final_exception();
            if (!creator.wanted(rel)) continue;
            sql_fk_plan p;
            try {
                p = creator.plan(rel, names[i]);
            } catch (const tk_exception& e) {
                refused(rel, names[i], e);
                continue;
            }
            (p.parent_created ? together : alone).push_back(std::move(p));
        }
        // One key with the index it needs goes in one statement too.
        if (together.size() == 1 && together.front().add_index.empty()) {
            create_one(together.front());
        } else if (!together.empty()) {
            if (creator.create_together(together))
                m_keys_created += static_cast<int>(together.size());
            else
                for (const sql_fk_plan& p : together) {
                    if (sql_stop_requested()) throw tk_final_exception();
                    create_one(p);
                }
        }
        for (const sql_fk_plan& p : alone) {
            if (sql_stop_requested()) throw tk_final_exception();
            create_one(p);
        }
    }
    query("SET FOREIGN_KEY_CHECKS = 1");
}

std::string sql_fk_actions(const udb_relationship& rel, const std::string& name)
{
    const sql_engine& engine = sql_engine::instance();
    if (!engine.modern()) {
        // Written without them: each one the source declares is said.
        const auto said = [&](int action, const char* event) {
            const char* text = action == udb_fk_cascade     ? "CASCADE"
                               : action == udb_fk_set_null  ? "SET NULL"
                               : action == udb_fk_set_default ? "SET DEFAULT"
                                                              : nullptr;
            if (text)
                tk_report(tk_loss::foreign_key, "Foreign key '" + name + "': ON " + event + " " + text +
                                                    " left out: " +
                                                    engine.older_syntax_reason("foreign-key actions"));
        };
        said(rel.on_delete, "DELETE");
        said(rel.on_update, "UPDATE");
        return {};
    }
    const sql_fk_action_choice c = sql_fk_action_clause(rel.on_delete, rel.on_update);
    if (!c.note.empty()) tk_report(tk_loss::foreign_key, "Foreign key '" + name + "': " + c.note);
    return c.clause;
}
