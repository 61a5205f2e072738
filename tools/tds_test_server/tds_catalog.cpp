// The served databases (see tds_catalog.h).
#include "tds_catalog.h"

#include <algorithm>
#include <cstdio>

#include "tds_text.h"

namespace tds {

int table_def::find_column(const std::string& n) const
{
    for (size_t k = 0; k < cols.size(); ++k)
        if (ci_equal(cols[k].name, n)) return static_cast<int>(k);
    return -1;
}

const index_def* table_def::primary_key() const
{
    for (const auto& ix : indexes)
        if (ix.primary) return &ix;
    return nullptr;
}

bool database_def::same_name(const std::string& a, const std::string& b) const
{
    return case_sensitive ? a == b : ci_equal(a, b);
}

table_def* database_def::find_table(const std::string& n, const std::string& owner) const
{
    for (const auto& t : tables)
        if (same_name(t->name, n) && (owner.empty() || same_name(t->owner, owner))) return t.get();
    return nullptr;
}

const user_type* database_def::find_user_type(const std::string& n) const
{
    for (const auto& u : user_types)
        if (ci_equal(u.name, n)) return &u;
    return nullptr;
}

module_def* database_def::find_module(const std::string& n, const std::string& owner)
{
    for (auto& m : modules)
        if (same_name(m.name, n) && (owner.empty() || same_name(m.owner, owner))) return &m;
    return nullptr;
}

int database_def::object_id_of(const std::string& n, const std::string& owner) const
{
    if (const table_def* t = find_table(n, owner)) return t->object_id;
    const auto match = [&](const std::string& on, const std::string& oo) {
        return same_name(on, n) && (owner.empty() || same_name(oo, owner));
    };
    for (const auto& m : modules)
        if (match(m.name, m.owner)) return m.object_id;
    for (const auto& q : sequences)
        if (match(q.name, q.owner)) return q.object_id;
    for (const auto& y : synonyms)
        if (match(y.name, y.owner)) return y.object_id;
    return 0;
}

database_def* catalog::find(const std::string& n) const
{
    for (const auto& d : databases)
        if (ci_equal(d->name, n)) return d.get();
    return nullptr;
}

database_def& catalog::get_or_create(const std::string& n)
{
    if (auto* d = find(n)) return *d;
    databases.push_back(std::make_unique<database_def>());
    databases.back()->name = n;
    return *databases.back();
}

namespace {

int compare_cells(const type_desc& t, const cell& a, const cell& b)
{
    if (a.null || b.null) return a.null == b.null ? 0 : (a.null ? -1 : 1);
    if (is_text_kind(t.t)) return ci_compare(cp1252_to_utf8(a.s), cp1252_to_utf8(b.s));
    if (is_unicode_kind(t.t)) return ci_compare(utf16le_to_utf8(a.s), utf16le_to_utf8(b.s));
    if (is_binary_kind(t.t) || t.t == sql_type::uniqueidentifier || is_clr_kind(t.t)) return a.s.compare(b.s);
    if (is_exact_numeric(t.t)) return a.d < b.d ? -1 : a.d > b.d;
    if (t.t == sql_type::float_ || t.t == sql_type::real) return a.f < b.f ? -1 : a.f > b.f;
    if (is_date_kind(t.t)) {
        if (a.i != b.i) return a.i < b.i ? -1 : 1;
        return a.j < b.j ? -1 : a.j > b.j;
    }
    return a.i < b.i ? -1 : a.i > b.i;
}

} // namespace

void catalog::order_rows()
{
    for (auto& db : databases)
        for (auto& t : db->tables) {
            const index_def* cl = nullptr;
            for (const auto& ix : t->indexes)
                if (ix.clustered) cl = &ix;
            if (!cl) continue;
            const table_def& tab = *t;
            std::stable_sort(t->rows.begin(), t->rows.end(), [&](const row& a, const row& b) {
                for (size_t k = 0; k < cl->cols.size(); ++k) {
                    const int c = cl->cols[k];
                    int r = compare_cells(tab.cols[c].type, a[c], b[c]);
                    if (cl->descending[k]) r = -r;
                    if (r) return r < 0;
                }
                return false;
            });
        }
}

void add_synthetic_table(database_def& db, const std::string& name, int64_t rows)
{
    auto t = std::make_unique<table_def>();
    t->name = name;
    auto col = [&](const char* n, std::string_view type, std::vector<std::string> args, bool nullable) {
        column_def c;
        c.name = n;
        c.type = *make_type(type, args);
        c.nullable = nullable;
        t->cols.push_back(c);
    };
    col("id", "int", {}, false);
    col("big", "bigint", {}, true);
    col("qty", "smallint", {}, true);
    col("flag", "bit", {}, false);
    col("price", "money", {}, true);
    col("amount", "decimal", {"12", "2"}, true);
    col("ratio", "float", {}, true);
    col("created", "datetime", {}, true);
    col("code", "varchar", {"20"}, true);
    col("name", "nvarchar", {"40"}, true);
    col("guid", "uniqueidentifier", {}, true);
    t->cols[0].identity = true;
    t->indexes.push_back(index_def{"PK_" + name, true, true, true, {0}, {false}});
    t->generated_rows = rows;
    t->identity_last = rows;
    t->identity_used = rows > 0;
    const int64_t base_day = days_from_civil(2000, 1, 1);
    t->generator = [base_day](int64_t n, row& r) {
        r.resize(11);
        for (auto& c : r) c.null = false;
        const int64_t id = n + 1;
        r[0].i = id;
        r[1].i = id * 1000003;
        r[2].i = id % 32000;
        r[3].i = id & 1;
        r[4].d = static_cast<int128>(id % 100000) * 10000 + 2500;  // money: x.2500
        r[5].d = static_cast<int128>(id) * 100 + 99;                // decimal(12,2): id.99
        r[6].f = static_cast<double>(id) / 8.0;
        r[7].i = base_day + id % 3650;
        r[7].j = (id % 86400) * 300;
        char buf[48];
        const int len = std::snprintf(buf, sizeof buf, "CODE-%08lld", static_cast<long long>(id));
        r[8].s.assign(buf, static_cast<size_t>(len));
        r[9].s = utf8_to_utf16le(std::string("Name ") + std::to_string(id) + " \xC3\xA9t\xC3\xA9");
        r[10].s.assign(16, '\0');
        for (int k = 0; k < 8; ++k) r[10].s[static_cast<size_t>(8 + k)] = static_cast<char>(id >> (8 * k));
        if (id % 10 == 0) r[1].null = r[6].null = r[9].null = true;  // a NULL in every tenth row
    };
    t->object_id = db.new_object_id();
    db.tables.push_back(std::move(t));
}

bool add_synthetic_lob_table(database_def& db, const std::string& name, int64_t rows, const std::string& kind,
                             int64_t units)
{
    if (kind != "varchar" && kind != "nvarchar" && kind != "varbinary") return false;
    auto t = std::make_unique<table_def>();
    t->name = name;
    column_def id;
    id.name = "id";
    id.type = *make_type("int", {});
    id.nullable = false;
    t->cols.push_back(id);
    column_def v;
    v.name = "v";
    v.type = *make_type(kind, {"max"});
    t->cols.push_back(v);
    t->indexes.push_back(index_def{"PK_" + name, true, true, true, {0}, {false}});
    t->generated_rows = rows;
    // Every character in the column's encoding, and its size there.
    std::vector<std::string> alphabet;
    for (const char* c : synthetic_lob_alphabet)
        alphabet.push_back(kind == "nvarchar" ? utf8_to_utf16le(c) : utf8_to_cp1252(c));
    const bool binary = kind == "varbinary";
    const size_t unit = kind == "nvarchar" ? 2 : 1;
    t->generator = [alphabet, binary, unit, units](int64_t n, row& r) {
        r.resize(2);
        const int64_t row_id = n + 1;
        r[0].null = false;
        r[0].i = row_id;
        r[1].null = false;
        std::string& s = r[1].s;
        const size_t block = static_cast<size_t>(std::min(units, synthetic_lob_block));
        s.clear();
        s.reserve(static_cast<size_t>(units) * unit);
        uint64_t state = static_cast<uint64_t>(row_id);
        for (size_t k = 0; k < block; ++k) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const uint64_t x = state >> 33;
            if (binary)
                s += static_cast<char>(x & 0xFF);
            else
                s += alphabet[x % alphabet.size()];
        }
        // The block again and again, the last time cut.
        const size_t whole = static_cast<size_t>(units) * unit;
        while (s.size() < whole) s.append(s, 0, std::min(s.size(), whole - s.size()));
    };
    t->object_id = db.new_object_id();
    db.tables.push_back(std::move(t));
    return true;
}

} // namespace tds
