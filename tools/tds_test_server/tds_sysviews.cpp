// Catalogue views built from a database's tables, modules, sequences,
// synonyms and extended properties.
#include "tds_sysviews.h"

#include "tds_text.h"

namespace tds {
namespace {

struct builder {
    table_def t;
    row r;

    void col(const char* name, const char* type, std::vector<std::string> args = {})
    {
        column_def c;
        c.name = name;
        c.type = *make_type(type, args);
        t.cols.push_back(c);
    }
    void text(const std::string& v)
    {
        cell c;
        c.null = false;
        c.s = is_unicode_kind(t.cols[r.size()].type.t) ? utf8_to_utf16le(v) : utf8_to_cp1252(v);
        r.push_back(std::move(c));
    }
    void number(int64_t v)
    {
        cell c;
        c.null = false;
        c.i = v;
        r.push_back(std::move(c));
    }
    void variant(int128 v)
    {
        cell c;
        c.null = false;
        c.k = static_cast<int32_t>(sql_type::bigint);
        c.i = static_cast<int64_t>(v);
        r.push_back(std::move(c));
    }
    void null() { r.emplace_back(); }
    void date()
    {
        cell c;
        c.null = false;
        c.i = days_from_civil(2026, 1, 1);
        c.j = 0;
        r.push_back(std::move(c));
    }
    void end()
    {
        t.rows.push_back(std::move(r));
        r.clear();
    }
};

// One object as sys.objects lists it.
struct object_row {
    std::string name, owner, type, type_desc;
    int id = 0, parent = 0;
};

int schema_id(const database_def& db, const std::string& owner)
{
    if (ci_equal(owner, "dbo")) return 1;
    for (size_t k = 0; k < db.schemas.size(); ++k)
        if (db.same_name(db.schemas[k], owner)) return static_cast<int>(k) + 5;
    return 1;
}

const char* module_desc(const std::string& type)
{
    if (type == "V ") return "VIEW";
    if (type == "P ") return "SQL_STORED_PROCEDURE";
    if (type == "FN") return "SQL_SCALAR_FUNCTION";
    if (type == "IF") return "SQL_INLINE_TABLE_VALUED_FUNCTION";
    if (type == "TF") return "SQL_TABLE_VALUED_FUNCTION";
    return "SQL_TRIGGER";
}

std::vector<object_row> objects(const database_def& db)
{
    std::vector<object_row> out;
    for (const auto& t : db.tables) out.push_back({t->name, t->owner, "U ", "USER_TABLE", t->object_id, 0});
    for (const auto& m : db.modules)
        out.push_back({m.name, m.owner, m.type, module_desc(m.type), m.object_id, m.parent.empty() ? 0 : db.object_id_of(m.parent)});
    for (const auto& q : db.sequences) out.push_back({q.name, q.owner, "SO", "SEQUENCE_OBJECT", q.object_id, 0});
    for (const auto& y : db.synonyms) out.push_back({y.name, y.owner, "SN", "SYNONYM", y.object_id, 0});
    return out;
}

void object_columns(builder& b)
{
    b.col("name", "nvarchar", {"128"});
    b.col("object_id", "int");
    b.col("principal_id", "int");
    b.col("schema_id", "int");
    b.col("parent_object_id", "int");
    b.col("type", "char", {"2"});
    b.col("type_desc", "nvarchar", {"60"});
    b.col("create_date", "datetime");
    b.col("modify_date", "datetime");
    b.col("is_ms_shipped", "bit");
    b.col("is_published", "bit");
    b.col("is_schema_published", "bit");
}

void object_values(builder& b, const database_def& db, const object_row& o)
{
    b.text(o.name);
    b.number(o.id);
    b.null();
    b.number(schema_id(db, o.owner));
    b.number(o.parent);
    b.text(o.type);
    b.text(o.type_desc);
    b.date();
    b.date();
    b.number(0);
    b.number(0);
    b.number(0);
}

std::string lower(const std::string& s)
{
    std::string out;
    for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::unique_ptr<table_def> system_view(const catalog&, const database_def& db, const std::string& schema,
                                       const std::string& name)
{
    const std::string n = lower(name), s = lower(schema);
    builder b;
    b.t.name = name;
    b.t.owner = schema;
    const auto objs = objects(db);
    if (s == "sys" && (n == "objects" || n == "all_objects" || n == "views" || n == "procedures" || n == "synonyms" ||
                       n == "sequences")) {
        object_columns(b);
        if (n == "views") b.col("with_check_option", "bit");
        if (n == "synonyms") b.col("base_object_name", "nvarchar", {"1035"});
        if (n == "sequences") {
            for (const char* c : {"start_value", "increment", "minimum_value", "maximum_value"}) b.col(c, "sql_variant");
            b.col("is_cycling", "bit");
            b.col("system_type_id", "tinyint");
            b.col("current_value", "sql_variant");
        }
        for (const auto& o : objs) {
            if (n == "views" && o.type != "V ") continue;
            if (n == "procedures" && o.type != "P ") continue;
            if (n == "synonyms" && o.type != "SN") continue;
            if (n == "sequences" && o.type != "SO") continue;
            object_values(b, db, o);
            if (n == "views") {
                bool check = false;
                for (const auto& m : db.modules)
                    if (m.object_id == o.id) check = upper(m.definition).find("WITH CHECK OPTION") != std::string::npos;
                b.number(check ? 1 : 0);
            }
            if (n == "synonyms")
                for (const auto& y : db.synonyms)
                    if (y.object_id == o.id) b.text(y.target);
            if (n == "sequences")
                for (const auto& q : db.sequences)
                    if (q.object_id == o.id) {
                        b.variant(q.start);
                        b.variant(q.increment);
                        b.variant(q.minimum);
                        b.variant(q.maximum);
                        b.number(q.cycle ? 1 : 0);
                        b.number(127);
                        b.variant(q.current);
                    }
            b.end();
        }
        return std::make_unique<table_def>(std::move(b.t));
    }
    if (s == "sys" && n == "triggers") {
        b.col("name", "nvarchar", {"128"});
        b.col("object_id", "int");
        b.col("parent_class", "tinyint");
        b.col("parent_class_desc", "nvarchar", {"60"});
        b.col("parent_id", "int");
        b.col("type", "char", {"2"});
        b.col("type_desc", "nvarchar", {"60"});
        b.col("create_date", "datetime");
        b.col("modify_date", "datetime");
        b.col("is_ms_shipped", "bit");
        b.col("is_disabled", "bit");
        b.col("is_not_for_replication", "bit");
        b.col("is_instead_of_trigger", "bit");
        for (const auto& m : db.modules) {
            if (m.type != "TR") continue;
            b.text(m.name);
            b.number(m.object_id);
            b.number(1);
            b.text("OBJECT_OR_COLUMN");
            b.number(db.object_id_of(m.parent));
            b.text("TR");
            b.text("SQL_TRIGGER");
            b.date();
            b.date();
            b.number(0);
            b.number(0);
            b.number(upper(m.definition).find("NOT FOR REPLICATION") != std::string::npos ? 1 : 0);
            b.number(upper(m.definition).find("INSTEAD OF") != std::string::npos ? 1 : 0);
            b.end();
        }
        return std::make_unique<table_def>(std::move(b.t));
    }
    if (s == "sys" && n == "sql_modules") {
        b.col("object_id", "int");
        b.col("definition", "nvarchar", {"max"});
        b.col("uses_ansi_nulls", "bit");
        b.col("uses_quoted_identifier", "bit");
        b.col("is_schema_bound", "bit");
        for (const auto& m : db.modules) {
            b.number(m.object_id);
            b.text(m.definition);
            b.number(1);
            b.number(1);
            b.number(upper(m.definition).find("SCHEMABINDING") != std::string::npos ? 1 : 0);
            b.end();
        }
        return std::make_unique<table_def>(std::move(b.t));
    }
    if (s == "sys" && n == "parameters") {
        b.col("object_id", "int");
        b.col("name", "nvarchar", {"128"});
        b.col("parameter_id", "int");
        b.col("system_type_id", "tinyint");
        b.col("user_type_id", "int");
        b.col("max_length", "smallint");
        b.col("precision", "tinyint");
        b.col("scale", "tinyint");
        b.col("is_output", "bit");
        b.col("has_default_value", "bit");
        b.col("type_name", "nvarchar", {"128"});  // TYPE_NAME(user_type_id), given here so no join is needed
        for (const auto& m : db.modules)
            for (size_t k = 0; k < m.params.size(); ++k) {
                const param_def& p = m.params[k];
                const int id = m.type == "FN" ? static_cast<int>(k) : static_cast<int>(k) + 1;
                b.number(m.object_id);
                b.text(p.name);
                b.number(id);
                b.number(0);
                b.number(0);
                b.number(max_bytes(p.type) < 0 ? -1 : max_bytes(p.type));
                b.number(p.type.precision);
                b.number(p.type.scale);
                b.number(p.output || id == 0 ? 1 : 0);
                b.number(p.default_text ? 1 : 0);
                b.text(p.type.udt.empty() ? type_name(p.type.t) : p.type.udt);
                b.end();
            }
        return std::make_unique<table_def>(std::move(b.t));
    }
    if (s == "sys" && n == "schemas") {
        b.col("name", "nvarchar", {"128"});
        b.col("schema_id", "int");
        b.col("principal_id", "int");
        b.text("dbo");
        b.number(1);
        b.number(1);
        b.end();
        for (size_t k = 0; k < db.schemas.size(); ++k) {
            b.text(db.schemas[k]);
            b.number(static_cast<int64_t>(k) + 5);
            b.number(1);
            b.end();
        }
        return std::make_unique<table_def>(std::move(b.t));
    }
    if (s == "sys" && n == "extended_properties") {
        b.col("class", "tinyint");
        b.col("class_desc", "nvarchar", {"60"});
        b.col("major_id", "int");
        b.col("minor_id", "int");
        b.col("name", "nvarchar", {"128"});
        b.col("value", "nvarchar", {"3750"});
        for (const auto& p : db.properties) {
            const bool on_object = !p.level1name.empty();
            const int major = on_object ? db.object_id_of(p.level1name, p.level0name) : 0;
            int minor = 0;
            if (!p.level2name.empty())
                if (const table_def* t = db.find_table(p.level1name, p.level0name)) minor = t->find_column(p.level2name) + 1;
            b.number(on_object ? 1 : 0);
            b.text(on_object ? "OBJECT_OR_COLUMN" : "DATABASE");
            b.number(major);
            b.number(minor);
            b.text(p.name);
            b.text(p.value);
            b.end();
        }
        return std::make_unique<table_def>(std::move(b.t));
    }
    if (ci_equal(schema, "INFORMATION_SCHEMA") && (n == "views" || n == "routines")) {
        b.col("TABLE_CATALOG", "nvarchar", {"128"});
        b.col("TABLE_SCHEMA", "nvarchar", {"128"});
        b.col("TABLE_NAME", "nvarchar", {"128"});
        if (n == "views") {
            b.col("VIEW_DEFINITION", "nvarchar", {"4000"});
            b.col("CHECK_OPTION", "varchar", {"7"});
            b.col("IS_UPDATABLE", "varchar", {"2"});
        } else {
            b.t.cols[0].name = "SPECIFIC_CATALOG";
            b.t.cols[1].name = "SPECIFIC_SCHEMA";
            b.t.cols[2].name = "SPECIFIC_NAME";
            b.col("ROUTINE_CATALOG", "nvarchar", {"128"});
            b.col("ROUTINE_SCHEMA", "nvarchar", {"128"});
            b.col("ROUTINE_NAME", "nvarchar", {"128"});
            b.col("ROUTINE_TYPE", "nvarchar", {"20"});
            b.col("DATA_TYPE", "nvarchar", {"128"});
            b.col("ROUTINE_BODY", "nvarchar", {"30"});
            b.col("ROUTINE_DEFINITION", "nvarchar", {"4000"});
            b.col("CREATED", "datetime");
            b.col("LAST_ALTERED", "datetime");
        }
        for (const auto& m : db.modules) {
            const bool view = m.type == "V ";
            if ((n == "views") != view || m.type == "TR") continue;
            const std::string def = m.definition.substr(0, 4000);  // as SQL Server cuts it
            b.text(db.name);
            b.text(m.owner);
            b.text(m.name);
            if (view) {
                b.text(def);
                b.text(upper(m.definition).find("WITH CHECK OPTION") != std::string::npos ? "CASCADE" : "NONE");
                b.text("NO");
            } else {
                b.text(db.name);
                b.text(m.owner);
                b.text(m.name);
                b.text(m.type == "P " ? "PROCEDURE" : "FUNCTION");
                if (m.type == "FN" && !m.params.empty()) b.text(type_name(m.params[0].type.t));
                else if (m.type == "P ") b.null();
                else b.text("TABLE");
                b.text("SQL");
                b.text(def);
                b.date();
                b.date();
            }
            b.end();
        }
        return std::make_unique<table_def>(std::move(b.t));
    }
    if ((s.empty() || s == "dbo") && n == "sysobjects") {
        b.col("name", "nvarchar", {"128"});
        b.col("id", "int");
        b.col("xtype", "char", {"2"});
        b.col("uid", "smallint");
        b.col("parent_obj", "int");
        b.col("crdate", "datetime");
        b.col("type", "char", {"2"});
        b.col("sysstat", "smallint");  // & 0xf: the object's kind, as SQL Server 2000 scripts test it
        for (const auto& o : objs) {
            b.text(o.name);
            b.number(o.id);
            b.text(o.type);
            b.number(schema_id(db, o.owner));  // on SQL Server 2000 the owner's user id
            b.number(o.parent);
            b.date();
            b.text(o.type);
            b.number(o.type == "U " ? 3 : o.type == "V " ? 2 : o.type == "P " ? 4 : o.type == "TR" ? 8 : 0);
            b.end();
        }
        return std::make_unique<table_def>(std::move(b.t));
    }
    if ((s.empty() || s == "dbo") && n == "syscomments") {
        // The text in pieces of 4000 characters, colid counting from 1.
        b.col("id", "int");
        b.col("number", "smallint");
        b.col("colid", "smallint");
        b.col("text", "nvarchar", {"4000"});
        for (const auto& m : db.modules) {
            const std::u16string_view none;
            (void)none;
            const std::string w = utf8_to_utf16le(m.definition);
            int colid = 1;
            for (size_t at = 0; at < w.size() || at == 0; at += 8000, ++colid) {
                b.number(m.object_id);
                b.number(m.type == "P " ? 1 : 0);
                b.number(colid);
                cell c;
                c.null = false;
                c.s = w.substr(at, 8000);
                b.r.push_back(std::move(c));
                b.end();
                if (w.empty()) break;
            }
        }
        return std::make_unique<table_def>(std::move(b.t));
    }
    return nullptr;
}

std::unique_ptr<table_def> extended_properties_of(const database_def& db,
                                                  const std::vector<std::optional<std::string>>& a)
{
    builder b;
    b.col("objtype", "nvarchar", {"128"});
    b.col("objname", "nvarchar", {"128"});
    b.col("name", "nvarchar", {"128"});
    b.col("value", "nvarchar", {"3750"});
    const auto same = [&](const std::optional<std::string>& want, const std::string& have) {
        return !want || ci_equal(*want, have);
    };
    // The deepest level asked for decides which properties are listed.
    const int level = a[5] ? 2 : a[3] ? 1 : a[1] ? 0 : -1;
    for (const auto& p : db.properties) {
        const int plevel = !p.level2type.empty() ? 2 : !p.level1type.empty() ? 1 : !p.level0type.empty() ? 0 : -1;
        if (plevel != level || (a[0] && !ci_equal(*a[0], p.name))) continue;
        if (level >= 0 && (!same(a[1], p.level0type) || !same(a[2], p.level0name))) continue;
        if (level >= 1 && (!same(a[3], p.level1type) || !same(a[4], p.level1name))) continue;
        if (level >= 2 && (!same(a[5], p.level2type) || !same(a[6], p.level2name))) continue;
        b.text(level == 2 ? p.level2type : level == 1 ? p.level1type : level == 0 ? p.level0type : "");
        b.text(level == 2 ? p.level2name : level == 1 ? p.level1name : level == 0 ? p.level0name : "");
        b.text(p.name);
        b.text(p.value);
        b.end();
    }
    return std::make_unique<table_def>(std::move(b.t));
}

} // namespace tds
