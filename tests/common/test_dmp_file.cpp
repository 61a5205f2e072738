// The dump file's safety: nothing incomplete stands at the destination, a
// previous dump stays until the new one is whole, special files are refused
// and left alone, a second writer of the same dump is refused, and a dump
// holding a statement too large for the default max_allowed_packet says so
// at its top.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "TK/tk_report.h"
#include "common/sql_dump.h"
#include "tk/tk_test_util.h"

namespace {

struct DumpFile : ::testing::Test {
    sql_engine engine;
    tk_temp_dir dir;
    dmp_options options;

    DumpFile()
    {
        engine.set_version(dmp_ver_modern);
        options.line_break = 1;
        options.comments = false;
        options.creator = "Tabulon 3.3";
    }

    // One table with one row of `text`.
    void write_table(dmp_database& db, const std::string& text = "new")
    {
        udb_schema s;
        s.add(t_ftd(0, "v", VT_BSTR, false, false));
        auto rs = db.create_table("t", s, udb_indexes());
        udb_record r;
        r.add(udb_field(ole_variant(text), 0, "v"));
        rs->append_record(r);
    }

    static bool exists(const std::string& path)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }
};

// Collects the reports of the test (the error handler's sink stands in).
struct report_log {
    std::vector<std::pair<tk_loss, std::string>> lines;
    tk_report_sink before;
    report_log()
    {
        before = tk_set_report_sink([this](tk_loss k, const std::string& t) { lines.emplace_back(k, t); });
    }
    ~report_log() { tk_set_report_sink(before); }
};

}  // namespace

TEST_F(DumpFile, ThePreviousDumpStaysUntilTheNewOneIsComplete)
{
    const std::string path = dir.file("shop.sql");
    tk_write_file(path, "previous dump\n");
    ::chmod(path.c_str(), 0640);
    {
        dmp_database db(path, options);
        write_table(db);
        EXPECT_EQ(tk_slurp(path), "previous dump\n");
        EXPECT_TRUE(exists(path + ".incomplete"));
        db.close();
    }
    EXPECT_NE(tk_slurp(path).find("INSERT INTO `t` VALUES('new');\n"), std::string::npos);
    const std::string end = "UNLOCK TABLES;\n\nSET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS;\nSET SQL_MODE=@OLD_SQL_MODE;\n";
    EXPECT_EQ(tk_slurp(path).substr(tk_slurp(path).size() - end.size()), end);
    EXPECT_FALSE(exists(path + ".incomplete"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the replaced file's permissions
}

TEST_F(DumpFile, ADumpNotClosedIsRemovedAndSaysSo)
{
    struct dump_case {
        const char* what;
        bool previous;
        std::string note;
    };
    const std::string path = dir.file("stopped.sql");
    const dump_case cases[] = {
        {"over a previous dump", true,
         "The unfinished dump '" + path + ".incomplete' was removed; the previous '" + path +
             "' was left as it was."},
        {"as a new file", false,
         "The unfinished dump '" + path + ".incomplete' was removed; nothing was written at '" + path + "'."},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        if (c.previous) tk_write_file(path, "previous dump\n");
        report_log log;
        {
            dmp_database db(path, options);
            write_table(db);
            EXPECT_TRUE(engine.lock_pending());
        }  // a stop: destroyed without close()
        EXPECT_FALSE(engine.lock_pending()) << c.what;
        EXPECT_FALSE(exists(path + ".incomplete")) << c.what;
        if (c.previous)
            EXPECT_EQ(tk_slurp(path), "previous dump\n");
        else
            EXPECT_FALSE(exists(path)) << c.what;
        ASSERT_EQ(log.lines.size(), 1u) << c.what;
        EXPECT_EQ(log.lines[0].first, tk_loss::notice);
        EXPECT_EQ(log.lines[0].second, c.note);
    }
}

TEST_F(DumpFile, SpecialFilesAreRefusedAndLeftAsTheyWere)
{
    const std::string fifo = dir.file("pipe.sql");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket_path = dir.file("sock.sql");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    socket_path.copy(addr.sun_path, socket_path.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string link = dir.file("link.sql");
    std::filesystem::create_symlink(fifo, link);
    // A killed run's unfinished name taken by something that is no file.
    const std::string odd = dir.file("odd.sql");
    ASSERT_EQ(::mkfifo((odd + ".incomplete").c_str(), 0600), 0);

    struct special_case {
        std::string path, checked, message;
        mode_t type;
    };
    const std::string refused = "Destination name specifies a device, pipe or socket, not a regular file.";
    const special_case cases[] = {
        {fifo, fifo, refused, S_IFIFO},
        {socket_path, socket_path, refused, S_IFSOCK},
        {link, fifo, refused, S_IFIFO},
        {dir.file(""), dir.file(""), "Destination name should specify a file, not folder.", S_IFDIR},
        {odd, odd + ".incomplete", "'" + odd + ".incomplete' exists and is not a regular file; it is left as it is.",
         S_IFIFO},
    };
    for (const auto& c : cases) {
        try {
            dmp_database db(c.path, options);
            ADD_FAILURE() << c.path << " was taken as a dump";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.level(), 1);
            EXPECT_EQ(e.message(), c.message) << c.path;
        }
        struct stat st {};
        ASSERT_EQ(::stat(c.checked.c_str(), &st), 0) << c.checked;
        EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.checked;
        EXPECT_FALSE(exists(c.path + ".incomplete") && c.path != odd) << c.path;
    }
    ::close(sock);
}

TEST_F(DumpFile, ASecondWriterOfTheSameDumpIsRefused)
{
    const std::string path = dir.file("busy.sql");
    tk_write_file(path + ".incomplete", "left by a killed run");  // not in use: taken over
    dmp_database first(path, options);
    try {
        dmp_database second(path, options);
        ADD_FAILURE() << "two writers of one dump";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), 1);
        EXPECT_EQ(e.message(), "The dump file '" + path + "' is being written by another conversion ('" + path +
                                   ".incomplete'). Try again when it has finished.");
    }
    write_table(first);
    first.close();  // the refused writer took nothing away
    EXPECT_NE(tk_slurp(path).find("VALUES('new')"), std::string::npos);
    EXPECT_EQ(tk_slurp(path).find("killed run"), std::string::npos);
    dmp_database third(path, options);  // free again
    third.close();
}

TEST_F(DumpFile, ALinkStaysALinkAndTheFileItNamesIsReplaced)
{
    const std::string target = dir.file("real.sql");
    const std::string link = dir.file("link.sql");
    tk_write_file(target, "previous dump\n");
    std::filesystem::create_symlink(target, link);
    dmp_database db(link, options);
    write_table(db);
    db.close();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(tk_slurp(target).find("VALUES('new')"), std::string::npos);
    EXPECT_FALSE(exists(target + ".incomplete"));
}

TEST_F(DumpFile, AStatementTooLargeForTheDefaultPacketIsAnnouncedAtTheTop)
{
    options.comments = true;
    struct packet_case {
        std::size_t text_size;
        std::string first_line;  // "" when the dump starts as usual
    };
    // The INSERT around the text: "INSERT INTO `t` VALUES('" and "');".
    const std::size_t around = 27;
    const std::size_t large = dmp_packet_note_threshold - around + 1;
    const std::string needed = std::to_string((large + around + 1 + 1023) / 1024 * 1024);
    const packet_case cases[] = {
        {dmp_packet_note_threshold - around, ""},
        {large, "# This dump holds a statement of " + std::to_string(large + around) +
                    " bytes: load it with max_allowed_packet=" + needed +
                    " or more on the server and in the client (mysql --max_allowed_packet=" + needed + ")."},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("big.sql");
        {
            dmp_database db(path, options);
            write_table(db, std::string(c.text_size, 'x'));
            db.close();
        }
        const std::string text = tk_slurp(path);
        const std::string head = "# File name: " + path + "\n";
        if (c.first_line.empty()) {
            EXPECT_EQ(text.substr(0, head.size()), head);
        } else {
            EXPECT_EQ(text.substr(0, c.first_line.size() + 1 + head.size()), c.first_line + "\n" + head);
        }
        // The whole dump follows, up to its last statement.
        EXPECT_NE(text.find("INSERT INTO `t` VALUES('" + std::string(c.text_size, 'x') + "');\n"),
                  std::string::npos);
        // Then the session settings the head changed are given back.
        const std::string end =
            "UNLOCK TABLES;\n\nSET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS;\nSET SQL_MODE=@OLD_SQL_MODE;\n";
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), end.size())), end);
        EXPECT_FALSE(exists(path + ".incomplete"));
        EXPECT_FALSE(exists(path + ".incomplete.1"));
    }
}
