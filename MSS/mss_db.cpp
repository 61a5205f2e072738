// SQL Server source databases.
#include "MSS/mss_db.h"

#include "MSS/mss_engi.h"
#include "MSS/mss_objects.h"
#include "MSS/mss_tab.h"
#include "MSS/odb_exce.h"
#include "MSS/odb_mdat.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"

odb_database::odb_database(const std::string& name, odb_session_ptr session, std::int32_t mode)
    : udb_database(name, mode, false), m_session(std::move(session))
{
    tk_trace(2, "odb_database::ctor");
    TK_ASSERT(m_session != nullptr);
}

odb_database::~odb_database() = default;

std::unique_ptr<udb_recordset> odb_database::query(const std::string& sql)
{
    tk_trace(1, "odb_database::query(%s)", sql.c_str());
    return std::make_unique<odb_recordset>(m_session, sql);
}

mss_database::mss_database(const std::string& name, odb_session_ptr session, std::int32_t mode)
    : odb_database(name, std::move(session), mode)
{
    tk_trace(2, "mss_database::ctor(%s)", name.c_str());
    odb_tl_meta_data tl(m_session, "");
    for (tl.reset(); !tl.is_eof(); tl.next()) {
        std::string schema = tl.table_schema();
        std::string table = tl.table_name();
        tk_trace(2, "Got table: (%s, %s)", table.c_str(), schema.c_str());
        m_owners.push_back(std::move(schema));
        m_names.push_back(std::move(table));
    }
    m_tables = mss_display_names(m_owners, m_names);
    tk_trace(2, "Tables count: %d", static_cast<int>(m_tables.size()));
}

std::vector<std::string> mss_display_names(const std::vector<std::string>& owners,
                                           const std::vector<std::string>& names)
{
    TK_ASSERT(owners.size() == names.size());
    std::vector<std::string> shown = names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (owners[i] == "dbo") continue;  // dbo's tables keep their names
        // Names that differ in letter case only collide in the destination
        // as well: dbo's table keeps the name, else the first listed.
        bool keeps = true;
        for (std::size_t k = 0; k < names.size() && keeps; ++k)
            if (k != i && tk_iequal(names[k], names[i]) && (owners[k] == "dbo" || k < i)) keeps = false;
        if (!keeps) shown[i] = owners[i] + "." + names[i];
    }
    return shown;
}

udb_source_objects mss_database::objects()
{
    // The version code puts SQL Server 2000 with 2005 and 2008: the sys.*
    // catalogue answers from 2005 on, SQL Server 7 and 2000 have only the
    // old one.
    const std::int32_t version = mss_engine::exists() ? mss_engine::instance().version() : 0;
    if (version == 2) return mss_read_objects(m_session, true);
    try {
        return mss_read_objects(m_session, false);
    } catch (const odb_exception& e) {
        tk_trace(2, "mss_database::objects: no sys.* catalogue (%s)", e.message().c_str());
    }
    return mss_read_objects(m_session, true);
}

std::pair<std::string, std::string> mss_database::table_owner(const std::string& listed) const
{
    if (const std::optional<std::size_t> i = find_table(listed)) return {m_owners[*i], m_names[*i]};
    return {std::string(), listed};
}

std::string mss_database::display_name(const std::string& owner, const std::string& table) const
{
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == table && m_owners[i] == owner) return m_tables[i];
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (tk_iequal(m_names[i], table) && tk_iequal(m_owners[i], owner)) return m_tables[i];
    return table;
}

mss_database::~mss_database() = default;

std::unique_ptr<udb_recordset> mss_database::create_table(const std::string& name, const udb_schema&,
                                                          const udb_indexes&)
{
    check_create_table(name);  // a source is opened read-only: internal error
    TK_ASSERT(false);
    return nullptr;
}

std::unique_ptr<udb_recordset> mss_database::get_table(const std::string& name, std::int32_t mode)
{
    tk_trace(1, "mss_database::get_table(%s)", name.c_str());
    const std::optional<std::size_t> at = find_table(name);
    TK_ASSERT(at.has_value());
    const std::size_t i = *at;
    const std::string qualified =
        m_owners[i].empty() ? "[" + m_names[i] + "]" : "[" + m_owners[i] + "].[" + m_names[i] + "]";
    return std::make_unique<mss_table>(
        qualified, m_session, mode, m_relationships,
        [this](const std::string& owner, const std::string& table) { return display_name(owner, table); });
}
