// The help viewer.
#include "GUI2/g_help.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "GUI2/g_res.h"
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
    show();
    raise();
    activateWindow();
}

std::string help_window::current_page() const
{
    return m_browser->source().toLocalFile().toStdString();
}
