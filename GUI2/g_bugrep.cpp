// Bug report link and clipboard copy through the GUI toolkit.
#include "GUI2/g_bugrep.h"

#include <QByteArray>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include <string>

#include "TK/tk_errco.h"

namespace {
bool open_mail_link(const std::string& link)
{
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(link), QUrl::StrictMode);
    return url.isValid() && QDesktopServices::openUrl(url);
}

void copy_text(const std::string& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
}
}  // namespace

void wiz_install_desktop_handlers()
{
    tk_set_mail_handler(open_mail_link);
    tk_set_clipboard_handler(copy_text);
}

void wiz_remove_desktop_handlers()
{
    tk_set_mail_handler(nullptr);
    tk_set_clipboard_handler(nullptr);
}
