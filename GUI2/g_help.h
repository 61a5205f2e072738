// help_window: the wizard's help viewer. Shows the program's own HTML help
// pages (one per context number, "<number>.html", and the default page
// "index.html") from the help folder beside the program; links between the
// pages work inside the window.
#pragma once

#include <QWidget>

#include <string>

class QTextBrowser;

inline constexpr const char* help_default_page = "index.html";

class help_window : public QWidget {
    Q_OBJECT
public:
    help_window();
    ~help_window() override;

    // Shows the page (an existing file) and brings the window to the front.
    // topic: the context number shown, 0 for the default page.
    void show_topic(const std::string& page, int topic);

    int topic() const noexcept { return m_topic; }
    // The file shown now (follows the links the user clicks).
    std::string current_page() const;
    QTextBrowser* browser() const noexcept { return m_browser; }

private:
    // On opening: beside the wizard's window, on the same screen.
    void place_beside_wizard();

    QTextBrowser* m_browser;  // child
    int m_topic = 0;
};
