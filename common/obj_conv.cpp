// The source's objects other than tables on the destination.
#include "common/obj_conv.h"

#include <cctype>

#include "SQL/sql_objects.h"
#include "SQL/sql_routine.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"

namespace {

obj_outcome outcome_of(const char* kind, const udb_object& o)
{
    obj_outcome r;
    r.kind = kind;
    r.schema = o.schema;
    r.name = o.name;
    r.dest = obj_dest_name(o.schema, o.name);
    r.source_text = o.definition;
    return r;
}

void take(obj_outcome& r, const sql_object_text& t)
{
    if (t.translated) r.text = t.text;
    else r.reason = t.reason;
    if (!t.note.empty()) r.notes.push_back(t.note);
}

void sequences(const udb_source_objects& source, const sql_target& t, std::vector<obj_outcome>& out)
{
    for (const udb_object& o : source.objects) {
        if (o.kind != udb_object_kind::sequence) continue;
        obj_outcome r = outcome_of("sequence", o);
        const sql_sequence_source s{o.type, 0, o.start, o.increment, o.minimum, o.maximum, o.cycle, o.current};
        take(r, sql_sequence_statement(s, r.dest, t));
        out.push_back(std::move(r));
    }
}

void views(const udb_source_objects& source, sql_object_catalog& catalog, const sql_target& t,
           std::vector<obj_outcome>& out)
{
    std::vector<sql_view_source> list;
    for (const udb_object& o : source.objects)
        if (o.kind == udb_object_kind::view)
            list.push_back({o.schema, o.name, obj_dest_name(o.schema, o.name), o.definition});
    for (const sql_view_outcome& v : sql_translate_views(list, catalog, t)) {
        obj_outcome r;
        r.kind = "view";
        r.schema = v.source->schema;
        r.name = v.source->name;
        r.dest = v.source->dest;
        r.source_text = v.source->definition;
        if (v.source->definition.empty()) r.reason = "the source does not show its definition (encrypted)";
        else if (v.result.translated) r.text = v.result.text;
        else r.reason = v.result.reason;
        out.push_back(std::move(r));
    }
}

void routines(const udb_source_objects& source, udb_object_kind kind, const sql_object_catalog& catalog,
              const sql_target& t, std::vector<obj_outcome>& out)
{
    for (const udb_object& o : source.objects) {
        if (o.kind != kind) continue;
        obj_outcome r = outcome_of(kind == udb_object_kind::function ? "function" : "procedure", o);
        if (o.definition.empty()) {
            r.reason = "the source does not show its definition (encrypted)";
        } else {
            const sql_routine_result rr = sql_translate_routine(o.definition, r.dest, catalog, t);
            if (rr.translated) r.text = rr.text;
            else r.reason = rr.reason;
            r.notes = rr.notes;
        }
        out.push_back(std::move(r));
    }
}

}  // namespace

std::string obj_dest_name(const std::string& schema, const std::string& name)
{
    return schema.empty() || tk_iequal(schema, "dbo") ? name : schema + "_" + name;
}

std::vector<obj_outcome> obj_convert(const udb_source_objects& source, sql_object_catalog& catalog,
                                     const sql_target& t)
{
    tk_trace(1, "obj_convert(%zu objects, %zu descriptions)", source.objects.size(), source.descriptions.size());
    std::vector<obj_outcome> out;
    sequences(source, t, out);
    views(source, catalog, t, out);
    for (const udb_object& o : source.objects) {
        if (o.kind != udb_object_kind::synonym) continue;
        obj_outcome r = outcome_of("synonym", o);
        take(r, sql_synonym_statement(o.target, r.dest, catalog));
        out.push_back(std::move(r));
    }
    routines(source, udb_object_kind::function, catalog, t, out);
    routines(source, udb_object_kind::procedure, catalog, t, out);
    for (const udb_object& o : source.objects) {
        if (o.kind != udb_object_kind::trigger) continue;
        obj_outcome r = outcome_of("trigger", o);
        std::string events;
        for (const char* e : {"INSERT", "UPDATE", "DELETE"}) {
            const std::string upper = [&] {
                std::string u = o.definition;
                for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return u;
            }();
            const std::size_t as = upper.find(" AS");
            if (upper.substr(0, as).find(e) != std::string::npos) events += (events.empty() ? "" : ", ") + std::string(e);
        }
        take(r, sql_trigger_outcome(o.table, events));
        out.push_back(std::move(r));
    }
    for (const udb_description& d : source.descriptions) {
        obj_outcome r;
        r.kind = "comment";
        r.schema = d.schema;
        r.name = d.column.empty() ? d.table : d.table + "." + d.column;
        const sql_relation* rel = catalog.find({}, d.schema, d.table);
        if (!rel || rel->view) {
            r.reason = "its table '" + d.table + "' is not converted";
        } else {
            r.dest = rel->dest;
            r.column = d.column;
            take(r, sql_comment_clause(d.text, !d.column.empty()));
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::string obj_source_comment(const obj_outcome& o)
{
    std::string text = o.source_text;
    for (std::size_t at = text.find("*/"); at != std::string::npos; at = text.find("*/", at + 2)) text.insert(at + 1, " ");
    // One line: a line break in a name or reason would end the comment.
    std::string head = o.kind + " " + o.name + " left out: " + o.reason;
    for (char& c : head)
        if (c == '\n' || c == '\r') c = ' ';
    std::string out = "-- " + head + "\n";
    if (!text.empty()) out += "/*\n" + text + "\n*/\n";
    return out;
}
