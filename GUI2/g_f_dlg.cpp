// The save dialog of the Browse button.
#include "GUI2/g_f_dlg.h"

#include <QFileDialog>

#include "TK/tk_fname.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"

std::optional<std::string> select_dump_file(QWidget* owner, const std::string& path)
{
    tk_trace(1, "select_dump_file(%s)", path.c_str());
    const tk_file_name parts(path);
    const tk_dir_guard in_folder(parts.folder_path());
    QFileDialog dialog(owner, "Select Dump File", QString::fromStdString(parts.folder_path()));
    dialog.setObjectName("select_dump_file");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The widget-based dialog everywhere, so it looks and behaves the same
    // on every desktop; existing files are asked about by the page.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite |
                      QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters({"MySQL Dump Files (.sql) (*.sql)", "All Files (*.*) (*)"});
    dialog.setDefaultSuffix("sql");
    dialog.selectFile(QString::fromStdString(parts.name()));
    // Wide enough for the name, size, type and date columns in full.
    dialog.resize(760, 460);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}
