// Conversion of T-SQL literals (numbers, strings, N-strings, 0x binaries,
// NULL) to stored cells of a column type, as an INSERT converts them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tds_types.h"

namespace tds {

struct literal {
    enum kind_t { null, number, string, nstring, hex } kind = null;
    std::string text;  // number text with its sign, string text (UTF-8), hex digits
    bool currency = false;  // a number written with a currency sign ($12.50): a money constant
};

// True for the currency signs that make a number a money constant ($, £, €, ¥).
bool is_currency_sign(std::string_view text);

// SET DATEFORMAT orders.
enum class date_order { mdy, dmy, ymd, ydm, myd, dym };
std::optional<date_order> parse_date_order(const std::string& word);

// Converts lit to a value of type t. On failure returns nullopt and sets
// error to SQL Server's message for it (conversion, overflow, truncation).
std::optional<cell> convert_literal(const literal& lit, const type_desc& t, date_order order, std::string& error);

} // namespace tds
