// Field values of SQL Server rows, parsed from the driver's text.
#include "MSS/odb_rec.h"

#include <cstring>

#include <sqlext.h>

#include "MSS/odb_acc.h"
#include "MSS/odb_exce.h"
#include "OLE/ole_date.h"
#include "OLE/ole_numtext.h"
#include "TK/tk_singl.h"

namespace {

const char* const k_fake_date = "1899-12-30";

}  // namespace

odb_field::~odb_field() = default;

std::unique_ptr<udb_field> odb_field::clone() const
{
    return std::make_unique<odb_field>(*this);
}

std::string odb_field::to_string() const
{
    tk_trace(1, "odb_field::to_string");
    std::string text = ole_variant::to_string();
    if (vartype() != VT_DATE) return text;
    auto pos = text.find(k_fake_date);
    if (pos == std::string::npos) return text;
    tk_trace(2, "Fake date has been found");
    if (text.size() > 10) {
        text.replace(pos, 10, "0000-00-00");
    } else {
        tk_trace(1, "Transform pure fake date to pure time");
        text.replace(pos, 10, "00:00:00");
    }
    return text;
}

ole_vartype odb_record::get_vartype(int oledb_type)
{
    tk_trace(1, "odb_record::get_vartype(%d)", oledb_type);
    // OLE DB type number -> variant kind; every other type is VT_BLOB.
    switch (oledb_type) {
    case 2: return VT_I2;
    case 3: return VT_I4;
    case 4: return VT_R4;
    case 5: return VT_R8;
    case 6: return VT_CY;
    case 7:
    case 135: return VT_DATE;
    case 8:
    case 129:
    case 130: return VT_BSTR;
    case 11: return VT_BOOL;
    case 14:
    case 131: return VT_DECIMAL;
    case 16: return VT_I1;
    case 17: return VT_UI1;
    case 18: return VT_UI2;
    case 19: return VT_UI4;
    case 20: return VT_I8;
    case 21: return VT_UI8;
    default: return VT_BLOB;
    }
}

std::string odb_four_digit_year(const std::string& text)
{
    // The driver writes the years 1 to 999 with fewer digits ("1-01-01").
    const std::size_t dash = text.find('-');
    if (dash == 0 || dash >= 4 || dash == std::string::npos) return text;
    for (std::size_t i = 0; i < dash; ++i)
        if (text[i] < '0' || text[i] > '9') return text;
    return std::string(4 - dash, '0') + text;
}

ole_variant odb_record::get_value(const odb_column_info& column, const std::string& text)
{
    tk_trace(1, "odb_record::get_field(%s)", text.c_str());
    const ole_vartype vt = get_vartype(column.type);
    if (text.empty()) {
        if (vt == VT_BSTR) return ole_variant::from_string(text, VT_BSTR);
        return ole_variant();
    }
    if (column.type == odb_dbtype_date || column.type == odb_dbtype_dbtimestamp)
        return ole_date(text).to_variant();
    if (column.type == odb_dbtype_guid) {
        // 6F9619FF-8B86-D011-B42D-00C04FC964FF -> the 16 bytes of its digits in text order.
        std::string digits;
        for (char c : text)
            if (c != '-' && c != '{' && c != '}') digits += c;
        return ole_variant::from_string(digits, VT_BLOB);
    }
    // The driver gives a sql_variant as text: keep its bytes unchanged.
    if (column.type == odb_dbtype_variant) return ole_variant(text.size(), text.data());
    if (column.time_text) return ole_variant::from_string(odb_four_digit_year(text), vt);
    return ole_variant::from_string(text, vt);
}

// A date and time keeps its milliseconds exactly as the source wrote them.
static std::string exact_text(const odb_column_info& column, const std::string& text)
{
    if (!text.empty() && (column.type == odb_dbtype_date || column.type == odb_dbtype_dbtimestamp))
        return text;
    return {};
}

std::unique_ptr<odb_field> odb_record::get_field(const odb_column_info& column, const std::string& text)
{
    auto field = std::make_unique<odb_field>(get_value(column, text), static_cast<std::int32_t>(column.size),
                                             column.name);
    field->exact = exact_text(column, text);
    return field;
}

// The text the driver gives of a datetime ("2000-01-02 03:04:05.997") or
// smalldatetime ("2000-01-02 03:04:00") value, written into `out`.
static void timestamp_text(const SQL_TIMESTAMP_STRUCT& t, int scale, std::string& out)
{
    out.clear();
    ole_append_padded(out, static_cast<unsigned>(t.year), 4);
    out += '-';
    ole_append_padded(out, t.month, 2);
    out += '-';
    ole_append_padded(out, t.day, 2);
    out += ' ';
    ole_append_padded(out, t.hour, 2);
    out += ':';
    ole_append_padded(out, t.minute, 2);
    out += ':';
    ole_append_padded(out, t.second, 2);
    if (scale == 3) {
        out += '.';
        ole_append_padded(out, static_cast<unsigned>(t.fraction / 1000000u), 3);
    }
}

// A value read in its binary form (odb_fetch_c_type), set in place. False
// for a column read as text.
static bool set_fixed_value(udb_field& field, const odb_column_info& c, const std::string& data)
{
    const SQLSMALLINT c_type = odb_fetch_c_type(c);
    const std::size_t size = odb_fixed_size(c_type);
    if (size == 0) return false;
    if (data.size() != size)
        throw odb_exception(odb_hr_fail, "A value of column '" + c.name + "' has " +
                                             std::to_string(data.size()) + " bytes instead of " +
                                             std::to_string(size) + ".");
    const auto load = [&data](auto value) {
        std::memcpy(&value, data.data(), sizeof value);
        return value;
    };
    switch (c_type) {
    case SQL_C_SSHORT: field.set_integer(VT_I2, load(std::int16_t{})); break;
    case SQL_C_SLONG: field.set_integer(VT_I4, load(std::int32_t{})); break;
    case SQL_C_SBIGINT: field.set_integer(VT_I8, load(std::int64_t{})); break;
    case SQL_C_UTINYINT: field.set_integer(VT_UI1, load(std::uint8_t{})); break;
    case SQL_C_BIT: field.set_integer(VT_BOOL, load(std::uint8_t{})); break;
    case SQL_C_FLOAT: field.set_real(VT_R4, load(float{})); break;
    case SQL_C_DOUBLE: field.set_real(VT_R8, load(double{})); break;
    case SQL_C_GUID: {
        // The 16 bytes in the order of the value's text form
        // (6F9619FF-8B86-D011-B42D-00C04FC964FF): the first three groups
        // big-endian, the last eight bytes as they are.
        const SQLGUID g = load(SQLGUID{});
        std::uint8_t bytes[16];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(g.Data1 >> (24 - 8 * i));
        bytes[4] = static_cast<std::uint8_t>(g.Data2 >> 8);
        bytes[5] = static_cast<std::uint8_t>(g.Data2);
        bytes[6] = static_cast<std::uint8_t>(g.Data3 >> 8);
        bytes[7] = static_cast<std::uint8_t>(g.Data3);
        std::memcpy(bytes + 8, g.Data4, 8);
        field.attach_binary(sizeof bytes, bytes);
        break;
    }
    case SQL_C_TYPE_TIMESTAMP: {
        // The field keeps the text as its exact form.
        timestamp_text(load(SQL_TIMESTAMP_STRUCT{}), c.scale, field.exact);
        static_cast<ole_variant&>(field) = ole_date(field.exact).to_variant();
        break;
    }
    default: return false;
    }
    return true;
}

void odb_record::set_value(udb_field& field, const odb_column_info& c, odb_value& v, std::size_t at)
{
    field.size = static_cast<std::int32_t>(c.size);
    field.exact.clear();
    if (v.null) {
        tk_trace(1, "Field #%d - FAILED, status code=%08X", static_cast<int>(at), 3u /* DBSTATUS_S_ISNULL */);
        tk_trace(1, "\t<NULL>");
        field.set_empty();
        return;
    }
    tk_trace(1, "Field #%d - OK, length=%d", static_cast<int>(at), static_cast<int>(v.data.size()));
    if (c.type == odb_dbtype_bytes && v.in_bytes) {
        tk_trace(1, "Processing VT_BLOB");
        field.size = static_cast<std::int32_t>(v.bytes.size());
        field.swap_binary(v.bytes);
        if (v.bytes.capacity() > odb_large_value) std::vector<std::uint8_t>().swap(v.bytes);
        return;
    }
    if (c.type == odb_dbtype_bytes) {
        tk_trace(1, "Processing VT_BLOB");
        field.size = static_cast<std::int32_t>(v.data.size());
        static_cast<ole_variant&>(field) = ole_variant(v.data.size(), v.data.data());
        return;
    }
    if (set_fixed_value(field, c, v.data)) return;
    if (!c.time_text && get_vartype(c.type) == VT_BSTR) {
        // Text is kept in the field's own storage, row after row; a large
        // text moves there.
        if (tk_trace_on()) tk_trace(1, "\t%s", v.data.c_str());
        if (v.data.size() < odb_large_value) {
            // Not into the room a large value of an earlier row left.
            field.release_storage_over(odb_large_value);
            field.attach_string(v.data);
            return;
        }
        field.swap_string(v.data);
        if (v.data.capacity() > odb_large_value) std::string().swap(v.data);
        return;
    }
    static_cast<ole_variant&>(field) = get_value(c, v.data);
    field.exact = exact_text(c, v.data);
    if (tk_trace_on()) tk_trace(1, "\t%s", v.data.c_str());
}

odb_record::odb_record() = default;

odb_record::odb_record(const std::vector<odb_column_info>& columns, std::vector<odb_value> values)
{
    tk_trace(1, "odb_record::ctor");
    refill(columns, values);
}

void odb_record::refill(const std::vector<odb_column_info>& columns, std::vector<odb_value>& values)
{
    tk_trace(1, "odb_record::refill");
    TK_ASSERT(columns.size() == values.size());
    if (size() != columns.size()) {
        // A new record, or fields handed over that are not of this result.
        clear();
        for (const odb_column_info& c : columns) add(std::make_unique<odb_field>(ole_variant(), 0, c.name));
    }
    prefetch(true);
    for (std::size_t i = 0; i < columns.size(); ++i) set_value((*this)[i], columns[i], values[i], i);
}

odb_record::~odb_record() = default;
