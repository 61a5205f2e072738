// Picture resources by number.
#include "GUI2/g_res.h"

QString res_path(int number)
{
    if (number == res_icon_wizard) return QStringLiteral(":/art/icon501.png");
    if (number >= res_icon_wait_first && number < res_icon_wait_first + res_wait_frames)
        return QStringLiteral(":/art/wait%1.png").arg(number);
    if (number == res_bitmap_watermark) return QStringLiteral(":/art/watermark311.png");
    if (number == res_bitmap_header) return QStringLiteral(":/art/header312.png");
    return {};
}

QPixmap res_pixmap(int number)
{
    const QString path = res_path(number);
    return path.isEmpty() ? QPixmap() : QPixmap(path);
}
