// Trace journal, single instances and the exception family.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "TK/tk_errco.h"
#include "TK/tk_singl.h"

namespace {
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string temp_path(const char* name)
{
    // The process id is appended to the name so that concurrent test runs use different files.
    return (std::filesystem::temp_directory_path() / name).string() + std::to_string(::getpid());
}
}  // namespace

TEST(Trace, NoJournalWritesNothingAndDoesNotFail)
{
    // With no tk_trace_log alive, tracing is off and tk_trace does nothing.
    ASSERT_FALSE(tk_trace_on());
    tk_trace(3, "nothing %d %s", 1, "x");
}

TEST(Trace, FirstLineEmptiesFileEvenWhenDroppedByLevel)
{
    std::string path = temp_path("tk_trace_a");
    { std::ofstream(path) << "old content"; }
    {
        // The level threshold is 3: a line at level 2 is dropped and one at level 3 is kept.
        tk_trace_log log(path, 3);
        tk_trace(2, "dropped");
        // The old content is already gone, even though the only line so far was dropped.
        EXPECT_EQ(slurp(path), "");
        tk_trace(3, "kept %d\n", 5);
        EXPECT_EQ(slurp(path), "kept 5\n");
    }
    // Once the log object ends, tracing is off again.
    EXPECT_FALSE(tk_trace_on());
    std::filesystem::remove(path);
}

TEST(Trace, TimeStampAndLineEnd)
{
    std::string path = temp_path("tk_trace_b");
    {
        // With both flags set, the line gains a time prefix (colon third, space ninth) and a
        // "\r\n" after the text's own "\n".
        tk_trace_log log(path, 1, true, true);
        tk_trace(3, "Conversion started on %02d/%02d/%04d\n", 1, 2, 2003);
    }
    std::string s = slurp(path);
    ASSERT_GE(s.size(), 9u) << s;
    EXPECT_EQ(s[2], ':');
    EXPECT_EQ(s[8], ' ');
    EXPECT_EQ(s.substr(9), "Conversion started on 01/02/2003\n\r\n");
    std::filesystem::remove(path);
}

TEST(Trace, JournalIsCreatedPrivate)
{
    std::string path = temp_path("tk_trace_mode");
    std::filesystem::remove(path);
    // With umask 0, the 0600 seen below comes from the journal's own create mode; the old mask is
    // restored right after.
    const mode_t old_mask = ::umask(0);  // the mode is the journal's choice, not the umask's
    {
        tk_trace_log log(path, 1);
        tk_trace(1, "line");
    }
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::remove(path);
}

TEST(Trace, JournalIsOpenedOnceNotPerLine)
{
    // A file moved away after the first line keeps receiving the lines: the
    // journal writes to the file it opened, it does not open the path again.
    std::string path = temp_path("tk_trace_once"), moved = path + ".moved";
    {
        tk_trace_log log(path, 1);
        tk_trace(1, "first\n");
        // The file is renamed while the journal is open, and later lines still reach it.
        std::filesystem::rename(path, moved);
        tk_trace(1, "second %d\n", 2);
        // A 3000-character line must arrive whole, not cut off.
        tk_trace(1, "%s\n", std::string(3000, 'x').c_str());  // longer than a small buffer
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(slurp(moved), "first\nsecond 2\n" + std::string(3000, 'x') + "\n");
    std::filesystem::remove(moved);
}

TEST(Trace, UnwritableJournalWarnsOnceOnStandardError)
{
    // The folder does not exist, so opening the journal fails with ENOENT.
    const std::string path = "/nonexistent-dir-for-tabulon/journal.txt";
    testing::internal::CaptureStderr();
    {
        tk_trace_log log(path, 1);
        // Five lines are traced, but the expected output holds a single warning.
        for (int i = 0; i < 5; ++i) tk_trace(1, "line %d", i);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: the journal " + path +
                  " cannot be written (No such file or directory); no journal is kept\n");
}

namespace {
struct only_one : tk_singleton<only_one> {};
}  // namespace

TEST(Singleton, SecondInstanceIsAnInternalErrorAndLaterOneSucceeds)
{
    // With no live instance, instance() throws.
    EXPECT_THROW(only_one::instance(), tk_mail_assertion);
    {
        only_one a;
        EXPECT_EQ(&only_one::instance(), &a);
        // Constructing a second instance while one lives throws.
        EXPECT_THROW(only_one b, tk_mail_assertion);
    }
    // Once the first instance is destroyed, a new one may be made.
    only_one again;
    EXPECT_TRUE(only_one::exists());
}

TEST(Exceptions, EmptyMessageIsUnknown)
{
    // An empty message is reported as "Unknown exception", with code and level both 0.
    tk_exception e("", 0);
    EXPECT_STREQ(e.what(), "Unknown exception");
    EXPECT_EQ(e.code(), 0);
    EXPECT_EQ(e.level(), 0);
}

TEST(Exceptions, AssertionEncodesFileAndLine)
{
    struct row { const char* file; int line; const char* code; };
    const row rows[] = {
        {"a.cpp", 7, "612e6370705c37"},
        {"\t", 1, "95c31"},                    // below 0x10: one digit
        {"\xc3\xa4", 2, "ffffffc3ffffffa45c32"},  // 0x80 and above: eight digits
    };
    // Whatever the file name, an assertion keeps level 2 and code 0.
    for (const auto& r : rows) {
        tk_mail_assertion a("the list is empty", r.file, r.line);
        EXPECT_EQ(a.message(), std::string("Internal error: the list is empty\ncode=") + r.code);
        EXPECT_EQ(a.level(), 2);
        EXPECT_EQ(a.code(), 0);
    }
}

TEST(Exceptions, InternalErrorsSayWhatWentWrongInWords)
{
    // encode gives the same code that the constructor appends after "code=".
    const std::string code = "\ncode=" + tk_mail_assertion::encode("a.cpp", 7);
    EXPECT_EQ(tk_mail_assertion("a.cpp", 7).message(),
              "Internal error: the program reached a state it does not expect" + code);
    // The return type, "virtual" and the parameter list are stripped, leaving the qualified
    // function name.
    EXPECT_EQ(tk_mail_assertion::failed_check("m_fd >= 0", "virtual void dmp_file::write(const char*)"),
              "the check \"m_fd >= 0\" failed in dmp_file::write");
    try {
        std::vector<int> none;
        TK_ASSERT(!none.empty());
        // This line runs only if TK_ASSERT did not throw.
        ADD_FAILURE() << "no assertion";
    } catch (const tk_mail_assertion& e) {
        // rfind at position 0 is a prefix test; the function name that follows varies by compiler,
        // so only the prefix is checked.
        EXPECT_EQ(e.message().rfind("Internal error: the check \"!none.empty()\" failed in ", 0), 0u)
            << e.message();
        EXPECT_NE(e.message().find("\ncode="), std::string::npos) << e.message();
    }
    // A local singleton that is never constructed, so instance() throws with a message naming the
    // type.
    struct lonely : tk_singleton<lonely> {};
    try {
        lonely::instance();
        ADD_FAILURE() << "no assertion";
    } catch (const tk_mail_assertion& e) {
        EXPECT_NE(e.message().find("no "), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("lonely exists yet"), std::string::npos) << e.message();
    }
}

TEST(Exceptions, SystemErrorCarriesNumberAndText)
{
    // errno is cleared so that the ENOENT seen below comes from this unlink.
    errno = 0;
    ASSERT_NE(::unlink("/nonexistent-dir-for-tabulon/x"), 0);
    // A default-constructed tk_exception_ex takes its code, level 1 and message text from the
    // current errno.
    tk_exception_ex e;
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_EQ(e.level(), 1);
    EXPECT_NE(e.message().find("No such file"), std::string::npos);
}

TEST(Exceptions, FinalExceptionPassesFamilyHandlers)
{
    bool family = false, standard = false;
    try {
        try {
            throw tk_final_exception();
        } catch (const tk_exception&) {
            family = true;
        }
    } catch (const std::exception&) {
        standard = true;
    }
    // tk_final_exception escapes a tk_exception handler but is caught as a std::exception.
    EXPECT_FALSE(family);
    EXPECT_TRUE(standard);
}
