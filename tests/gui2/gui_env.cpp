// The wizard's test environment.
#include "gui_env.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QCheckBox>
#include <QDialog>
#include <QRadioButton>
#include <QElapsedTimer>

#include <cstdio>
#include <fstream>

#include "MSS/odb_exce.h"
#include "SQL/sql_exce.h"

namespace gui_test {

bool wait_until(const std::function<bool()>& cond, int deadline_ms)
{
    QDeadlineTimer deadline(deadline_ms);
    while (!cond()) {
        if (deadline.hasExpired()) return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(2);
    }
    return true;
}

namespace {
std::string letters_script()
{
    static const std::string path = [] {
        std::string p = "/tmp/tabulon-gui-letters-" + std::to_string(::getpid()) + ".sql";
        std::ofstream(p) << "CREATE TABLE b (id int NOT NULL)\nGO\n"
                            "CREATE TABLE A (id int NOT NULL)\nGO\n"
                            "CREATE TABLE c (id int NOT NULL)\nGO\n";
        std::atexit([] {
            std::remove(("/tmp/tabulon-gui-letters-" + std::to_string(::getpid()) + ".sql").c_str());
        });
        return p;
    }();
    return path;
}
}  // namespace

tabulon_test::tds_server& tds()
{
    static tabulon_test::tds_server server(
        {"Northwind=" + tabulon_test::tds_server::northwind_script(), "Letters=" + letters_script()});
    return server;
}

std::string tds_host() { return tds().host() + "," + std::to_string(tds().port()); }

tabulon_test::mariadb_server& mariadb() { return tabulon_test::mariadb_server::shared(); }

// ---- modal_script ----------------------------------------------------------

modal_script::modal_script()
{
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start();
}

modal_script::~modal_script() { m_timer.stop(); }

modal_script& modal_script::answer(QMessageBox::StandardButton button, box_seen* seen)
{
    return expect<QMessageBox>([button, seen](QMessageBox& box) {
        if (seen) {
            seen->text = box.text().toStdString();
            seen->caption = box.windowTitle().toStdString();
            seen->parent = box.parentWidget();
            seen->icon = box.icon();
        }
        QAbstractButton* b = box.button(button);
        if (!b) {
            ADD_FAILURE() << "the box has no such button: " << box.text().toStdString();
            box.reject();
            return;
        }
        QTest::mouseClick(b, Qt::LeftButton);
    });
}

void modal_script::poll()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        // The wizard itself (modal while it runs) and the waiting box are the
        // tests' stage, not dialogs to answer.
        if (!dialog || !dialog->isVisible() || qobject_cast<wizard_shell*>(w) ||
            dialog->objectName() == "waiting_box")
            continue;
        if (dialog->windowModality() == Qt::NonModal && !dialog->isModal()) continue;
        bool handled = false;
        for (const auto& h : m_handled) handled = handled || h == w;
        if (handled) continue;
        if (!m_steps.empty() && m_steps.front().matches(w)) {
            step s = std::move(m_steps.front());
            m_steps.erase(m_steps.begin());
            m_handled.emplace_back(w);
            m_stray = nullptr;
            s.act(w);
            return;
        }
        // Nobody waits for it: give the test a moment, then close it.
        if (m_stray != w) {
            m_stray = w;
            m_stray_polls = 0;
        } else if (++m_stray_polls > 400) {
            auto* box = qobject_cast<QMessageBox*>(w);
            m_unexpected.push_back(box ? box->text().toStdString() : w->objectName().toStdString());
            m_handled.emplace_back(w);
            m_stray = nullptr;
            dialog->reject();
        }
        return;
    }
}

// ---- mail_catcher ----------------------------------------------------------

mail_catcher::mail_catcher() { QDesktopServices::setUrlHandler("mailto", this, "take"); }

mail_catcher::~mail_catcher() { QDesktopServices::unsetUrlHandler("mailto"); }

// ---- WizardTest --------------------------------------------------------------

void WizardTest::SetUp()
{
    hkcu.emplace(dir.file("hkcu.reg"));
    const auto& odb = odb_message_table();
    handler = std::make_unique<wizard_error_handler>(odb.size(), odb.data());
    handler->load_err_map(sql_message_table.size(), sql_message_table.data());
    dialogs = std::make_unique<modal_script>();
}

void WizardTest::TearDown()
{
    program.reset();
    EXPECT_TRUE(dialogs->done()) << "an expected dialog did not appear";
    for (const std::string& text : dialogs->unexpected()) ADD_FAILURE() << "unexpected dialog: " << text;
    dialogs.reset();
    handler.reset();
}

void WizardTest::open(const std::function<void(tabulon_convertor&)>& seed)
{
    program = std::make_unique<wizard_program>();
    if (seed) seed(program->converter());
    shell().set_help_folder(help_folder);
    shell().show();
    ASSERT_TRUE(wait_until([&] { return shell().isVisible() && page() == 103; }));
    QCoreApplication::processEvents();
}

void WizardTest::press(QWizard::WizardButton which)
{
    QCoreApplication::processEvents();  // the page's button request is posted
    QAbstractButton* b = shell().button(which);
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << "button " << which << " on page " << page();
    QTest::mouseClick(b, Qt::LeftButton);
    QCoreApplication::processEvents();
}

void WizardTest::click(int control)
{
    auto* b = ctl<QAbstractButton>(control);
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << "control " << control;
    // Check boxes and radio buttons take clicks on their box and text only,
    // which start at the left edge.
    const bool boxed = qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b);
    QTest::mouseClick(b, Qt::LeftButton, {}, boxed ? QPoint(8, b->height() / 2) : b->rect().center());
}

void WizardTest::click(const char* name)
{
    auto* b = ctl<QAbstractButton>(name);
    ASSERT_TRUE(b && b->isVisible() && b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

void WizardTest::type(int control, const std::string& text)
{
    auto* edit = ctl<QLineEdit>(control);
    ASSERT_TRUE(edit->isEnabled()) << "control " << control;
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(text));
    ASSERT_EQ(edit->text().toStdString(), text);
}

void WizardTest::click_item(int list_control, const std::string& text)
{
    auto* list = ctl<QListWidget>(list_control);
    const QList<QListWidgetItem*> found = list->findItems(QString::fromStdString(text), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text;
    list->scrollToItem(found.first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
}

void WizardTest::key(Qt::Key k)
{
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != &shell()) target = &current();
    QTest::keyClick(target, k);
}

std::vector<std::string> WizardTest::rows(int list_control) const
{
    std::vector<std::string> out;
    auto* list = ctl<QListWidget>(list_control);
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

void WizardTest::choose_scenario(bool direct)
{
    ASSERT_EQ(page(), 103);
    click(direct ? 1329 : 1330);
    next();
    ASSERT_EQ(page(), 104);
}

void WizardTest::enter_source_login(const std::string& host, const std::string& password)
{
    ASSERT_EQ(page(), 104);
    click(1330);  // SQL Server authentication
    type(1014, host);
    type(1012, tds().user());
    type(1013, password);
}

void WizardTest::enter_mysql_login(const std::string& password)
{
    ASSERT_EQ(page(), 123);
    click(1330);  // Remote
    type(1014, mariadb().host());
    type(1015, std::to_string(mariadb().port()));
    type(1012, mariadb().user());
    type(1013, password);
}

void WizardTest::reach_databases_page(bool direct)
{
    choose_scenario(direct);
    enter_source_login(tds_host(), tds().password());
    next();
    ASSERT_EQ(page(), direct ? 123 : 102);
    if (direct) {
        enter_mysql_login(mariadb().password());
        next();
    } else {
        next();
    }
    ASSERT_EQ(page(), 106);
}

}  // namespace gui_test
