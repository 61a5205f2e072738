// Test environment of the wizard: the servers the pages talk to (the SQL
// Server test server with Northwind and a small database of three tables,
// the private MariaDB), modal dialogs answered as a user answers them, and a
// fixture that builds the wizard as the program does and drives it with
// clicks and typing.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWizard>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GUI2/g_err_hand.h"
#include "GUI2/g_help.h"
#include "GUI2/g_wiz_pg.h"
#include "GUI2/g_wiz_sh.h"
#include "GUI2/tabulon_shel.h"
#include "common/tab_conv.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"
#include "tk/tk_test_util.h"

namespace gui_test {

// Processes events until cond() holds or the deadline passes; cond().
bool wait_until(const std::function<bool()>& cond, int deadline_ms = 10000);

// The SQL Server test server (Northwind, and "Letters" with tables b, A, c),
// started on first use.
tabulon_test::tds_server& tds();
// Its host text for the wizard: "127.0.0.1,<port>".
std::string tds_host();
// The private MariaDB of this process.
tabulon_test::mariadb_server& mariadb();

// The help pages of the build.
inline const char* help_folder = TABULON_BINARY_DIR "/GUI2/help";

// What a message box showed.
struct box_seen {
    std::string text;
    std::string caption;
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers modal dialogs in the order they are expected, as they appear
// (also from inside nested event loops). A dialog nobody expects is noted
// and closed after a short grace time, so a test never hangs on one.
class modal_script {
public:
    modal_script();
    ~modal_script();
    modal_script(const modal_script&) = delete;
    modal_script& operator=(const modal_script&) = delete;

    // The next dialog of type D gets the action.
    template <class D>
    modal_script& expect(std::function<void(D&)> act)
    {
        m_steps.push_back({[](QWidget* w) { return qobject_cast<D*>(w) != nullptr; },
                           [act](QWidget* w) { act(*qobject_cast<D*>(w)); }});
        return *this;
    }
    // The next message box: noted in `seen` (when given), then `button`.
    modal_script& answer(QMessageBox::StandardButton button, box_seen* seen = nullptr);

    // Whether every expected dialog came and was answered.
    bool done() const { return m_steps.empty(); }
    // Texts of the dialogs that nobody expected.
    const std::vector<std::string>& unexpected() const { return m_unexpected; }

private:
    struct step {
        std::function<bool(QWidget*)> matches;
        std::function<void(QWidget*)> act;
    };
    void poll();

    QTimer m_timer;
    std::vector<step> m_steps;
    std::vector<QPointer<QWidget>> m_handled;
    QPointer<QWidget> m_stray;
    int m_stray_polls = 0;
    std::vector<std::string> m_unexpected;
};

// Takes the mailto: links the program hands to the desktop while it lives.
class mail_catcher : public QObject {
    Q_OBJECT
public:
    mail_catcher();
    ~mail_catcher() override;
    std::vector<QUrl> urls;

public slots:
    void take(const QUrl& url) { urls.push_back(url); }
};

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the wizard as the program does (the converter loads the empty
    // settings file, so it starts with the defaults), lets `seed` change the
    // loaded settings, and shows the wizard on the welcome page.
    void open(const std::function<void(tabulon_convertor&)>& seed = {});

    wizard_shell& shell() const { return program->shell(); }
    tabulon_convertor& conv() const { return program->converter(); }
    int page() const { return shell().currentId(); }
    wizard_page& current() const { return *shell().current_wizard_page(); }

    template <class W>
    W* ctl(int control) const
    {
        return current().ctrl_as<W>(control);
    }
    // A widget of the current page by its object name (controls without a
    // dialog number); a missing one fails the test.
    template <class W>
    W* ctl(const char* name) const
    {
        W* w = current().findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::string text(int control) const { return current().text_of(control); }
    bool checked(int control) const { return current().is_checked(control); }

    // The user's hands.
    void press(QWizard::WizardButton which);
    void next() { press(QWizard::NextButton); }
    void back() { press(QWizard::BackButton); }
    void click(int control);
    void click(const char* name);
    void type(int control, const std::string& text);
    void click_item(int list_control, const std::string& text);
    void key(Qt::Key key);
    // The visible rows of a list box.
    std::vector<std::string> rows(int list_control) const;

    // Welcome page: choose the scenario and go to the MS SQL page.
    void choose_scenario(bool direct);
    // MS SQL page: SQL Server authentication against the test server.
    void enter_source_login(const std::string& host, const std::string& password);
    // MySQL page: remote access to the private MariaDB.
    void enter_mysql_login(const std::string& password);
    // From the welcome page through the login pages to the databases page.
    void reach_databases_page(bool direct);

    tk_temp_dir dir;
    std::optional<tk_hkcu_scope> hkcu;
    std::unique_ptr<wizard_error_handler> handler;
    std::unique_ptr<wizard_program> program;
    std::unique_ptr<modal_script> dialogs;
};

}  // namespace gui_test
