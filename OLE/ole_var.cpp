// ole_variant: construction, copies, typed access and the numeric conversions.
#include "OLE/ole_var.h"

#include <cmath>
#include <cstring>

#include "TK/tk_singl.h"

ole_type_exception::ole_type_exception()
    : tk_exception("The operating type is not supported yet", 0, 1)
{
}

bool is_quoted_vartype(ole_vartype vartype) noexcept
{
    return vartype == VT_BSTR || vartype == VT_DATE;
}

ole_variant::ole_variant() noexcept = default;

// VT_BOOL stores -1 for true because to_bool accepts only -1 as true. A raw value such as 1 can be
// stored only through from_raw_bool.
ole_variant::ole_variant(bool value) : m_vt(VT_BOOL), m_int(value ? -1 : 0)
{
    tk_trace(1, "ole_variant::ctor from bool (%d)", value ? 1 : 0);
}

// The char goes through signed char so that a byte 0xFF stores -1 whether plain char is signed or
// not, keeping VT_I1 within -128 to 127.
ole_variant::ole_variant(char value) : m_vt(VT_I1), m_int(static_cast<signed char>(value))
{
    tk_trace(1, "ole_variant::ctor from char(%d)", static_cast<int>(static_cast<signed char>(value)));
}

ole_variant::ole_variant(signed char value) : m_vt(VT_I1), m_int(value)
{
    tk_trace(1, "ole_variant::ctor from char(%d)", static_cast<int>(value));
}

ole_variant::ole_variant(unsigned char value) : m_vt(VT_UI1), m_int(value)
{
    tk_trace(1, "ole_variant::ctor from byte(%d)", static_cast<int>(value));
}

ole_variant::ole_variant(short value) : m_vt(VT_I2), m_int(value)
{
    tk_trace(1, "ole_variant::ctor from short(%d)", static_cast<int>(value));
}

ole_variant::ole_variant(unsigned short value) : m_vt(VT_UI2), m_int(value)
{
    tk_trace(1, "ole_variant::ctor from ushort(%d)", static_cast<int>(value));
}

ole_variant::ole_variant(int value) : m_vt(VT_I4), m_int(value)
{
    tk_trace(1, "ole_variant::ctor from int(%d)", value);
}

ole_variant::ole_variant(unsigned int value) : m_vt(VT_UI4), m_int(value)
{
    tk_trace(1, "ole_variant::ctor from uint(%u)", value);
}

// Forwarding to the long long constructor puts long in VT_I8 and m_hyper. The unsigned long
// constructor likewise lands in VT_UI8.
ole_variant::ole_variant(long value) : ole_variant(static_cast<long long>(value)) {}

ole_variant::ole_variant(long long value) : m_vt(VT_I8), m_hyper(value)
{
    tk_trace(1, "ole_variant::ctor(hyper, %lld)", value);
}

ole_variant::ole_variant(unsigned long value) : ole_variant(static_cast<unsigned long long>(value)) {}

ole_variant::ole_variant(unsigned long long value) : m_vt(VT_UI8), m_uhyper(value)
{
    tk_trace(1, "ole_variant::ctor(uhyper, %llu)", value);
}

ole_variant::ole_variant(float value) : m_vt(VT_R4), m_real(value)
{
    tk_trace(1, "ole_variant::ctor from float(%f)", static_cast<double>(value));
}

ole_variant::ole_variant(double value) : m_vt(VT_R8), m_real(value)
{
    tk_trace(1, "ole_variant::ctor from double(%e)", value);
}

// The value starts as VT_EMPTY, so attach_string clears it and sets the kind to VT_BSTR.
ole_variant::ole_variant(const char* text)
{
    TK_ASSERT(text != nullptr);
    tk_trace(1, "ole_variant::ctor from string(%s)", text);
    attach_string(text);
}

ole_variant::ole_variant(const std::string& text) : ole_variant(std::string_view(text)) {}

ole_variant::ole_variant(std::string_view text)
{
    // The tk_trace_on test keeps the std::string copy, which is needed only to get a
    // NUL-terminated text for %s, out of the untraced path.
    if (tk_trace_on()) tk_trace(1, "ole_variant::ctor from string(%s)", std::string(text).c_str());
    attach_string(text);
}

ole_variant::ole_variant(const ole_systemtime& time) : m_vt(VT_DATE), m_date(time)
{
    tk_trace(1, "Construct ole_variant from SYSTEMTIME");
    // The OLE date is only checked here: the value keeps the fields with
    // their milliseconds, also when they are no calendar date (pure times).
    if (tk_trace_on() && !ole_systemtime_to_serial(time)) tk_trace(2, "Failed to convert SYSTEMTIME->VARIANT");
}

// The 64-bit currency integer fits in the 64-bit m_int unchanged. to_double has a VT_CY case, but
// to_long and to_bool do not, so they fail on it.
ole_variant::ole_variant(const ole_currency& value) : m_vt(VT_CY), m_int(value.int64)
{
    tk_trace(1, "Construct ole_variant from CY");
}

ole_variant::ole_variant(const ole_decimal& value) : m_vt(VT_DECIMAL), m_dec(value)
{
    tk_trace(1, "Construct ole_variant from DECIMAL");
}

ole_variant::ole_variant(std::size_t length, const void* bytes) { attach_binary(length, bytes); }

ole_variant::ole_variant(const std::vector<std::uint8_t>& bytes) { attach_binary(bytes); }

// This skips the bool constructor's normalisation. from_raw_bool(1) holds 1, which to_long reads
// as 1 and to_bool reads as false.
ole_variant ole_variant::from_raw_bool(std::int16_t raw)
{
    ole_variant v;
    v.m_vt = VT_BOOL;
    v.m_int = raw;
    return v;
}

ole_variant::ole_variant(const ole_variant& other)
{
    tk_trace(1, "ole_variant::copy ctor");
    // copy_from writes only the store of the source's kind. Every other store keeps its default
    // zero, so the side stores read 0 for other kinds.
    copy_from(other);
    if (m_vt == VT_DATE) tk_trace(1, "Special processing for VT_DATE");
    if (m_vt == VT_I8 || m_vt == VT_UI8) tk_trace(1, "Special processing for VT_(U)I8 type");
}

ole_variant::ole_variant(ole_variant&& other) noexcept
    : m_vt(other.m_vt),
      m_hyper(other.m_hyper),
      m_uhyper(other.m_uhyper),
      m_date(other.m_date),
      m_int(other.m_int),
      m_real(other.m_real),
      m_dec(other.m_dec),
      m_bstr(std::move(other.m_bstr)),
      m_array(std::move(other.m_array))
{
    // Every store is copied first. clear then resets the source to VT_EMPTY with zeroed stores, so
    // it compares equal to a default value.
    other.clear();
}

ole_variant& ole_variant::operator=(const ole_variant& other)
{
    // Without this test, clear would wipe the source before copy_from reads it.
    if (this == &other) return *this;
    if (other.m_vt == VT_DATE) {
        const ole_systemtime& t = other.m_date;
        tk_trace(1, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                 t.second);
    }
    // clear zeroes or empties every store the new kind does not use. String and vector capacity is
    // kept.
    clear();
    copy_from(other);
    return *this;
}

ole_variant& ole_variant::operator=(ole_variant&& other) noexcept
{
    // Without this test, clear would erase the value before its stores are moved.
    if (this == &other) return *this;
    clear();
    m_vt = other.m_vt;
    m_hyper = other.m_hyper;
    m_uhyper = other.m_uhyper;
    m_date = other.m_date;
    m_int = other.m_int;
    m_real = other.m_real;
    m_dec = other.m_dec;
    m_bstr = std::move(other.m_bstr);
    m_array = std::move(other.m_array);
    other.clear();
    return *this;
}

ole_variant::~ole_variant() = default;

// Resetting every store, not just the current kind's, keeps unused stores at zero. clear() on the
// string and vector keeps their capacity, so set_empty and row refills reuse it.
void ole_variant::clear() noexcept
{
    m_vt = VT_EMPTY;
    m_hyper = 0;
    m_uhyper = 0;
    m_date = ole_systemtime{};
    m_int = 0;
    m_real = 0.0;
    m_dec = ole_decimal{};
    m_bstr.clear();
    m_array.clear();
}

// Callers clear first, so only the new kind's store needs writing. The default branch copies m_int
// for the integer kinds, VT_BOOL and VT_CY, and also for VT_EMPTY, VT_NULL and any other kind.
void ole_variant::copy_from(const ole_variant& other)
{
    m_vt = other.m_vt;
    switch (other.m_vt) {
    case VT_I8: m_hyper = other.m_hyper; break;
    case VT_UI8: m_uhyper = other.m_uhyper; break;
    case VT_DATE: m_date = other.m_date; break;
    case VT_R4:
    case VT_R8: m_real = other.m_real; break;
    case VT_DECIMAL: m_dec = other.m_dec; break;
    case VT_BSTR: m_bstr = other.m_bstr; break;
    case VT_BYTE_ARRAY: m_array = other.m_array; break;
    default: m_int = other.m_int; break;
    }
}

// A value already VT_BSTR is not cleared, so assign can reuse the string's capacity. The length
// comes from the view, so NUL bytes inside the text are kept.
void ole_variant::attach_string(std::string_view text)
{
    if (tk_trace_on()) tk_trace(1, "ole_variant::attach_string('%s')", std::string(text).c_str());
    if (m_vt != VT_BSTR) {
        clear();
        m_vt = VT_BSTR;
    }
    m_bstr.assign(text.data(), text.size());
}

void ole_variant::swap_string(std::string& text) noexcept
{
    // Changing kind clears first, so the caller gets back an empty string. A value that was
    // already VT_BSTR hands back its previous text.
    if (m_vt != VT_BSTR) {
        clear();
        m_vt = VT_BSTR;
    }
    m_bstr.swap(text);
}

void ole_variant::swap_binary(std::vector<std::uint8_t>& bytes) noexcept
{
    if (m_vt != VT_BYTE_ARRAY) {
        clear();
        m_vt = VT_BYTE_ARRAY;
    }
    m_array.swap(bytes);
}

void ole_variant::release_storage_over(std::size_t bytes) noexcept
{
    // For example, with bytes = 1024 and a string capacity of 4096, the value is cleared and fresh
    // containers are swapped in, which frees the buffers. If both capacities are at most 1024, the
    // value and its kind stay untouched.
    if (m_bstr.capacity() <= bytes && m_array.capacity() <= bytes) return;
    clear();
    std::string().swap(m_bstr);
    std::vector<std::uint8_t>().swap(m_array);
}

void ole_variant::set_integer(ole_vartype vartype, std::int64_t value)
{
    // The kind is set before the switch. VT_BOOL maps any non-zero value to -1, so
    // set_integer(VT_BOOL, 5) reads back as true.
    if (m_vt != vartype) {
        clear();
        m_vt = vartype;
    }
    switch (vartype) {
    case VT_I8: m_hyper = value; return;
    case VT_BOOL: m_int = value != 0 ? -1 : 0; return;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4: m_int = value; return;
    default: break;
    }
    // An unsupported kind leaves the value VT_EMPTY, not half-set under that kind, before the
    // assertion fires.
    clear();
    TK_ASSERT_MSG(false, "set_integer: not an integer kind");
}

void ole_variant::set_real(ole_vartype vartype, double value)
{
    if (m_vt != vartype) {
        clear();
        m_vt = vartype;
    }
    if (vartype == VT_R4) {
        // Rounding through float keeps m_real an exact float value. For example, 0.1 is stored as
        // 0.100000001490116.
        m_real = static_cast<float>(value);
        return;
    }
    if (vartype == VT_R8) {
        m_real = value;
        return;
    }
    clear();
    TK_ASSERT_MSG(false, "set_real: not a real kind");
}

void ole_variant::attach_binary(const std::vector<std::uint8_t>& bytes)
{
    tk_trace(1, "ole_variant::attach_binary(1)");
    // allocate_safe_array clears and zero-fills the array to the size. The copy is skipped for
    // empty input, so an empty vector's data() is never passed to memcpy.
    allocate_safe_array(bytes.size());
    if (!bytes.empty()) std::memcpy(m_array.data(), bytes.data(), bytes.size());
}

void ole_variant::attach_binary(std::size_t length, const void* bytes)
{
    tk_trace(1, "ole_variant::attach_binary(2)");
    TK_ASSERT(bytes != nullptr);
    allocate_safe_array(length);
    if (length != 0) std::memcpy(m_array.data(), bytes, length);
}

void ole_variant::allocate_safe_array(std::size_t size)
{
    tk_trace(1, "ole_variant::allocate_safe_array (size=%d)", static_cast<int>(size));
    clear();
    // Setting the kind after clear leaves the other stores at zero. assign replaces the old
    // contents entirely.
    m_vt = VT_BYTE_ARRAY;
    m_array.assign(size, 0);
}

const std::string& ole_variant::bstr() const
{
    TK_ASSERT(m_vt == VT_BSTR);
    return m_bstr;
}

const std::vector<std::uint8_t>& ole_variant::bytes() const
{
    TK_ASSERT(m_vt == VT_BYTE_ARRAY);
    return m_array;
}

std::vector<std::uint8_t>& ole_variant::bytes()
{
    TK_ASSERT(m_vt == VT_BYTE_ARRAY);
    return m_array;
}

const ole_decimal& ole_variant::decimal() const
{
    TK_ASSERT(m_vt == VT_DECIMAL);
    return m_dec;
}

ole_currency ole_variant::currency() const
{
    TK_ASSERT(m_vt == VT_CY);
    return ole_currency{m_int};
}

bool operator==(const ole_variant& a, const ole_variant& b)
{
    // Only the store of the shared kind is compared, which relies on copy_from and clear. VT_EMPTY
    // against VT_NULL is false because the kinds differ. NaN reals never compare equal. VT_CY
    // falls to the default branch, which compares m_int.
    if (a.m_vt != b.m_vt) return false;
    switch (a.m_vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_I8: return a.m_hyper == b.m_hyper;
    case VT_UI8: return a.m_uhyper == b.m_uhyper;
    case VT_DATE: return a.m_date == b.m_date;
    case VT_R4:
    case VT_R8: return a.m_real == b.m_real;
    case VT_DECIMAL: return a.m_dec == b.m_dec;
    case VT_BSTR: return a.m_bstr == b.m_bstr;
    case VT_BYTE_ARRAY: return a.m_array == b.m_array;
    default: return a.m_int == b.m_int;
    }
}

namespace {

// A double truncated toward zero into 32 bits; out of range (and NaN) gives
// the "integer indefinite" value of the x86 conversion, as the C cast did.
std::int32_t truncate_to_i32(double d)
{
    // The in-range test is negated so that NaN, which fails both comparisons, returns INT32_MIN.
    // For example, -2147483648.9 truncates to INT32_MIN as a valid conversion, and 2147483647.9
    // gives 2147483647.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return static_cast<std::int32_t>(d);
}

}  // namespace

std::int32_t ole_variant::to_long() const
{
    tk_trace(1, "ole_variant::to_long(vt=%08X)", static_cast<unsigned>(m_vt));
    switch (m_vt) {
    case VT_EMPTY:
    case VT_NULL: return 0;
    case VT_I2:
    case VT_BOOL:
    case VT_I4:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    // Going through uint32 keeps the low 32 bits and wraps them. A VT_UI4 holding 4294967295 reads
    // as -1, and a true VT_BOOL reads as -1.
    case VT_UI4: return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_int));
    case VT_R4:
    case VT_R8: return truncate_to_i32(m_real);
    case VT_DECIMAL: {
        // A decimal that to_int32 cannot give yields 0. The overflow code is only traced.
        const auto v = m_dec.to_int32();
        tk_trace(1, "from DECIMAL, hr=%08X", v ? 0u : OLE_E_OVERFLOW);
        return v ? *v : 0;
    }
    // Only the low 32 bits survive, so a VT_I8 of 4294967296 reads as 0 and one of 4294967297
    // reads as 1.
    case VT_I8: return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_hyper));
    case VT_UI8: return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_uhyper));
    default: TK_FAIL("a value of kind " + std::to_string(static_cast<unsigned>(m_vt)) + " was read as a whole number");
    }
}

double ole_variant::to_double() const
{
    tk_trace(1, "ole_variant::to_double(%08X)", static_cast<unsigned>(m_vt));
    switch (m_vt) {
    case VT_EMPTY:
    case VT_NULL: return 0.0;
    case VT_I2:
    case VT_BOOL:
    case VT_I4:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    // A true VT_BOOL gives -1.0 because it stores -1.
    case VT_UI4: return static_cast<double>(m_int);
    case VT_R4:
    case VT_R8: return m_real;
    case VT_DECIMAL: {
        const double d = m_dec.to_double();
        tk_trace(1, "from DECIMAL: res=%lg, hr=%08X", d, 0u);
        return d;
    }
    case VT_CY: {
        const double d = ole_currency{m_int}.to_double();
        tk_trace(1, "from CURRECY: res=%lg, hr=%08X", d, 0u);
        return d;
    }
    // Magnitudes above 2^53 round to the nearest double.
    case VT_I8: return static_cast<double>(m_hyper);
    case VT_UI8: return static_cast<double>(m_uhyper);
    default: TK_FAIL("a value of kind " + std::to_string(static_cast<unsigned>(m_vt)) + " was read as a real number");
    }
}

bool ole_variant::to_bool() const
{
    tk_trace(1, "ole_variant::to_bool(vt=%08X)", static_cast<unsigned>(m_vt));
    switch (m_vt) {
    case VT_EMPTY:
    case VT_NULL: return false;
    // Only -1 is true, so a raw 1 from from_raw_bool reads as false.
    case VT_BOOL: return m_int == -1;
    case VT_I2:
    case VT_I4:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4: return m_int != 0;
    case VT_R4:
    case VT_R8: return m_real != 0.0;
    // The decimal goes through to_long, so one that to_int32 cannot convert reads as 0 and
    // therefore false.
    case VT_DECIMAL: return to_long() != 0;
    case VT_I8: return m_hyper != 0;
    case VT_UI8: return m_uhyper != 0;
    default: TK_FAIL("a value of kind " + std::to_string(static_cast<unsigned>(m_vt)) + " was read as a true/false value");
    }
}
