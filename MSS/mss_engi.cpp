// The SQL Server engine: login, version, database list, opening a database.
#include "MSS/mss_engi.h"

#include "MSS/odb_exce.h"
#include "MSS/odb_recs.h"

mss_engine::mss_engine()
{
    tk_trace(2, "mss_engine::ctor");
}

mss_engine::~mss_engine()
{
    tk_trace(2, "mss_engine::dtor");
}

void mss_engine::connect(const std::string& host)
{
    tk_trace(2, "mss_engine::connect( %s )", host.c_str());
    mss_login l;
    l.host = host;
    l.integrated = true;
    login(l);
}

void mss_engine::connect(const std::string& host, const std::string& user, const std::string& password)
{
    tk_trace(2, "mss_engine::connect( %s, %s, %s )", host.c_str(), user.c_str(), tk_masked_secret);
    login(mss_login{host, user, password, false, {}});
}

void mss_engine::login(const mss_login& given)
{
    mss_login l = given;
    l.tls = m_tls;
    odb_session_ptr session = test_connection(l, "");
    m_login = l;
    m_connected = true;
    m_version = get_version(session);
}

void mss_engine::set_tls(const mss_tls& tls)
{
    tk_trace(2, "mss_engine::set_tls(%d, %s)", static_cast<int>(tls.encryption), tls.ca_file.c_str());
    m_tls = tls;
}

void mss_engine::set_timeouts(unsigned login_s, unsigned read_s)
{
    tk_trace(2, "mss_engine::set_timeouts(%u,%u)", login_s, read_s);
    odb_set_timeouts({login_s, read_s});
}

odb_session_ptr mss_engine::test_connection(const mss_login& l, const std::string& database)
{
    tk_trace(2, "mss_engine::test_connection(%s)", mss_masked_connection_string(l, database).c_str());
    // The password travels in the connection string only; the messages come
    // from the driver's diagnostics, which do not repeat it, so no text is
    // ever cut out of them.
    odb_set_server_name(mss_server_label(l.host));
    try {
        return std::make_shared<odb_session>(mss_connection_string(l, database));
    } catch (const odb_exception& e) {
        tk_trace(2, "Error code: %08X", static_cast<unsigned>(e.hresult()));
        // FreeTDS tells a refused encrypted login only as a failed
        // connection: the reason is said here.
        if (l.tls.encryption == mss_encryption::required && e.hresult() == odb_hr_fail)
            throw odb_exception(odb_hr_fail,
                                e.message() + " (encryption was required: the server may offer none, or its "
                                              "certificate was not accepted)");
        throw;
    }
}

std::int32_t mss_engine::version_code(const std::string& text)
{
    static const std::string product = "Microsoft SQL Server";
    if (text.size() <= product.size() + 10 || text.compare(0, product.size(), product) != 0) return 1;
    std::string part = text.substr(product.size(), 10);
    const auto first = part.find_first_not_of(' ');
    part = first == std::string::npos ? std::string() : part.substr(first, part.find_last_not_of(' ') - first + 1);
    if (part.rfind("200", 0) == 0) return 3;
    if (part.rfind("7.", 0) == 0) return 2;
    return 1;
}

std::int32_t mss_engine::get_version(const odb_session_ptr& session)
{
    tk_trace(2, "mss_engine::get_version(priv)");
    odb_recordset rs(session, "SELECT @@VERSION");
    rs.reset();
    const std::string text = rs.is_eof() ? std::string() : rs.text(0);
    tk_trace(1, "MS SQL version string: %s", text.c_str());
    m_version = version_code(text);
    return m_version;
}

std::string mss_engine::connection_string(const std::string& database) const
{
    return mss_connection_string(m_login, database);
}

std::unique_ptr<mss_database> mss_engine::open_db(const std::string& name, std::int32_t mode)
{
    tk_trace(2, "mss_engine::open_db(%s)", name.c_str());
    TK_ASSERT(m_connected);
    tk_trace(1, "Connection string=%s", mss_masked_connection_string(m_login, name).c_str());
    odb_session_ptr session = test_connection(m_login, name);
    tk_trace(1, "Connection to the database was establish successfully");
    return std::make_unique<mss_database>(name, session, mode);
}

std::vector<std::string> mss_engine::get_contents()
{
    tk_trace(2, "mss_engine::get_contents");
    TK_ASSERT(m_connected);
    odb_session_ptr session = test_connection(m_login, "");
    std::vector<std::string> names;
    odb_recordset rs(session, "exec sp_databases");
    for (rs.reset(); !rs.is_eof(); rs.next()) {
        names.push_back(rs.text(0));
        tk_trace(1, "Got database: %s", names.back().c_str());
    }
    return names;
}

bool mss_engine::is_db_exist(const std::string& name)
{
    tk_trace(2, "mss_engine::is_db_exist(%s)", name.c_str());
    TK_ASSERT(m_connected);
    try {
        test_connection(m_login, name);
    } catch (const odb_exception& e) {
        // A server that stopped answering gives no answer at all.
        if (e.level() != 0 || e.hresult() == odb_hr_timeout) throw;
        return false;
    }
    tk_trace(2, "mss_engine::is_db_exist -- end");
    return true;
}

bool mss_connect_server(bool integrated, const std::string& host, const std::string& user,
                        const std::string& password)
{
    mss_engine& engine = mss_engine::instance();
    if (integrated)
        engine.connect(host);
    else
        engine.connect(host, user, password);
    return true;
}

std::vector<std::string> mss_get_all_tables(const std::string& database)
{
    auto db = mss_engine::instance().open_db(database, udb_mode_read_only);
    return db->tables();
}
