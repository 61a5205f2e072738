// Field values of SQL Server rows, parsed from the driver's text.
#include "MSS/odb_rec.h"

#include <array>

#include "OLE/ole_date.h"
#include "TK/tk_singl.h"

namespace {

struct kind_rule {
    int oledb_type;
    ole_vartype vartype;
};

// OLE DB type number -> variant kind; every other type is VT_BLOB.
constexpr std::array<kind_rule, 20> k_kinds{{
    {2, VT_I2},       {3, VT_I4},      {4, VT_R4},     {5, VT_R8},    {6, VT_CY},
    {7, VT_DATE},     {135, VT_DATE},  {8, VT_BSTR},   {129, VT_BSTR}, {130, VT_BSTR},
    {11, VT_BOOL},    {14, VT_DECIMAL}, {131, VT_DECIMAL},
    {16, VT_I1},      {17, VT_UI1},    {18, VT_UI2},   {19, VT_UI4},  {20, VT_I8},
    {21, VT_UI8},     {0, VT_EMPTY},
}};

const char* const k_fake_date = "1899-12-30";

}  // namespace

odb_field::~odb_field() = default;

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
    for (const auto& r : k_kinds)
        if (r.oledb_type == oledb_type && oledb_type != 0) return r.vartype;
    return VT_BLOB;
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

std::unique_ptr<odb_field> odb_record::get_field(const odb_column_info& column, const std::string& text)
{
    tk_trace(1, "odb_record::get_field(%s)", text.c_str());
    const ole_vartype vt = get_vartype(column.type);
    const auto size = static_cast<std::int32_t>(column.size);
    ole_variant value;
    if (text.empty()) {
        if (vt == VT_BSTR) value = ole_variant::from_string(text, VT_BSTR);
    } else if (column.type == odb_dbtype_date || column.type == odb_dbtype_dbtimestamp) {
        value = ole_date(text).to_variant();
    } else if (column.type == odb_dbtype_guid) {
        // 6F9619FF-8B86-D011-B42D-00C04FC964FF -> the 16 bytes of its digits in text order.
        std::string digits;
        for (char c : text)
            if (c != '-' && c != '{' && c != '}') digits += c;
        value = ole_variant::from_string(digits, VT_BLOB);
    } else if (column.type == odb_dbtype_variant) {
        // The driver gives a sql_variant as text: keep its bytes unchanged.
        value = ole_variant(text.size(), text.data());
    } else if (column.time_text) {
        value = ole_variant::from_string(odb_four_digit_year(text), vt);
    } else {
        value = ole_variant::from_string(text, vt);
    }
    auto field = std::make_unique<odb_field>(std::move(value), size, column.name);
    // A date and time keeps its milliseconds exactly as the source wrote them.
    if (!text.empty() && (column.type == odb_dbtype_date || column.type == odb_dbtype_dbtimestamp))
        field->exact = text;
    return field;
}

odb_record::odb_record(const std::vector<odb_column_info>& columns, const std::vector<odb_value>& values)
{
    tk_trace(1, "odb_record::ctor");
    TK_ASSERT(columns.size() == values.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& c = columns[i];
        const auto& v = values[i];
        const auto size = static_cast<std::int32_t>(c.size);
        if (v.null) {
            tk_trace(1, "Field #%d - FAILED, status code=%08X", static_cast<int>(i), 3u /* DBSTATUS_S_ISNULL */);
            tk_trace(1, "\t<NULL>");
            add(std::make_unique<odb_field>(ole_variant(), size, c.name));
            continue;
        }
        tk_trace(1, "Field #%d - OK, length=%d", static_cast<int>(i), static_cast<int>(v.data.size()));
        if (c.type == odb_dbtype_bytes) {
            tk_trace(1, "Processing VT_BLOB");
            add(std::make_unique<odb_field>(ole_variant(v.data.size(), v.data.data()),
                                            static_cast<std::int32_t>(v.data.size()), c.name));
        } else {
            add(get_field(c, v.data));
            if (tk_trace_on()) tk_trace(1, "\t%s", v.data.c_str());
        }
    }
}

odb_record::~odb_record() = default;
