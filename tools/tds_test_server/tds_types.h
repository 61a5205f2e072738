// SQL Server data types: the column type model, stored cell values, and their
// TDS encoding (TYPE_INFO and row values) for the client's TDS version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tds {

class tds_conn;

enum class sql_type : uint8_t {
    bit, tinyint, smallint, int_, bigint,
    decimal, numeric, money, smallmoney, float_, real,
    datetime, smalldatetime, date, time, datetime2, datetimeoffset,
    char_, varchar, text, nchar, nvarchar, ntext,
    binary, varbinary, image, uniqueidentifier, timestamp, sql_variant,
    xml, hierarchyid, geography, geometry,
};

// TDS versions as LOGIN7/LOGINACK carry them.
constexpr uint32_t tds72 = 0x72090002, tds73 = 0x730B0003, tds74 = 0x74000004;

struct type_desc {
    sql_type t = sql_type::int_;
    int length = 0;     // char/binary: characters or bytes; -1 = (max)
    int precision = 0;  // decimal/numeric
    int scale = 0;      // decimal/numeric; time/datetime2/datetimeoffset fraction digits
    std::string udt;    // user-defined type name, empty for system types
};

using int128 = __int128;

// A stored value. Which fields are used depends on the column type:
//   integers, bit: i; decimal/numeric/money: d (unscaled, column scale, money 4);
//   float/real: f; date/time kinds: i = days since 0001-01-01, j = time of day
//   in the type's unit (datetime 1/300 s, smalldatetime minutes, others
//   10^-scale s), k = offset minutes (datetimeoffset, time in UTC);
//   char/varchar/text: s = CP1252 bytes; n-types: s = UTF-16LE; binary: s;
//   sql_variant: k = the value's base sql_type, j = precision * 256 + scale of
//   a numeric base, the value itself in the base type's fields; xml: s =
//   UTF-16LE text; hierarchyid, geography, geometry: s = their serialized bytes.
struct cell {
    bool null = true;
    int64_t i = 0;
    int64_t j = 0;
    int32_t k = 0;
    double f = 0;
    int128 d = 0;
    std::string s;
};

// The type of a system type name with its arguments (e.g. "nvarchar", {"40"}).
std::optional<type_desc> make_type(std::string_view name, const std::vector<std::string>& args);
// The system type name as catalogues show it ("int", "nvarchar", ...).
const char* type_name(sql_type t);
bool is_text_kind(sql_type t);     // char/varchar/text
bool is_unicode_kind(sql_type t);  // nchar/nvarchar/ntext
bool is_binary_kind(sql_type t);   // binary/varbinary/image/timestamp
bool is_blob(const type_desc& t);  // text/ntext/image
bool is_plp(const type_desc& t);   // (max) types
bool is_exact_numeric(sql_type t); // decimal/numeric/money/smallmoney
bool is_date_kind(sql_type t);     // all date/time kinds
bool is_clr_kind(sql_type t);      // hierarchyid/geography/geometry (CLR types, compared by their bytes)
// Bytes the column occupies per character (2 for n-types) times length.
int max_bytes(const type_desc& t);

// How the column goes on the wire for a client of this TDS version: the
// newer date/time types become nvarchar text below 7.3.
struct wire_column {
    type_desc type;
    bool nullable = true;
    bool identity = false;
    bool as_text = false;       // date/time kind sent as nvarchar
    std::string name;
    std::string table;          // for text/ntext/image metadata
};

wire_column make_wire_column(const type_desc& t, std::string name, bool nullable, uint32_t tds_version);
// Writes TYPE_INFO (and table name parts for blobs) for COLMETADATA.
void write_type_info(tds_conn& out, const wire_column& c);
// Writes one value in ROW format; textsize limits text/ntext/image/(max) values.
void write_value(tds_conn& out, const wire_column& c, const cell& v, uint32_t textsize);

// Text renderings used by SELECT of date/time to old clients and defaults.
std::string render_date_time(const type_desc& t, const cell& v);
// Days since 0001-01-01 of a civil date; and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d);

} // namespace tds
