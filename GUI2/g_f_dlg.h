// The save dialog of the databases page's Browse button: "Select Dump File",
// filters "MySQL Dump Files (.sql)" (*.sql) and "All Files (*.*)", default
// extension "sql", starting in the folder and with the name (without
// extension) of the path given.
#pragma once

#include <optional>
#include <string>

class QWidget;

// Shows the dialog modally; the chosen path, or nothing on Cancel. The
// current directory is the starting folder while the dialog runs and is
// restored afterwards.
std::optional<std::string> select_dump_file(QWidget* owner, const std::string& path);
