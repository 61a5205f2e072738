// The passwords' ways into the agent that the process list cannot show:
// the environment and a prompt on the terminal without echo.
#pragma once

#include <optional>
#include <string>

// The password for an option: its value when given and not empty; when
// given empty, asked for with the prompt on the terminal (no echo) if
// standard input is one, else ""; when not given, the environment variable
// `env_name` (nullptr: none) when it is set, else "".
std::string agent_resolve_password(const std::optional<std::string>& given, const char* env_name,
                                   const char* prompt);

// Writes the prompt on standard error and reads one line from standard
// input, which must be a terminal, with echo off; the terminal's settings
// are restored afterwards, also when a signal ends the process meanwhile.
// End of input gives what was typed so far.
std::string agent_read_password(const char* prompt);

// Overwrites the text's bytes with zeros (a store the compiler keeps) and
// empties it: a password no longer needed leaves no copy in memory.
void agent_wipe(std::string& secret) noexcept;

// Wipes the password variables of the environment (MYSQL_PWD,
// TABULON_MSSQL_PASSWORD) and removes them, once the options are applied.
void agent_wipe_password_environment() noexcept;
