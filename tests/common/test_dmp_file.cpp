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

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "TK/tk_report.h"
#include "TK/tk_utils.h"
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

    // The files of the folder besides the ones named: unfinished dumps and
    // lock files left behind.
    std::vector<std::string> leftovers(const std::vector<std::string>& expected = {}) const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
            const std::string p = entry.path().string();
            if (std::find(expected.begin(), expected.end(), p) == expected.end()) found.push_back(p);
        }
        return found;
    }

    // The unfinished file of a dump being written to `path` (the only one).
    std::string unfinished_of(const std::string& path) const
    {
        const std::string prefix = std::filesystem::path(path).filename().string().substr(0, 100);
        const std::size_t tail = std::string_view(".XXXXXX.incomplete").size();
        std::string found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
            const std::string p = entry.path().string();
            const std::string name = entry.path().filename().string();
            if (name.starts_with(prefix) && name.ends_with(".incomplete") && name.size() >= tail &&
                name[name.size() - tail] == '.') {
                EXPECT_TRUE(found.empty()) << "two unfinished files: " << found << ", " << p;
                found = p;
            }
        }
        return found;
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
        const std::string unfinished = unfinished_of(path);
        ASSERT_FALSE(unfinished.empty());
        EXPECT_EQ(unfinished.size(), path.size() + std::string(".XXXXXX.incomplete").size());
        struct stat st {};
        ASSERT_EQ(::stat(unfinished.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);  // never more open than the file it replaces
        db.close();
    }
    EXPECT_NE(tk_slurp(path).find("INSERT INTO `t` VALUES('new');\n"), std::string::npos);
    const std::string end = "UNLOCK TABLES;\n\nSET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS;\nSET SQL_MODE=@OLD_SQL_MODE;\n";
    EXPECT_EQ(tk_slurp(path).substr(tk_slurp(path).size() - end.size()), end);
    EXPECT_EQ(leftovers({path}), std::vector<std::string>{});  // nor a lock file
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
        {"over a previous dump", true, "' was removed; the previous '" + path + "' was left as it was."},
        {"as a new file", false, "' was removed; nothing was written at '" + path + "'."},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        if (c.previous) tk_write_file(path, "previous dump\n");
        report_log log;
        std::string unfinished;
        {
            dmp_database db(path, options);
            write_table(db);
            EXPECT_TRUE(engine.lock_pending());
            unfinished = unfinished_of(path);
        }  // a stop: destroyed without close()
        EXPECT_FALSE(engine.lock_pending()) << c.what;
        EXPECT_EQ(leftovers(c.previous ? std::vector<std::string>{path} : std::vector<std::string>{}),
                  std::vector<std::string>{})
            << c.what;
        if (c.previous)
            EXPECT_EQ(tk_slurp(path), "previous dump\n");
        else
            EXPECT_FALSE(exists(path)) << c.what;
        ASSERT_EQ(log.lines.size(), 1u) << c.what;
        EXPECT_EQ(log.lines[0].first, tk_loss::notice);
        EXPECT_EQ(log.lines[0].second, "The unfinished dump '" + unfinished + c.note);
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
    }
    EXPECT_EQ(leftovers({fifo, socket_path, link}), std::vector<std::string>{});
    ::close(sock);
}

TEST_F(DumpFile, ASecondWriterOfTheSameDumpIsRefused)
{
    const std::string path = dir.file("busy.sql");
    tk_write_file(dir.file(".busy.sql.tabulon-lock"), "left by a killed run");  // not in use: taken over
    dmp_database first(path, options);
    try {
        dmp_database second(path, options);
        ADD_FAILURE() << "two writers of one dump";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), 1);
        EXPECT_EQ(e.message(), "The dump file '" + path +
                                   "' is being written by another conversion. Try again when it has finished.");
    }
    write_table(first);
    first.close();  // the refused writer took nothing away
    EXPECT_NE(tk_slurp(path).find("VALUES('new')"), std::string::npos);
    EXPECT_EQ(leftovers({path}), std::vector<std::string>{});
    dmp_database third(path, options);  // free again
    third.close();
}

// A run given another run's unfinished file (or its lock file) as its
// destination must not write there: the first run would put that file in
// place of its own dump.
TEST_F(DumpFile, AnotherRunsUnfinishedFileIsNoDestination)
{
    const std::string path = dir.file("race.sql");
    dmp_database first(path, options);
    write_table(first, "first");
    const std::string unfinished = unfinished_of(path);
    ASSERT_FALSE(unfinished.empty());
    for (const std::string& taken : {unfinished, dir.file(".race.sql.tabulon-lock")}) {
        try {
            dmp_database second(taken, options);
            ADD_FAILURE() << taken << " was taken as a destination";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.message(), "'" + taken + "' is a file another conversion is writing; it is left as it is.");
        }
    }
    // The name the unfinished file had in earlier versions is an ordinary
    // destination now, and no other run's file.
    {
        dmp_database second(path + ".incomplete", options);
        write_table(second, "second");
        second.close();
    }
    first.close();
    EXPECT_NE(tk_slurp(path).find("VALUES('first')"), std::string::npos);
    EXPECT_NE(tk_slurp(path + ".incomplete").find("VALUES('second')"), std::string::npos);
    EXPECT_EQ(leftovers({path, path + ".incomplete"}), std::vector<std::string>{});
}

// The unfinished and lock names stay within the file-name limit, however
// long the destination's name (up to the limit itself), multi-byte
// characters cut whole.
TEST_F(DumpFile, LongDestinationNamesWork)
{
    std::string accents;  // 125 two-byte characters (e with acute)
    for (int i = 0; i < 125; ++i) accents += "\xC3\xA9";
    for (const std::string& name : {std::string(250, 'n'), std::string(251, 'l') + ".sql", accents + ".sql"}) {
        const std::string path = dir.file(name);
        {
            dmp_database db(path, options);
            write_table(db);
            const std::string unfinished = std::filesystem::path(unfinished_of(path)).filename().string();
            ASSERT_FALSE(unfinished.empty()) << name.size();
            EXPECT_LE(unfinished.size(), 255u);
            EXPECT_TRUE(tk_is_utf8(unfinished)) << unfinished;
            db.close();
        }
        EXPECT_NE(tk_slurp(path).find("VALUES('new')"), std::string::npos) << name.size();
        EXPECT_EQ(leftovers({path}), std::vector<std::string>{});
        std::filesystem::remove(path);
    }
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
    EXPECT_EQ(leftovers({target, link}), std::vector<std::string>{});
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
        EXPECT_EQ(leftovers({path}), std::vector<std::string>{});
    }
}
