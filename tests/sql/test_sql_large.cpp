// Large values written in pieces: every piece boundary gives exactly the
// literal get_fld_append_str writes and the LOAD DATA field
// sql_load_data_field makes of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SQL/sql_bulk.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_large.h"
#include "SQL/sql_util.h"
#include "UDB/udb_rec.h"
#include "UDB/udb_sche.h"

namespace {

// Every byte that needs an escape in one form or the other, among plain
// text and UTF-8, past the size of a large value.
std::string large_text()
{
    const std::string pattern = std::string("ab'c\\d\0e\rf\ng\th\"\xC3\xA9", 17);
    std::string text;
    while (text.size() < sql_large_value) text += pattern;
    return text;
}

std::vector<std::uint8_t> large_bytes()
{
    std::vector<std::uint8_t> bytes(sql_large_value + 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
    return bytes;
}

std::string in_pieces(const udb_field& value, sql_large_text::form form, std::size_t piece)
{
    sql_large_text text(value, form);
    std::string out;
    while (text.next(out, piece)) {
    }
    EXPECT_EQ(out.size(), text.size());
    return out;
}

}  // namespace

TEST(SqlLargeText, PiecesGiveTheLiteralAndTheLoadDataFieldExactly)
{
    sql_engine engine;
    const t_ftd text_column(0, "t", VT_BSTR, false, false);
    const t_ftd blob_column(0, "b", VT_BLOB, false, false);
    const udb_field values[] = {udb_field(ole_variant(large_text()), 0, "t"),
                                udb_field(ole_variant(large_bytes()), 0, "b")};
    const t_ftd* columns[] = {&text_column, &blob_column};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sql_is_large(values[i], *columns[i]));
        const std::string literal = get_fld_append_str(values[i], *columns[i]);
        std::string field;
        ASSERT_TRUE(sql_load_data_field(literal, field));
        // Pieces of one byte, an odd size, and the default.
        for (std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{64 * 1024}}) {
            EXPECT_EQ(in_pieces(values[i], sql_large_text::form::literal, piece), literal) << i << " " << piece;
            EXPECT_EQ(in_pieces(values[i], sql_large_text::form::load_data, piece), field) << i << " " << piece;
        }
    }
}

TEST(SqlLargeText, OnlyPlainLargeValuesAreWrittenInPieces)
{
    sql_engine engine;
    const t_ftd text_column(0, "t", VT_BSTR, false, false);
    EXPECT_FALSE(sql_is_large(udb_field(ole_variant(std::string(sql_large_value - 1, 'x')), 0, "t"), text_column));
    EXPECT_FALSE(sql_is_large(udb_field(ole_variant(42), 0, "t"), text_column));
    t_ftd generated = text_column;
    generated.generated = true;
    EXPECT_FALSE(sql_is_large(udb_field(ole_variant(large_text()), 0, "t"), generated));
}
