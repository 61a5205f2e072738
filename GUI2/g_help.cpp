// The help viewer.
#include "GUI2/g_help.h"

#include <algorithm>

#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "GUI2/g_res.h"
#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"

help_window::help_window() : m_browser(new QTextBrowser(this))
{
    setObjectName("help_window");
    setWindowTitle("Tabulon Help");
    setWindowIcon(QIcon(res_pixmap(res_icon_wizard)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    m_browser->setOpenLinks(true);
    m_browser->setOpenExternalLinks(false);
    resize(560, 480);
}

help_window::~help_window() = default;

void help_window::show_topic(const std::string& page, int topic)
{
    tk_trace(1, "help_window::show_topic(%s)", page.c_str());
    m_topic = topic;
    m_browser->setSource(QUrl::fromLocalFile(QString::fromStdString(page)));
    if (!isVisible()) place_beside_wizard();
    show();
    raise();
    activateWindow();
}

std::string help_window::current_page() const
{
    return m_browser->source().toLocalFile().toStdString();
}

void help_window::place_beside_wizard()
{
    if (!wizard_shell::exists()) return;
    const QWidget& wizard = wizard_shell::instance();
    if (!wizard.isVisible()) return;
    const QRect beside = wizard.frameGeometry();
    QRect area = beside;
    if (const QScreen* screen = wizard.screen()) area = screen->availableGeometry();
    // Right of the wizard when there is room, else left of it, else over it
    // at the screen's edge; never under it at the corner of the screen.
    int x = beside.right() + 8;
    if (x + width() > area.right()) x = beside.left() - 8 - width();
    if (x < area.left()) x = area.right() - width();
    int y = beside.top();
    if (y + height() > area.bottom()) y = area.bottom() - height();
    move(std::max(x, area.left()), std::max(y, area.top()));
}
