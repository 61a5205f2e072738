// ole_variant: the one value type of the conversion engine. A tagged value with
// the Automation kind numbers (VARTYPE), side stores for the 64-bit kinds and
// for dates with milliseconds, deep copies; texts are UTF-8 byte strings.
//
// States: the kind says which store holds the value. VT_EMPTY (and VT_NULL,
// treated alike) is the engine's NULL and the result of every failed
// conversion; VT_I8/VT_UI8 live in hyper_store/uhyper_store; VT_DATE in
// date_store; VT_BSTR is a byte string that may contain NUL bytes; the binary
// kind VT_BYTE_ARRAY (0x2011) is a byte vector (a one-dimensional array with
// lower bound 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "OLE/ole_dec.h"
#include "OLE/ole_systime.h"
#include "TK/tk_errco.h"

using ole_vartype = std::uint16_t;

// Kind numbers (the standard VARTYPE values).
inline constexpr ole_vartype VT_EMPTY = 0;
inline constexpr ole_vartype VT_NULL = 1;
inline constexpr ole_vartype VT_I2 = 2;
inline constexpr ole_vartype VT_I4 = 3;
inline constexpr ole_vartype VT_R4 = 4;
inline constexpr ole_vartype VT_R8 = 5;
inline constexpr ole_vartype VT_CY = 6;
inline constexpr ole_vartype VT_DATE = 7;
inline constexpr ole_vartype VT_BSTR = 8;
inline constexpr ole_vartype VT_DISPATCH = 9;
inline constexpr ole_vartype VT_ERROR = 10;
inline constexpr ole_vartype VT_BOOL = 11;
inline constexpr ole_vartype VT_VARIANT = 12;
inline constexpr ole_vartype VT_UNKNOWN = 13;
inline constexpr ole_vartype VT_DECIMAL = 14;
inline constexpr ole_vartype VT_I1 = 16;
inline constexpr ole_vartype VT_UI1 = 17;
inline constexpr ole_vartype VT_UI2 = 18;
inline constexpr ole_vartype VT_UI4 = 19;
inline constexpr ole_vartype VT_I8 = 20;
inline constexpr ole_vartype VT_UI8 = 21;
inline constexpr ole_vartype VT_INT = 22;
inline constexpr ole_vartype VT_UINT = 23;
inline constexpr ole_vartype VT_BLOB = 65;         // only requested, never held
inline constexpr ole_vartype VT_BLOB_OBJECT = 70;  // column kind only
inline constexpr ole_vartype VT_ARRAY = 0x2000;
inline constexpr ole_vartype VT_BYTE_ARRAY = VT_ARRAY | VT_UI1;  // 0x2011, binary

// Rendering of a byte array is cut to this many bytes.
inline constexpr std::size_t ole_max_rendered_bytes = 0x50000;

// Raised by ole_variant::from_string when a text cannot become the requested
// kind in the generic branch. Level 1, code 0.
class ole_type_exception : public tk_exception {
public:
    ole_type_exception();
};

// True exactly for VT_BSTR and VT_DATE: the kinds whose rendered value is
// enclosed in quotes in SQL text.
bool is_quoted_vartype(ole_vartype vartype) noexcept;

class ole_variant {
public:
    // VT_EMPTY.
    ole_variant() noexcept;
    // VT_BOOL holding -1 (true) or 0.
    ole_variant(bool value);
    // VT_I1.
    ole_variant(char value);
    ole_variant(signed char value);
    // VT_UI1.
    ole_variant(unsigned char value);
    // VT_I2 / VT_UI2 / VT_I4 / VT_UI4.
    ole_variant(short value);
    ole_variant(unsigned short value);
    ole_variant(int value);
    ole_variant(unsigned int value);
    // VT_I8 in hyper_store (long is 64-bit here, like std::int64_t).
    ole_variant(long value);
    ole_variant(long long value);
    // VT_UI8 in uhyper_store.
    ole_variant(unsigned long value);
    ole_variant(unsigned long long value);
    // VT_R4 / VT_R8.
    ole_variant(float value);
    ole_variant(double value);
    // VT_BSTR holding exactly the text's bytes (NUL bytes included). A null
    // pointer raises tk_mail_assertion.
    ole_variant(const char* text);
    ole_variant(const std::string& text);
    ole_variant(std::string_view text);
    // VT_DATE: the time copied into date_store (milliseconds kept). A time
    // that is no calendar date (a pure time, all zero) is kept as it is.
    ole_variant(const ole_systemtime& time);
    // VT_CY.
    ole_variant(const ole_currency& value);
    // VT_DECIMAL.
    ole_variant(const ole_decimal& value);
    // VT_BYTE_ARRAY of `length` bytes copied from `bytes` (tk_mail_assertion
    // when `bytes` is null).
    ole_variant(std::size_t length, const void* bytes);
    ole_variant(const std::vector<std::uint8_t>& bytes);
    // No other pointer converts silently (to bool).
    ole_variant(const void*) = delete;

    // A VT_BOOL holding the raw 16-bit value given (true is only -1).
    static ole_variant from_raw_bool(std::int16_t raw);

    // Deep copies; a moved-from value is VT_EMPTY.
    ole_variant(const ole_variant& other);
    ole_variant(ole_variant&& other) noexcept;
    ole_variant& operator=(const ole_variant& other);
    ole_variant& operator=(ole_variant&& other) noexcept;
    virtual ~ole_variant();

    // The kind.
    ole_vartype vartype() const noexcept { return m_vt; }
    // VT_EMPTY or VT_NULL.
    bool is_null() const noexcept { return m_vt == VT_EMPTY || m_vt == VT_NULL; }

    // The value as text (never fails; "" for VT_EMPTY, VT_NULL and every
    // failed conversion). Numbers in the C locale, exponents of three digits
    // (1.500000000000000e+000); VT_BSTR all stored bytes; byte arrays "0x" and
    // two upper-case hex digits per byte (at most ole_max_rendered_bytes);
    // dates as ole_date renders them.
    virtual std::string to_string() const;

    // The text to_string gives a whole-number kind (VT_I1, VT_I2, VT_I4,
    // VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_BOOL), written to `buf`
    // (room for 24 characters) without a string: the end of the text, or
    // nullptr for every other kind.
    char* integer_text(char* buf) const noexcept;

    // 32-bit signed value, double and bool of the numeric kinds (see the
    // conversion table of the value layer). A kind without a numeric
    // conversion (VT_DATE, VT_BSTR, arrays; VT_CY for to_long/to_bool) raises
    // tk_mail_assertion.
    std::int32_t to_long() const;
    double to_double() const;
    bool to_bool() const;

    // A new value of the requested kind parsed from text. Malformed numbers
    // give what atoi/atof would; currency, decimal and date text that does not
    // parse and odd-length binary text give VT_EMPTY; VT_BLOB (65) and
    // VT_BYTE_ARRAY read hex pairs ("0x" prefix optional). VT_BSTR keeps the
    // text (the empty text too). Any other kind raises ole_type_exception.
    static ole_variant from_string(std::string_view text, ole_vartype vartype);

    // Makes the value VT_BSTR holding exactly the text's bytes.
    void attach_string(std::string_view text);
    // In-place forms of the numeric constructors, for values refilled row
    // after row (no temporary value, storage kept): an integer of kind
    // VT_I1, VT_I2, VT_I4, VT_UI1, VT_UI2, VT_UI4 or VT_I8, or VT_BOOL (any
    // non-zero value is true); a real of kind VT_R4 or VT_R8. Another kind
    // raises tk_mail_assertion.
    void set_integer(ole_vartype vartype, std::int64_t value);
    void set_real(ole_vartype vartype, double value);
    // Makes the value VT_EMPTY (storage kept).
    void set_empty() noexcept { clear(); }
    // Makes the value a byte array holding a copy of the bytes; a null
    // pointer raises tk_mail_assertion.
    void attach_binary(const std::vector<std::uint8_t>& bytes);
    void attach_binary(std::size_t length, const void* bytes);
    // Makes the value a byte array of `size` zero bytes.
    void allocate_safe_array(std::size_t size);
    // Make the value VT_BSTR (a byte array) holding what `text` (`bytes`)
    // held, taking its storage instead of copying it; `text` (`bytes`) gets
    // the storage the value had, contents unspecified, for the next value to
    // be read into.
    void swap_string(std::string& text) noexcept;
    void swap_binary(std::vector<std::uint8_t>& bytes) noexcept;
    // Frees the text and byte storage when it has room for more than
    // `bytes` bytes, for a value past its use: a large value is not kept
    // for the next row's sake. A value freed becomes VT_EMPTY.
    void release_storage_over(std::size_t bytes) noexcept;

    // Side stores (0 / all zero unless the kind uses them).
    std::int64_t hyper_store() const noexcept { return m_hyper; }
    std::uint64_t uhyper_store() const noexcept { return m_uhyper; }
    const ole_systemtime& date_store() const noexcept { return m_date; }

    // Typed access; the wrong kind raises tk_mail_assertion.
    const std::string& bstr() const;                 // VT_BSTR
    const std::vector<std::uint8_t>& bytes() const;  // VT_BYTE_ARRAY
    std::vector<std::uint8_t>& bytes();              // VT_BYTE_ARRAY
    const ole_decimal& decimal() const;              // VT_DECIMAL
    ole_currency currency() const;                   // VT_CY

    // Same kind and same value (dates field by field with milliseconds,
    // decimals numerically, strings and arrays byte by byte).
    friend bool operator==(const ole_variant& a, const ole_variant& b);

private:
    void clear() noexcept;
    void copy_from(const ole_variant& other);

    ole_vartype m_vt = VT_EMPTY;
    std::int64_t m_hyper = 0;           // hyper_store: VT_I8
    std::uint64_t m_uhyper = 0;         // uhyper_store: VT_UI8
    ole_systemtime m_date{};            // date_store: VT_DATE
    std::int64_t m_int = 0;             // I1, I2, I4, UI1, UI2, UI4, BOOL, CY
    double m_real = 0.0;                // R4 (exact as float), R8
    ole_decimal m_dec{};                // VT_DECIMAL
    std::string m_bstr;                 // VT_BSTR
    std::vector<std::uint8_t> m_array;  // VT_BYTE_ARRAY
};
