// The wizard's desktop for the toolkit's bug report and clipboard copy
// (tk_send_bug_report, tk_copy_to_clipboard): the report's mailto: link
// goes to the desktop through the GUI toolkit (QDesktopServices), the copy
// to the toolkit's clipboard.
#pragma once

// Installs both; the wizard's error handler does while it exists.
void wiz_install_desktop_handlers();
// Puts the toolkit's defaults back.
void wiz_remove_desktop_handlers();
