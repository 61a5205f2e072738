// The objects other than tables in a conversion run.
#include "common/obj_run.h"

#include <algorithm>
#include <cctype>

#include "SQL/sql_objects.h"
#include "SQL/sql_util.h"
#include "TK/tk_errco.h"
#include "TK/tk_fold.h"
#include "TK/tk_report.h"
#include "TK/tk_singl.h"
#include "UDB/udb_db.h"

namespace {

// The option's words and the outcomes' kinds.
constexpr std::pair<const char*, const char*> k_kinds[] = {
    {"views", "view"},         {"procedures", "procedure"}, {"functions", "function"}, {"triggers", "trigger"},
    {"sequences", "sequence"}, {"synonyms", "synonym"},     {"comments", "comment"},
};

const char* kind_of(udb_object_kind k)
{
    switch (k) {
    case udb_object_kind::view: return "view";
    case udb_object_kind::procedure: return "procedure";
    case udb_object_kind::function: return "function";
    case udb_object_kind::trigger: return "trigger";
    case udb_object_kind::sequence: return "sequence";
    case udb_object_kind::synonym: return "synonym";
    }
    return "view";
}

std::string trimmed_lower(std::string s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    s.erase(0, b);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}


}  // namespace

bool obj_scope::takes(const std::string& kind) const
{
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

obj_scope obj_scope_default()
{
    obj_scope s;
    for (const auto& [word, kind] : k_kinds) s.kinds.push_back(kind);
    return s;
}

obj_scope obj_scope_parse(const std::string& value)
{
    const std::string v = trimmed_lower(value);
    obj_scope s;
    s.named = true;
    if (v == "tables") return s;
    if (v == "all") {
        s.kinds = obj_scope_default().kinds;
        return s;
    }
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = v.find(',', at);
        const std::string word = trimmed_lower(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        const auto found = std::find_if(std::begin(k_kinds), std::end(k_kinds),
                                        [&](const auto& k) { return word == k.first; });
        if (found == std::end(k_kinds))
            throw std::invalid_argument("Invalid value '" + value + "' of --objects: " +
                                        (word.empty() ? std::string("an empty kind") : "unknown kind '" + word + "'") +
                                        " (expected " + obj_scope_values + ")");
        if (!s.takes(found->second)) s.kinds.push_back(found->second);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return s;
}

std::string obj_kind_title(const std::string& kind)
{
    if (kind == "comment") return "Description";
    std::string t = kind;
    if (!t.empty()) t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    return t;
}

std::string obj_drop_statement(const obj_outcome& o)
{
    if (o.kind == "view" || o.kind == "synonym") return "DROP VIEW IF EXISTS " + sql_quote_name(o.dest);
    if (o.kind == "procedure") return "DROP PROCEDURE IF EXISTS " + sql_quote_name(o.dest);
    if (o.kind == "function") return "DROP FUNCTION IF EXISTS " + sql_quote_name(o.dest);
    if (o.kind == "sequence") return "DROP SEQUENCE IF EXISTS " + sql_quote_name(o.dest);
    if (o.kind == "trigger") return "DROP TRIGGER IF EXISTS " + sql_quote_name(o.dest);
    return {};
}

obj_run::obj_run(const obj_scope& scope, udb_database& source) : m_scope(scope)
{
    tk_trace(2, "obj_run(%zu kinds)", scope.kinds.size());
    if (!m_scope.any()) return;
    const tk_loss kind = m_scope.named ? tk_loss::other : tk_loss::notice;
    try {
        m_source = source.objects();
    } catch (const tk_exception& e) {
        if (e.level() >= 1) throw;
        tk_report(kind, "Objects other than tables not read: " + e.message());
        return;
    }
    for (const std::string& what : m_source.unreadable) tk_report(kind, "Objects not read: " + what);
    // Only the kinds taken go further: a synonym of a view not created
    // finds no view.
    std::erase_if(m_source.objects, [&](const udb_object& o) { return !m_scope.takes(kind_of(o.kind)); });
    if (!m_scope.takes("comment")) m_source.descriptions.clear();
}

void obj_run::describe(udb_database& source, const std::string& listed, const std::string& dest,
                       udb_schema& fields)
{
    if (m_source.descriptions.empty()) return;
    const auto [owner, name] = source.table_owner(listed);
    std::vector<obj_outcome> found;
    for (const udb_description& d : m_source.descriptions) {
        if (!tk_iequal(d.table, name) || (!owner.empty() && !tk_iequal(d.schema, owner))) continue;
        obj_outcome o;
        o.kind = "comment";
        o.schema = d.schema;
        o.name = d.column.empty() ? d.table : d.table + "." + d.column;
        o.column = d.column;
        o.dest = dest;
        o.source_text = d.text;
        const sql_object_text clause = sql_comment_clause(d.text, !d.column.empty());
        if (d.column.empty()) {
            fields.comment = clause.text;
        } else if (fields.find_field(d.column)) {
            fields.get_field(d.column).comment = clause.text;
        } else {
            o.reason = "its column '" + d.column + "' is not in the table";
        }
        if (o.reason.empty()) o.text = clause.text;
        if (!clause.note.empty()) o.notes.push_back(clause.note);
        found.push_back(std::move(o));
    }
    const tk_loss kind = m_scope.named ? tk_loss::other : tk_loss::notice;
    for (const obj_outcome& o : found) {
        if (!o.translated()) tk_report(kind, "Description of '" + o.name + "' left out: " + o.reason);
        for (const std::string& note : o.notes) tk_report(kind, "Description of '" + o.name + "': " + note);
    }
    const std::lock_guard lock(m_mutex);
    for (obj_outcome& o : found) m_outcomes.push_back(std::move(o));
}

void obj_run::created(udb_database& source, const std::string& listed, const std::string& dest,
                      const udb_schema& fields, const t_names_map* columns)
{
    if (!m_scope.any()) return;
    const auto [owner, name] = source.table_owner(listed);
    const t_names_map none;
    sql_relation r = sql_relation_of(owner, name, dest, fields, columns ? *columns : none);
    const std::lock_guard lock(m_mutex);
    for (const t_ftd* f : fields)
        if (m_collation.empty() && !f->collation.empty()) m_collation = f->collation;
    m_relations.push_back(std::move(r));
}

void obj_run::report_left_out(const obj_outcome& o, udb_database& dest)
{
    tk_report(m_scope.named ? tk_loss::other : tk_loss::notice,
              obj_kind_title(o.kind) + " '" + o.name + "' left out: " + o.reason);
    dest.keep_left_out(obj_source_comment(o));
}

void obj_run::finish(udb_database& dest, const sql_target& target, const std::string& source_name)
{
    if (!m_scope.any() || (m_source.objects.empty())) return;
    tk_trace(2, "obj_run::finish(%zu objects, %zu tables)", m_source.objects.size(), m_relations.size());
    sql_object_catalog catalog(source_name);
    catalog.set_text_collation(sql_modern_collation(m_collation, target));
    for (const sql_relation& r : m_relations) catalog.add(r);
    udb_source_objects rest = m_source;
    rest.descriptions.clear();
    std::vector<obj_outcome> out = obj_convert(rest, catalog, target);
    const bool modern = sql_is_modern(target);
    if (!modern) {
        tk_report(tk_loss::notice, "The older syntax leaves out the source's " + std::to_string(out.size()) +
                                       (out.size() == 1 ? " object" : " objects") +
                                       " other than tables (views, routines, triggers, sequences, synonyms); "
                                       "today's syntax writes those it can translate");
    }
    const tk_loss kind = m_scope.named ? tk_loss::other : tk_loss::notice;
    for (obj_outcome& o : out) {
        if (!modern) {
            o.text.clear();
            o.notes.clear();
            o.reason = "the older syntax has no " + o.kind + "s";
            dest.keep_left_out(obj_source_comment(o));
            if (m_scope.named) tk_report(kind, obj_kind_title(o.kind) + " '" + o.name + "' left out: " + o.reason);
            continue;
        }
        if (o.translated()) {
            try {
                dest.create_object(obj_drop_statement(o), false);
                dest.create_object(o.text, o.kind == "procedure" || o.kind == "function");
            } catch (const tk_exception& e) {
                if (e.level() >= 1) throw;
                o.text.clear();
                o.reason = "the destination refused it: " + e.message();
            }
        }
        if (!o.translated()) {
            report_left_out(o, dest);
            continue;
        }
        for (const std::string& note : o.notes) tk_report(kind, obj_kind_title(o.kind) + " '" + o.name + "': " + note);
    }
    const std::lock_guard lock(m_mutex);
    for (obj_outcome& o : out) m_outcomes.push_back(std::move(o));
}
