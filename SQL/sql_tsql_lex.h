// T-SQL text as tokens, for the query and routine translators: quoted names
// ([a] and "a"), N'' and '' strings, numbers, 0x constants, @variables,
// operators; comments (-- and nested /* */) are passed over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class tsql_tok { word, name, number, string, hex, variable, op, end };

struct tsql_token {
    tsql_tok kind = tsql_tok::end;
    std::string text;  // a name unquoted, a string's value, an operator, a word as written
    std::size_t offset = 0;  // where it starts in the text
};

// The tokens of `text`, closed by one `end` token. An unclosed string,
// quoted name or comment: std::invalid_argument with the reason.
std::vector<tsql_token> tsql_tokenize(std::string_view text);
