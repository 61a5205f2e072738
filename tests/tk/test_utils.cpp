// Text helpers, file and folder tests, the directory guard, file names.
#include <gtest/gtest.h>
#include <unistd.h>

#include "TK/tk_errco.h"
#include "TK/tk_fname.h"
#include "TK/tk_utils.h"
#include "tk/tk_test_util.h"

TEST(Text, TrimRemovesBlanksOnly)
{
    struct row { const char* in; const char* left; const char* right; const char* both; };
    // Only spaces are trimmed; a tab counts as text, so the second row is unchanged. All-blank and
    // empty input both give "".
    const row rows[] = {
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"\ta \t", "\ta \t", "\ta \t", "\ta \t"},
        {"   ", "", "", ""},
        {"", "", "", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(tk_trim_left(r.in), r.left) << '[' << r.in << ']';
        EXPECT_EQ(tk_trim_right(r.in), r.right) << '[' << r.in << ']';
        EXPECT_EQ(tk_trim(r.in), r.both) << '[' << r.in << ']';
    }
}

TEST(Text, SplitKeepsEmptyPieces)
{
    using v = std::vector<std::string>;
    // Adjacent or trailing separators yield empty pieces, but an empty input yields no pieces at
    // all.
    EXPECT_EQ(tk_split("a,,b", ','), (v{"a", "", "b"}));
    EXPECT_EQ(tk_split("a,", ','), (v{"a", ""}));
    EXPECT_EQ(tk_split(",", ','), (v{"", ""}));
    EXPECT_EQ(tk_split("abc", ','), (v{"abc"}));
    EXPECT_EQ(tk_split("", ','), v{});
}

TEST(Text, HexIsUpperCaseTwoDigitsPerByte)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    // Seven chars hold six hex digits plus the terminator; the x fill shows that the terminator is
    // written.
    char out[7] = "xxxxxx";
    tk_to_hex(3, bytes, out);
    EXPECT_STREQ(out, "00AB7F");
    // The string-returning overload with a count of zero gives "".
    EXPECT_EQ(tk_to_hex(bytes, 0), "");
    EXPECT_THROW(tk_to_hex(3, bytes, nullptr), tk_mail_assertion);
}

TEST(Text, WideAndNarrowRoundTripAndRejectBrokenInput)
{
    // The cases are empty text, ASCII, and two-, three- and four-byte UTF-8 sequences.
    const char* texts[] = {"", "plain", "Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC", "\xF0\x9F\x98\x80 emoji"};
    for (const char* t : texts) {
        std::u16string wide;
        ASSERT_TRUE(tk_to_wide(t, wide)) << t;
        std::string back;
        ASSERT_TRUE(tk_to_narrow(wide, back));
        EXPECT_EQ(back, t);
    }
    std::u16string wide;
    ASSERT_TRUE(tk_to_wide("\xF0\x9F\x98\x80", wide));
    // A four-byte sequence becomes a surrogate pair.
    EXPECT_EQ(wide, (std::u16string{0xD83D, 0xDE00}));

    std::u16string untouched = u"keep";
    // Malformed input fails, and the output string keeps its old contents.
    for (const char* bad : {"\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(tk_to_wide(bad, untouched)) << "invalid UTF-8";
    EXPECT_FALSE(tk_to_wide(nullptr, untouched));
    EXPECT_EQ(untouched, u"keep");
    std::string narrow = "keep";
    // A lone high surrogate, and a low surrogate with no high one before it, both fail.
    EXPECT_FALSE(tk_to_narrow(std::u16string{0xD800}, narrow));
    EXPECT_FALSE(tk_to_narrow(std::u16string{0xDC00, u'a'}, narrow));
    EXPECT_EQ(narrow, "keep");
}

TEST(Files, FileExistDependsOnModeAndRejectsFolders)
{
    tk_temp_dir dir;
    std::string ro = dir.file("ro.txt"), rw = dir.file("rw.txt");
    tk_write_file(ro, "x");
    tk_write_file(rw, "x");
    // Read-only for the owner.
    std::filesystem::permissions(ro, std::filesystem::perms::owner_read);
    EXPECT_TRUE(tk_is_file_exist(ro, tk_open_read));
    EXPECT_FALSE(tk_is_file_exist(ro, tk_open_read_write)) << "read-only, even for root";
    EXPECT_TRUE(tk_is_file_exist(rw, tk_open_read_write));
    // A folder is not a file.
    EXPECT_FALSE(tk_is_file_exist(dir.path.string(), tk_open_read));
    EXPECT_FALSE(tk_is_file_exist(dir.file("missing"), tk_open_read));
}

TEST(Files, PathExistLeavesTheCurrentDirectory)
{
    tk_temp_dir dir;
    tk_write_file(dir.file("f"), "x");
    std::string before = std::filesystem::current_path().string();
    // Only folders count: a file and a missing path both give false, and the current directory is
    // unchanged afterwards.
    EXPECT_TRUE(tk_is_path_exist(dir.path.string()));
    EXPECT_FALSE(tk_is_path_exist(dir.file("f")));
    EXPECT_FALSE(tk_is_path_exist(dir.file("missing")));
    EXPECT_EQ(std::filesystem::current_path().string(), before);
    {
        tk_dir_guard guard(dir.path.string());
        EXPECT_TRUE(guard.changed());
        // Compared with the canonical path because the temporary folder's path may pass through a
        // symlink.
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir.path));
    }
    EXPECT_EQ(std::filesystem::current_path().string(), before);
    {
        // An empty path moves to the program's folder, which folder_path gives with a trailing
        // slash.
        tk_dir_guard guard("");
        EXPECT_EQ(std::filesystem::current_path().string() + "/",
                  tk_file_name("").folder_path()) << "empty: the program's folder";
    }
    EXPECT_EQ(std::filesystem::current_path().string(), before);
}

TEST(FileName, SplitsAgainstTheCurrentDirectory)
{
    tk_temp_dir dir;
    // The canonical base matches the resolved current directory the guard produces.
    std::string base = std::filesystem::canonical(dir.path).string();
    tk_dir_guard guard(base);
    struct row { const char* path; const char* folder; const char* name; const char* ext; };
    // Relative paths resolve against the current directory, ".", ".." and doubled slashes
    // collapse, the last dot starts the extension, and a trailing slash leaves an empty name.
    const row rows[] = {
        {"out", "/", "out", ""},
        {"sub/../out.sql", "/", "out", ".sql"},
        {"./a.tar.gz", "/", "a.tar", ".gz"},
        {"/abs/dir/x", "/abs/dir/", "x", ""},
        {"/abs//dir/./y.z", "/abs/dir/", "y", ".z"},
        {"folder/", "/folder/", "", ""},
    };
    for (const row& r : rows) {
        tk_file_name f(r.path);
        // Folders for relative rows are written relative to base.
        std::string folder = r.path[0] == '/' ? r.folder : base + r.folder;
        EXPECT_EQ(f.drive(), "") << r.path;
        EXPECT_EQ(f.folder(), folder) << r.path;
        EXPECT_EQ(f.name(), r.name) << r.path;
        EXPECT_EQ(f.extension(), r.ext) << r.path;
    }
    tk_file_name out("out");
    // set_extension adds the dot when it is missing and replaces the previous extension.
    out.set_extension("sql");
    EXPECT_EQ(out.full_path(), base + "/out.sql");
    out.set_extension(".txt");
    EXPECT_EQ(out.full_path(), base + "/out.txt");
    EXPECT_EQ(out.folder_path(), base + "/");
    EXPECT_THROW(tk_file_name(static_cast<const char*>(nullptr)), tk_mail_assertion);
}

TEST(FileName, EmptyPathIsTheProgramsFolderAndExtension)
{
    tk_file_name self(tk_module_path());
    tk_file_name empty("");
    // An empty path takes the running program's folder and extension but has no name.
    EXPECT_EQ(empty.folder(), self.folder());
    EXPECT_EQ(empty.extension(), self.extension());
    EXPECT_EQ(empty.name(), "");
    EXPECT_EQ(self.name(), "test_tk");
}

TEST(Library, VersionIsZeroWithoutTheEntryPoint)
{
    // A library that loads but lacks the entry point reports 0, as does one that cannot be loaded.
    EXPECT_EQ(get_dll_version("libc.so.6"), 0u);
    EXPECT_EQ(get_dll_version("no-such-library.so"), 0u);
}

TEST(Utils, PrintableEscapesControlCharactersOnly)
{
    struct row {
        std::string text;
        bool keep_line_feeds;
        std::string shown;
    };
    // Control bytes, DEL, the UTF-8 encoding of a C1 control and bytes that are not valid UTF-8
    // become \x plus two lowercase hex digits per byte. Valid UTF-8, backslashes and quotes stay
    // as they are, and keep_line_feeds keeps only "\n".
    const row rows[] = {
        {"Orders", false, "Orders"},
        {"C:\\tmp 'x' \"y\"", false, "C:\\tmp 'x' \"y\""},                   // backslashes unchanged
        {"Zo\xC3\xAB \xF0\x9F\x98\x80", false, "Zo\xC3\xAB \xF0\x9F\x98\x80"},  // UTF-8 unchanged
        {"a\x1b]0;t\x07" "b", false, "a\\x1b]0;t\\x07b"},
        {"tab\tcr\rlf\n", false, "tab\\x09cr\\x0dlf\\x0a"},
        {"two\nlines", true, "two\nlines"},
        {"del\x7f", false, "del\\x7f"},
        {"c1\xC2\x9B" "2J", false, "c1\\xc2\\x9b2J"},                          // U+009B (CSI)
        {"latin1 \xE9t\xE9", false, "latin1 \\xe9t\\xe9"},                     // not UTF-8
        {std::string("nul\0", 4), false, "nul\\x00"},
    };
    for (const row& r : rows) EXPECT_EQ(tk_printable(r.text, r.keep_line_feeds), r.shown) << r.shown;
    EXPECT_TRUE(tk_is_utf8("Zo\xC3\xAB"));
    EXPECT_FALSE(tk_is_utf8("\xC0\xAF"));  // overlong
    EXPECT_FALSE(tk_is_utf8("\xED\xA0\x80"));  // surrogate
}
