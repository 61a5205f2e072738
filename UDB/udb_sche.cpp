// Column descriptors, type equality, the merge conformity rules and schemas.
#include "UDB/udb_sche.h"

#include "TK/tk_errco.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"

bool udb_is_integer_kind(ole_vartype vt) noexcept
{
    switch (vt) {
    case VT_I2: case VT_I4: case VT_BOOL: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
        return true;
    default:
        return false;
    }
}

bool udb_is_numeric_kind(ole_vartype vt) noexcept
{
    return udb_is_integer_kind(vt) || vt == VT_R4 || vt == VT_R8 || vt == VT_CY ||
           vt == VT_DECIMAL;
}

t_ftd::t_ftd(std::uint32_t size_, std::string name_, ole_vartype vartype_, bool not_null_,
             bool auto_increment_, ole_variant default_value_, std::int32_t detail_)
    : size(size_),
      name(std::move(name_)),
      vartype(vartype_),
      auto_increment(auto_increment_),
      not_null(not_null_),
      default_value(std::move(default_value_)),
      detail(detail_)
{
    tk_trace(1, "Got field '%s', vartype=%d, size=%d, b_not_null=%d", name.c_str(), vartype,
             static_cast<int>(size), not_null ? 1 : 0);
}

bool t_ftd::operator==(const t_ftd& other) const
{
    tk_trace(1, "t_ftd::operator ==");
    if ((vartype == VT_DECIMAL && other.vartype == VT_CY) ||
        (vartype == VT_CY && other.vartype == VT_DECIMAL))
        return true;
    if (vartype != other.vartype) return false;
    return vartype != VT_BSTR || size == other.size;
}

namespace {
bool is_large_binary(ole_vartype vt)
{
    return vt == VT_BLOB || vt == VT_BLOB_OBJECT || vt == VT_BYTE_ARRAY;
}
}  // namespace

bool t_ftd::conform_to(const t_ftd& d) const
{
    tk_trace(1, "t_ftd::conform_to");
    const t_ftd& s = *this;
    const ole_vartype sv = s.vartype;
    const ole_vartype dv = d.vartype;
    if (s == d) return true;
    if (d.size == 0 || d.size > s.size) {
        if (sv == VT_BSTR && dv == VT_BSTR) return true;
        if (sv == VT_BSTR && is_large_binary(dv)) return true;
        if (is_large_binary(sv) && dv == VT_BSTR) return true;
    }
    if (udb_is_numeric_kind(sv) && dv == VT_R8) return true;
    if (udb_is_numeric_kind(sv) && sv != VT_R8 && dv == VT_R4) return true;
    if ((sv == VT_R4 && dv == VT_CY) || (sv == VT_CY && dv == VT_R4) ||
        (sv == VT_R4 && dv == VT_DECIMAL) || (sv == VT_DECIMAL && dv == VT_R4))
        return true;
    if (sv == VT_BOOL && dv == VT_I1) return true;
    if ((sv == VT_BOOL || sv == VT_I1 || sv == VT_UI1) && dv == VT_I2) return true;
    if ((sv == VT_I1 || sv == VT_UI1 || sv == VT_I2 || sv == VT_UI2) && dv == VT_I4) return true;
    if (udb_is_integer_kind(sv) && sv != VT_UI8 && dv == VT_I8) return true;
    if (udb_is_integer_kind(sv) && dv == VT_UI8) return true;
    if (dv == VT_BSTR && d.size == 19 && sv == VT_DATE) return true;
    if (sv == VT_BSTR && s.size == 19 && dv == VT_DATE) return true;
    return false;
}

udb_schema::udb_schema(const udb_schema& other) : checks(other.checks), comment(other.comment), m_owns(true)
{
    for (const t_ftd* f : other.m_fields) add(*f);
}

udb_schema& udb_schema::operator=(const udb_schema& other)
{
    if (this != &other) {
        udb_schema copy(other);
        *this = std::move(copy);
    }
    return *this;
}

udb_schema::~udb_schema() = default;

void udb_schema::add(std::unique_ptr<t_ftd> field)
{
    TK_ASSERT(field != nullptr);
    m_fields.push_back(field.get());
    m_owned.push_back(std::move(field));
}

const t_ftd* udb_schema::lookup(const std::string& name) const
{
    for (const t_ftd* f : m_fields) {
        tk_trace(1, "Processing %s", f->name.c_str());
        if (tk_iequal(f->name, name)) return f;
    }
    return nullptr;
}

bool udb_schema::find_field(const std::string& name) const
{
    tk_trace(1, "udb_schema::find_field(%s)", name.c_str());
    return lookup(name) != nullptr;
}

const t_ftd& udb_schema::get_field(const std::string& name) const
{
    tk_trace(1, "udb_schema::find_field(%s)", name.c_str());
    const t_ftd* f = lookup(name);
    TK_ASSERT(f != nullptr);
    return *f;
}

t_ftd& udb_schema::get_field(const std::string& name)
{
    return const_cast<t_ftd&>(static_cast<const udb_schema&>(*this).get_field(name));
}

std::uint32_t udb_schema::get_field_size(const std::string& name) const
{
    tk_trace(1, "udb_schema::get_field_size(%s)", name.c_str());
    const t_ftd* f = lookup(name);
    TK_ASSERT(f != nullptr);
    return f->size;
}

ole_vartype udb_schema::get_field_type(const std::string& name) const
{
    tk_trace(1, "udb_schema::get_field_type(%s)", name.c_str());
    const t_ftd* f = lookup(name);
    TK_ASSERT(f != nullptr);
    return f->vartype;
}

bool udb_schema::is_field_auto(const std::string& name) const
{
    tk_trace(1, "udb_schema::is_field_auto(%s)", name.c_str());
    const t_ftd* f = lookup(name);
    TK_ASSERT(f != nullptr);
    return f->auto_increment;
}

bool udb_schema::conform_to(const udb_schema& dest) const
{
    tk_trace(1, "udb_schema::conform_to");
    if (size() != dest.size()) {
        tk_trace(2, "Tables are not conformed: src_size=%d, dest_size=%d", static_cast<int>(size()),
                 static_cast<int>(dest.size()));
        return false;
    }
    for (std::size_t i = 0; i < size(); ++i) {
        const t_ftd& s = *m_fields[i];
        const t_ftd& d = *dest.m_fields[i];
        if (!s.conform_to(d)) {
            tk_trace(2, "Column #%d doesn't conform (src_vt=%d, src_size=%d, dest_vt=%d, dest_size=%d)",
                     static_cast<int>(i + 1), s.vartype, static_cast<int>(s.size), d.vartype,
                     static_cast<int>(d.size));
            return false;
        }
    }
    return true;
}
