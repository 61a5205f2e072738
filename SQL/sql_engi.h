// The MySQL engine: the MySQL side's single entry object. It holds the
// server (or dump syntax) version word, the flags the table and dump writers
// share, quotes identifiers, chooses the identifier validators by version and
// creates the dump-file destination. The connection to a live server is held
// here too (handle created at construction).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SQL/sql_cluster.h"
#include "SQL/sql_conn.h"
#include "SQL/sql_modern.h"
#include "TK/tk_singl.h"

struct st_mysql;
class udb_validator;
class udb_schema;
class udb_indexes;
class dmp_database;
class sql_database;

// Version words: major x 65,536 + minor x 256 + patch.
inline constexpr std::uint32_t sql_ver_not_null_idx = 0x031702;  // below: indexed columns NOT NULL
inline constexpr std::uint32_t sql_ver_new_syntax = 0x031706;    // backquotes, new validators, FKs in dumps
inline constexpr std::uint32_t sql_ver_fk_capable = 0x03172C;    // connection sets fk_capable
inline constexpr std::uint32_t sql_ver_no_password = 0x040100;   // exactly: no password can be sent
inline constexpr std::uint32_t sql_ver_engine_kw = 0x050000;     // " ENGINE=" instead of " TYPE="
inline constexpr std::uint32_t sql_ver_bool_tinyint = 0x050003;  // VT_BOOL is TINYINT(1), not BIT
inline constexpr std::uint32_t sql_ver_utf8mb4 = 0x050503;       // SET NAMES utf8mb4, SQL_MODE, charset

// Dump syntax version words.
inline constexpr std::uint32_t dmp_ver_modern = sql_ver_modern_mysql;  // 5.7.8
inline constexpr std::uint32_t dmp_ver_new = 0x03172C;
inline constexpr std::uint32_t dmp_ver_old = 0x031401;

// The dump options record (stored by the converter under the "dmp_*" values).
struct dmp_options {
    std::uint32_t line_break = 0;  // "dmp_line_br": 0 lines end with CR LF, other values LF
    bool new_version = true;       // "dmp_new_ver": new (3.23.6 or higher) syntax
    bool modern = true;            // "dmp_modern": today's servers (wins over new_version)
    bool write_lock = true;        // "dmp_loc_wri": LOCK TABLES around a table's rows
    bool comments = true;          // "dmp_ins_com": file head and comment blocks
    bool database = false;         // "dmp_ins_db": DROP/CREATE DATABASE and USE
    bool tables = true;            // "dmp_ins_tab": DROP TABLE and CREATE TABLE
    std::string creator;           // not saved: "Tabulon 3.3", set before a dump is written
    // Not saved: the server family the modern syntax is written for, a name
    // of sql_dump_targets() ("mysql-8.0"); "" is the default ("any").
    std::string target;
};

// The syntax version word the options select: modern 0x050503, else new
// 0x03172C, else old 0x031401.
std::uint32_t dmp_syntax_version(const dmp_options& options) noexcept;

// The line break the options select: "\r\n" for style 0, "\n" otherwise.
const char* dmp_line_break(const dmp_options& options) noexcept;

// The character-set clause of CREATE TABLE: " DEFAULT CHARSET=utf8mb4" from
// 5.5.3 on, so a table keeps every character also in a database whose own
// default is narrower; empty below.
const char* sql_table_charset(std::uint32_t version) noexcept;

// The server's own databases (mysql, information_schema,
// performance_schema, sys), in any letter case: a conversion never writes
// into, creates or drops them.
bool sql_is_system_schema(std::string_view name) noexcept;
// Raises tk_exception level 1 naming the database when it is one of the
// server's own databases; returns otherwise.
void sql_refuse_system_schema(const std::string& name);

// The name of the server lock a run into the database holds: "tabulon:"
// and the database name in lower case; a name that would pass the 64
// characters the server allows is cut and ends with a hash of the whole.
std::string sql_database_lock_name(const std::string& database);

class sql_engine : public tk_singleton<sql_engine> {
public:
    // Registers the single instance (a second one: tk_mail_assertion), clears
    // the flags and the version, prepares the client library handle.
    sql_engine();
    // Closes an open connection; unregisters the instance.
    ~sql_engine() override;

    // The server or dump syntax version word; 0 until set.
    std::uint32_t version() const noexcept { return m_version; }
    // Sets the version word of a MySQL server (or dump syntax).
    void set_version(std::uint32_t version);
    // The version word and flavour the statements are written for.
    sql_target target() const noexcept { return {m_version, m_mariadb, m_collations}; }
    // Version and flavour at once (tests, plans).
    void set_target(const sql_target& target);
    // At or above the gates of today's servers (MySQL 5.7.8, MariaDB 10.3):
    // the modern dump and a direct conversion into such a server.
    bool modern() const noexcept { return sql_is_modern(target()); }
    // Sets the version word to the dump syntax the options select; the
    // modern syntax takes the version, flavour and collations of the dump
    // target. An unknown target name: tk_mail_assertion (names are checked
    // where they are given).
    void apply_dump_syntax(const dmp_options& options);
    // Version 3.23.6 or later: backquoted identifiers and the new validators.
    bool new_syntax() const noexcept { return m_version >= sql_ver_new_syntax; }
    // Why statements written for the engine's version, below today's
    // servers, leave out `what` ("CHECK constraints", "foreign keys"): "the
    // old dump syntax has no <what> (the modern syntax keeps them)" for a
    // dump (no server connected), else the server's version.
    std::string older_syntax_reason(const std::string& what) const;
    // Whether the statements run with sql_mode NO_AUTO_VALUE_ON_ZERO (a
    // connection to 5.5.3 or later, a modern dump): an AUTO_INCREMENT column
    // then stores 0 as 0 instead of numbering it.
    bool keeps_zero_identity() const noexcept { return m_version >= sql_ver_utf8mb4; }

    bool connected() const noexcept { return m_connected; }
    // The server's max_allowed_packet, learnt at connection; 0 when unknown.
    std::uint64_t max_packet() const noexcept { return m_max_packet; }
    // Whether the server takes LOAD DATA LOCAL (@@local_infile on), asked on
    // `handle` the first time after connect and remembered for the run (any
    // connection of the engine, any thread). Refused: sql_exception.
    bool local_infile(st_mysql* handle);
    // Raises sql_exception (level 0, MySQL error 1153) naming both sizes when
    // the statement is longer than the server's max_allowed_packet takes:
    // the server would refuse it and drop the connection, so it is never
    // sent. Returns when it fits or the limit is unknown.
    void check_packet(const std::string& statement) const;
    // The same for a statement of `size` bytes not built yet.
    void check_packet_size(std::uint64_t size) const;
    // The client library's connection structure (never null).
    st_mysql* handle() const noexcept { return m_mysql.get(); }

    // 1 when tables of the foreign-key-capable type are wanted.
    int fk_capable() const noexcept { return m_fk_capable; }
    void set_fk_capable(int value) noexcept { m_fk_capable = value ? 1 : 0; }
    // A LOCK TABLES was written to the dump and its UNLOCK TABLES is due.
    bool lock_pending() const noexcept { return m_lock_pending; }
    void set_lock_pending(bool value) noexcept { m_lock_pending = value; }

    // The name in backquotes (an embedded backquote doubled) from version
    // 3.23.6 on; the name unchanged below.
    std::string quote_identifier(const std::string& name) const;

    // Validator factories: the new family from version 3.23.6 on, the old one
    // below (also before any connection). The caller owns the result.
    std::unique_ptr<udb_validator> create_tn_validator(
        const std::vector<std::string>& tables_to_convert,
        const std::vector<std::string>& destination_tables) const;
    std::unique_ptr<udb_validator> create_dn_validator() const;
    std::unique_ptr<udb_validator> create_fn_validator(const udb_schema& schema) const;
    std::unique_ptr<udb_validator> create_in_validator(const udb_indexes& indexes) const;
    // Index-name rules for other key names (foreign keys), `names` in use.
    std::unique_ptr<udb_validator> create_in_validator(const std::vector<std::string>& names) const;

    // A new dump-file destination for the path and options: the file is
    // created and its head written (the dump writer lives in common/ and
    // defines this operation there). Failures: tk_exception level 1.
    std::unique_ptr<dmp_database> create_dump(const std::string& path, const dmp_options& options);

    // ---- Live server (SQL/sql_conn.cpp) ----
    // Bounded waits of the next connection, in seconds (0: no limit):
    // connecting and logging in; one read or write on the connection (a
    // server that stops answering ends the statement with
    // sql_timeout_exception); a DDL statement waiting on another session's
    // lock (the session's lock_wait_timeout). Defaults 30, 600 and 60.
    void set_timeouts(unsigned connect_s, unsigned read_s, unsigned lock_s);
    // Encryption of the next connections (the MySQL clients' --ssl-mode,
    // --ssl-ca, --ssl-cert, --ssl-key): mode "" leaves the client library's
    // default (encrypted when the server offers it, unverified), DISABLED,
    // PREFERRED, REQUIRED (encrypted or refused), VERIFY_CA and
    // VERIFY_IDENTITY (encrypted, the server's certificate checked against
    // the CA and its name against the host; this client library checks both
    // for either mode). A CA given without a mode means VERIFY_CA.
    struct tls_settings {
        std::string mode, ca, cert, key;
    };
    void set_tls(tls_settings tls) { m_tls = std::move(tls); }
    // Whether the client library reads the option files for what the
    // connection is not given (the local socket of an empty host), and
    // which file ("" the standard ones). Default: it reads them.
    void set_option_files(bool read, std::string file)
    {
        m_read_option_files = read;
        m_option_file = std::move(file);
    }
    const tls_settings& tls() const noexcept { return m_tls; }
    unsigned connect_timeout() const noexcept { return m_connect_timeout; }
    unsigned read_timeout() const noexcept { return m_read_timeout; }
    unsigned lock_timeout() const noexcept { return m_lock_timeout; }
    // Connects to the server (an open connection is closed first) and
    // learns its version. Returns the server's version text, or nothing
    // when the server reports none (the version then stays as it was).
    // Refused: sql_exception. Version 4.1.0 exactly with a non-empty
    // password: sql_auth_not_supported_exception (the connection stays
    // open). From 5.5.3 on the connection speaks utf8mb4 and the session's
    // sql_mode is 'NO_AUTO_VALUE_ON_ZERO'. The password is never traced.
    std::optional<std::string> connect(const std::string& host, const std::string& user,
                                       const std::string& password, unsigned int port);
    // Takes a version text as a server reports it ("4.0.18-nt"): version
    // word, fk_capable from 3.23.44 on, and the 4.1.0 password rule.
    // Fewer than three numbers: tk_mail_assertion.
    void apply_server_version(const std::string& text, bool password_given);
    // Whether the database exists (selecting it on the connection). A
    // failure other than "unknown database" (no connection, access denied)
    // raises sql_exception instead of answering false.
    bool is_db_exist(const std::string& name);
    // open_db, create_db and db_delete refuse the server's own databases
    // (sql_refuse_system_schema) before anything is sent.
    // Selects the database and returns it opened with the mode (caller
    // owns it). Failure: sql_exception.
    std::unique_ptr<sql_database> open_db(const std::string& name, std::int32_t mode);
    // CREATE DATABASE (with DEFAULT CHARACTER SET utf8mb4 from 5.5.3 on),
    // then open_db with mode 2. Failure: sql_exception.
    std::unique_ptr<sql_database> create_db(const std::string& name);
    // DROP DATABASE. Failure: sql_exception.
    void db_delete(const std::string& name);
    // Takes the server's named lock of the database for this connection
    // (GET_LOCK on sql_database_lock_name, without waiting); it is held until
    // the connection ends. On a Galera cluster, whose named locks are each
    // node's own, the cluster-wide run lock too (sql_take_run_lock), removed
    // by release_run_locks, a new login or the engine's end. False when
    // another connection holds either (lock_holder() then describes it,
    // when known). Refused: sql_exception; a statement of the cluster's
    // lock refused (no right to create its table): tk_exception level 1
    // naming the table.
    bool lock_database(const std::string& name);
    // The run that holds the lock a lock_database refused, as far as known
    // ("" for a lock of this node's only).
    const std::string& lock_holder() const noexcept { return m_lock_holder; }
    // A stale cluster run lock that the last lock_database took over ("" none).
    const std::string& lock_taken_over() const noexcept { return m_lock_taken_over; }
    // Removes the cluster run locks this connection holds, when it still
    // answers. Never raises.
    void release_run_locks() noexcept;
    // The same over a short connection of its own (waits of a few seconds),
    // for a process that ends while another thread may use the engine's
    // connection. The locks stay listed. Never raises.
    void release_run_locks_at_exit() noexcept;
    // What the connected server tells of its cluster (read at each login).
    const sql_cluster_facts& cluster() const noexcept { return m_cluster; }
    // Whether a table created without a primary key on a cluster gets one
    // (an invisible AUTO_INCREMENT column); by default it is only reported.
    void set_cluster_add_pk(bool add) noexcept { m_cluster_add_pk = add; }
    bool cluster_add_pk() const noexcept { return m_cluster_add_pk; }
    // Callable from another thread while statements run on the engine's
    // connection and its worker connections (a cancelled run): asks the
    // server, over a second short connection, to end each statement, which
    // then fails or returns at once. Returns whether the server took every
    // request; never raises.
    bool interrupt() noexcept;

    // A further connection to the connected server, made as connect made
    // the engine's own: the same login, waits, character set, sql_mode and
    // lock wait; interrupt() reaches it while it is open. Refused:
    // sql_exception. Not connected: tk_mail_assertion.
    sql_worker_handle connect_worker();
    // open_db on a connection of its own (connect_worker), which the
    // database object owns: a worker that writes tables while other
    // connections write others. Refused: sql_exception.
    std::unique_ptr<sql_database> open_worker_db(const std::string& name, std::int32_t mode);
    // Takes a worker connection off the ones interrupt() reaches (its
    // closer calls it).
    void forget_worker(unsigned long thread_id) noexcept;

private:
    struct mysql_closer {
        void operator()(st_mysql* handle) const noexcept;
    };
    using mysql_handle = std::unique_ptr<st_mysql, mysql_closer>;

    // A fresh client handle with the engine's options (waits, packet size,
    // local files fed from memory only).
    mysql_handle new_handle() const;
    // Closes the current handle (and its connection) and prepares a fresh
    // one with the engine's options.
    void reset_handle();
    // Logs the handle in. Refused: sql_exception (a wait that ran out:
    // sql_timeout_exception).
    void log_in(st_mysql* handle, const std::string& host, const std::string& user,
                const std::string& password, unsigned int port) const;
    // The session settings of the connected server's version: utf8mb4,
    // the sql_mode and the lock wait. Refused: sql_exception.
    void prepare_session(st_mysql* handle) const;
    // m_max_packet := the connected server's max_allowed_packet (0 when the
    // server cannot tell).
    void read_max_packet();
    // m_collations := the sql_coll_* utf8mb4 collations SHOW COLLATION lists on a
    // modern server (0, by the version, when it cannot tell).
    void read_collations();
    // The session's sql_mode on a modern server (sql_session_mode of the
    // server's). Refused: sql_exception.
    void set_session_mode(st_mysql* handle) const;

    bool m_lock_pending = false;
    bool m_connected = false;
    sql_cluster_facts m_cluster;
    bool m_cluster_add_pk = false;
    std::vector<sql_run_lock> m_run_locks;  // cluster run locks held
    std::string m_lock_holder, m_lock_taken_over;
    bool m_mariadb = false;
    std::uint32_t m_version = 0;
    std::uint32_t m_collations = 0;  // sql_coll_* the server offers; 0: by its version
    std::uint64_t m_max_packet = 0;
    tls_settings m_tls;
    bool m_read_option_files = true;
    std::string m_option_file;
    unsigned m_connect_timeout = 30;
    unsigned m_read_timeout = 600;
    unsigned m_lock_timeout = 60;
    mysql_handle m_mysql;
    int m_fk_capable = 0;
    // Where the connection leads, for interrupt() (the password is kept in
    // memory only and never traced).
    std::string m_host, m_user, m_password;
    unsigned int m_port = 0;
    std::atomic<unsigned long> m_thread_id{0};
    std::mutex m_workers_mutex;
    std::vector<unsigned long> m_worker_ids;  // open worker connections
    std::mutex m_local_infile_mutex;
    std::optional<bool> m_local_infile;  // asked once per connect
    std::string m_held_lock;  // the database lock the connection holds
};

// Sets the encryption options of a connection not yet made (see
// sql_engine::set_tls).
void sql_apply_tls(st_mysql* handle, const sql_engine::tls_settings& tls);
