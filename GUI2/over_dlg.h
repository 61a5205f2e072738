// overwrite_dlg2 (dialog 121): asks what to do with a MySQL database that
// already exists: overwrite it entirely, overwrite existing tables only,
// skip existing tables, or merge. OK gives the chosen conversion mode (0 to
// 3); Cancel, Escape and the close box give result 2. Help opens the topic
// given at construction and leaves the dialog open.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class overwrite_dlg2 : public QDialog {
    Q_OBJECT
public:
    overwrite_dlg2(int help_topic, std::string message);
    ~overwrite_dlg2() override;

    // Runs the dialog modally, centred on the owner: 1 (OK) or 2 (Cancel).
    int show_modal(QWidget* owner);
    // The mode chosen with OK; 0 until then.
    std::int32_t chosen_mode() const noexcept { return m_mode; }

private:
    void on_init(QWidget* owner);
    void on_ok();

    int m_help_topic;
    std::string m_message;
    std::int32_t m_mode = 0;
};
