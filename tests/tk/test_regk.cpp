// Registry key over the hive file: typed reads with the registry's checks,
// the serialize helpers, the file format and its atomic, private writing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TK/tk_errco.h"
#include "TK/tk_hive.h"
#include "TK/tk_regk.h"
#include "tk/tk_test_util.h"

namespace {
// The same path names the key object, every create call and the section header in k_section, so
// the header written by open_with must name this key.
const char k_path[] = "Software\\Quillmarch\\Tabulon";
const char k_section[] = "[HKEY_CURRENT_USER\\Software\\Quillmarch\\Tabulon]\n";

// Members are built in declaration order, so TABULON_HKCU points at cfg/hkcu.reg inside the fresh
// folder before any key is created. They are destroyed in reverse, so the variable is restored
// before the folder is removed.
struct RegKey : ::testing::Test {
    tk_temp_dir dir;
    // The cfg folder is not created here; the first test relies on create making it.
    std::string file = dir.file("cfg/hkcu.reg");
    tk_hkcu_scope scope{file};
    tk_reg_key key{k_path};

    // Writes the hive file with the given value lines and opens the key.
    void open_with(const std::string& value_lines)
    {
        // tk_write_file uses an ofstream that fails silently when the folder is missing, so the
        // folder is made first.
        std::filesystem::create_directories(dir.path / "cfg");
        // The header, blank line and section form the same layout that create itself writes (see
        // the expected content in the first test).
        tk_write_file(file, std::string("REGEDIT4\n\n") + k_section + value_lines);
        // An ASSERT inside this void helper only returns from the helper, so the calling test goes
        // on even if create fails.
        ASSERT_EQ(key.create(tk_hkey_current_user, k_path), tk_reg_ok);
    }
};
}  // namespace

TEST_F(RegKey, CreateMakesFolderAndPrivateFileAndReportsDisposition)
{
    tk_reg_disposition d{};
    // The hive file is absent at this point, so the key counts as newly created.
    ASSERT_EQ(key.create(tk_hkey_current_user, k_path, &d), tk_reg_ok);
    EXPECT_EQ(d, tk_reg_disposition::created_new_key);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read and write the new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(tk_slurp(file), std::string("REGEDIT4\n\n") + k_section);

    tk_reg_key again(k_path);
    ASSERT_EQ(again.create(tk_hkey_current_user, k_path, &d), tk_reg_ok);
    // A second key object finds the section the first one wrote.
    EXPECT_EQ(d, tk_reg_disposition::opened_existing_key);
    // A null hive handle is an internal error, not a status code.
    EXPECT_THROW(again.create(nullptr, k_path), tk_mail_assertion);
}

TEST_F(RegKey, ReadDwordFollowsTheRegistrysTypeAndSizeRules)
{
    open_with(
        "\"dw\"=dword:0000002a\n"
        "\"two\"=hex(1):41,00\n"          // REG_SZ of 2 bytes
        "\"long\"=\"too long\"\n"         // REG_SZ of 9 bytes
        "\"bin4\"=hex:01,02,03,04\n"      // 4 bytes, wrong type
        "\"dw2\"=hex(4):01,00\n");        // REG_DWORD of 2 bytes
    std::uint32_t v = 7;
    // 0000002a is hex for 42.
    EXPECT_EQ(key.read_dword(v, "dw"), tk_reg_ok);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(key.read_dword(v, "DW"), tk_reg_ok) << "names ignore case";
    v = 7;
    // "too long" is 8 characters plus a terminator, 9 bytes, more than a DWORD's 4. The read
    // reports more data and leaves v at 7, as does the missing name.
    EXPECT_EQ(key.read_dword(v, "long"), tk_reg_more_data);
    EXPECT_EQ(key.read_dword(v, "missing"), tk_reg_not_found);
    EXPECT_EQ(v, 7u);
    // A string shorter than four bytes, a four-byte binary and a two-byte DWORD each throw instead
    // of returning a status.
    for (const char* name : {"two", "bin4", "dw2"})
        EXPECT_THROW(key.read_dword(v, name), tk_mail_assertion) << name;
    // Loading a missing value returns false and leaves the target untouched.
    EXPECT_FALSE(key.serialize_dword("missing", v, false));
    EXPECT_EQ(v, 7u);
}

TEST_F(RegKey, ReadStringReportsSizeAndRejectsOtherTypes)
{
    open_with(
        "\"s\"=\"abc\"\n"
        "\"x\"=hex(2):25,50,25,00\n"     // REG_EXPAND_SZ
        "\"m\"=hex(7):61,00,62,00,00\n"  // REG_MULTI_SZ
        "\"d\"=dword:00000001\n");
    std::uint32_t size = 0;
    // A null buffer with a size pointer asks only for the size: "abc" plus its terminator is 4
    // bytes.
    EXPECT_EQ(key.read_string(nullptr, "s", &size), tk_reg_ok);
    EXPECT_EQ(size, 4u);
    char small[2];
    size = sizeof small;
    // A 2-byte buffer is too small, so the call reports more data and rewrites size to the 4 bytes
    // needed.
    EXPECT_EQ(key.read_string(small, "s", &size), tk_reg_more_data);
    EXPECT_EQ(size, 4u);
    EXPECT_THROW(key.read_string(nullptr, "s", nullptr), tk_mail_assertion);
    // A DWORD value cannot be read as a string.
    EXPECT_THROW(key.read_string(nullptr, "d", &size), tk_mail_assertion);

    struct row { const char* name; const char* text; };
    // Expandable strings come back unexpanded, and a multi-string yields only its first string.
    for (const row& r : {row{"s", "abc"}, row{"x", "%P%"}, row{"m", "a"}}) {
        std::string text = "old";
        EXPECT_TRUE(key.serialize_string(r.name, text, false)) << r.name;
        EXPECT_EQ(text, r.text);
    }
}

TEST_F(RegKey, SerializeHelpersStoreAndLoad)
{
    // "empty" holds zero bytes, while "zero" holds just the terminator, one byte.
    open_with("\"flag\"=dword:00000002\n\"empty\"=hex(1):\n\"zero\"=\"\"\n");
    bool flag = false;
    ASSERT_TRUE(key.serialize_bool("flag", flag, false));
    EXPECT_TRUE(flag) << "any non-zero DWORD is true";
    ASSERT_TRUE(key.serialize_bool("flag", flag, true));
    std::uint32_t raw = 0;
    ASSERT_EQ(key.read_dword(raw, "flag"), tk_reg_ok);
    EXPECT_EQ(raw, 1u) << "true is stored as 1";

    std::string text = "kept";
    EXPECT_FALSE(key.serialize_string("empty", text, false)) << "size 0 reads as missing";
    EXPECT_EQ(text, "kept");
    // One terminator byte reads as present but empty text.
    EXPECT_TRUE(key.serialize_string("zero", text, false));
    EXPECT_EQ(text, "");

    // A value with the top bit set, which the file stores as lowercase hex (checked below).
    std::uint32_t n = 0xDEADBEEF;
    ASSERT_TRUE(key.serialize_dword("n", n, true));
    // A backslash, a quote and a space; in the file the backslash and quote are each escaped with
    // a backslash.
    std::string odd = "a\\b\"c d";
    ASSERT_TRUE(key.serialize_string("odd", odd, true));
    std::string line_end = "x\ny";
    ASSERT_TRUE(key.serialize_string("nl", line_end, true));

    // A separately created key reads the stored values back, so the round trip goes through the
    // hive file.
    tk_reg_key other(k_path);
    ASSERT_EQ(other.create(tk_hkey_current_user, k_path), tk_reg_ok);
    std::uint32_t n2 = 0;
    std::string odd2, nl2;
    EXPECT_TRUE(other.serialize_dword("n", n2, false));
    EXPECT_TRUE(other.serialize_string("odd", odd2, false));
    EXPECT_TRUE(other.serialize_string("nl", nl2, false));
    EXPECT_EQ(n2, 0xDEADBEEFu);
    EXPECT_EQ(odd2, odd);
    EXPECT_EQ(nl2, line_end);
    std::string content = tk_slurp(file);
    EXPECT_NE(content.find("\"n\"=dword:deadbeef\n"), std::string::npos) << content;
    EXPECT_NE(content.find("\"odd\"=\"a\\\\b\\\"c d\"\n"), std::string::npos) << content;
}

TEST_F(RegKey, ClosedKeyNeitherLoadsNorStores)
{
    bool flag = true;
    std::string text = "t";
    std::uint32_t n = 5;
    // An unopened key refuses to store as well as to load, and writes no file.
    EXPECT_FALSE(key.serialize_bool("f", flag, true));
    EXPECT_FALSE(key.serialize_string("s", text, false));
    EXPECT_FALSE(key.serialize_dword("n", n, false));
    EXPECT_EQ(n, 5u);
    // Unlike the serialize helpers, a direct write on a closed key is an internal error.
    EXPECT_THROW(key.write_dword(1, "f"), tk_mail_assertion);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RegKey, OtherKeysAndTypesSurviveAWrite)
{
    // The binary value continues onto the next line with a trailing backslash, and a second
    // section holds a default value written as @.
    open_with("\"bin\"=hex:00,ff,\\\n  10\n\n[HKEY_CURRENT_USER\\Software\\Other]\n@=\"default\"\n");
    ASSERT_EQ(key.write_dword(1, "new"), tk_reg_ok);
    tk_hive hive;
    ASSERT_EQ(tk_hive_load(file, hive), 0);
    // Writing into the first section keeps the other section and the binary value's type.
    ASSERT_EQ(hive.sections.size(), 2u);
    tk_reg_value* bin = tk_hive::find_value(hive.sections[0], "bin");
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->type, tk_reg_binary);
    // The continued line is joined, giving three bytes.
    EXPECT_EQ(bin->data, (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
    // The default value is found under the empty name.
    tk_reg_value* dflt = tk_hive::find_value(hive.sections[1], "");
    ASSERT_NE(dflt, nullptr);
    // The stored data keeps the terminator: 7 characters plus one zero byte, 8 bytes.
    EXPECT_EQ(std::string(dflt->data.begin(), dflt->data.end()), std::string("default", 8));
}

TEST_F(RegKey, UnreadableHiveIsRefusedAndLeftAlone)
{
    std::filesystem::create_directories(dir.path / "cfg");
    const std::string garbage = "not a registry file\n\"x\"=dword:1\n";
    tk_write_file(file, garbage);
    // A file without the REGEDIT4 header is refused as a bad database, the key stays closed and
    // the file is not rewritten.
    EXPECT_EQ(key.create(tk_hkey_current_user, k_path), tk_reg_bad_db);
    EXPECT_FALSE(key.is_open());
    EXPECT_EQ(tk_slurp(file), garbage);
}

TEST(Hive, ParseRejectsMalformedLines)
{
    const char* bad[] = {
        "REGEDIT4\n\"x\"=dword:1\n",                  // value outside a key
        "REGEDIT4\n[K]\n\"x\"=dword:123456789\n",     // nine digits
        "REGEDIT4\n[K]\n\"x\"=hex:1\n",               // half a byte
        "REGEDIT4\n[K]\n\"x=\"1\"\n",                 // unterminated name
        "REGEDIT4\n[K]\nx=1\n",
        "Windows Registry Editor Version 5.00\n[K]\n",
    };
    // Each text must fail to parse as a whole. An unquoted name and a later header line are both
    // refused.
    for (const char* text : bad) EXPECT_FALSE(tk_hive_parse(text).has_value()) << text;
    // A byte order mark, CRLF line ends and lines starting with ';' are accepted.
    auto ok = tk_hive_parse(
        "\xEF\xBB\xBFREGEDIT4\r\n\r\n[K]\r\n; note\r\n\"a\"=dword:1\r\n\"b\"=\"x\"\r\n\"A\"=-\r\n");
    ASSERT_TRUE(ok.has_value());
    // The "A"=- line deletes "a" because value names ignore case, leaving only "b".
    ASSERT_EQ(ok->sections.at(0).values.size(), 1u) << "a deletion mark removes the value";
    EXPECT_EQ(ok->sections[0].values[0].name, "b");
}
