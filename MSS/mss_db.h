// Source databases: odb_database holds the logged-in session; mss_database
// lists the base tables with their owners and opens them as mss_tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MSS/odb_sess.h"
#include "UDB/udb_db.h"

class odb_database : public udb_database {
public:
    // Keeps a reference to the session for its whole life.
    odb_database(const std::string& name, odb_session_ptr session, std::int32_t mode);
    ~odb_database() override;

    // A recordset over the result of the text (the caller owns it).
    std::unique_ptr<udb_recordset> query(const std::string& sql) override;

    const odb_session_ptr& session() const noexcept { return m_session; }

protected:
    odb_session_ptr m_session;
};

class mss_database : public odb_database {
public:
    // Reads the base tables (views and system tables are not listed) in the
    // order the server reports them. A table is listed by its name; where the
    // same name (in any letter case) occurs under several owners, dbo's (else
    // the first) keeps it and each other is listed as "owner.name"
    // (mss_display_names).
    mss_database(const std::string& name, odb_session_ptr session, std::int32_t mode);
    ~mss_database() override;

    // A source is never written: tk_mail_assertion.
    std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    // Opens the listed table of that name (the same spelling first, else the
    // first case-folded match; unknown names: tk_mail_assertion) from its own
    // owner, as an mss_table the caller owns.
    std::unique_ptr<udb_recordset> get_table(const std::string& name, std::int32_t mode) override;

    // Owner and table name of each listed table, parallel to tables().
    const std::vector<std::string>& owners() const noexcept { return m_owners; }
    const std::vector<std::string>& table_names() const noexcept { return m_names; }
    // The listed name of the table `table` of `owner` (`table` itself when
    // no such table is listed).
    std::string display_name(const std::string& owner, const std::string& table) const;

    // Its views, routines, triggers, sequences, synonyms and descriptions
    // (mss_read_objects: the sys.* catalogue, else the SQL Server 2000 one).
    udb_source_objects objects() override;
    // The owner and own name of the listed table.
    std::pair<std::string, std::string> table_owner(const std::string& listed) const override;

private:
    std::vector<std::string> m_owners;
    std::vector<std::string> m_names;
};

// The names a source lists for tables given as parallel owner and name
// lists: each name as it is, except where one name occurs under several
// owners (in any letter case, as the destination compares table names):
// there dbo's tables (else the first listed) keep it and every other
// becomes "owner.name", which the destination writes "owner_name".
std::vector<std::string> mss_display_names(const std::vector<std::string>& owners,
                                           const std::vector<std::string>& names);
