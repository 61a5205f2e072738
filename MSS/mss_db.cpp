// SQL Server source databases.
#include "MSS/mss_db.h"

#include "MSS/mss_tab.h"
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
        m_tables.push_back(std::move(table));
    }
    tk_trace(2, "Tables count: %d", static_cast<int>(m_tables.size()));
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
    std::size_t i = 0;
    while (i < m_tables.size() && !tk_iequal(m_tables[i], name)) ++i;
    TK_ASSERT(i < m_tables.size());
    const std::string qualified =
        m_owners[i].empty() ? "[" + m_tables[i] + "]" : "[" + m_owners[i] + "].[" + m_tables[i] + "]";
    return std::make_unique<mss_table>(qualified, m_session, mode, m_relationships);
}
