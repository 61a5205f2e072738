// The wizard's picture resources by their numbers: icon 501, the waiting
// box's frames 502 to 509, watermark 311 (164 x 314) and header 312
// (49 x 49). The pictures are drawn by GUI2/art/wizard_art.cpp at build time.
#pragma once

#include <QPixmap>
#include <QString>

inline constexpr int res_icon_wizard = 501;
inline constexpr int res_icon_wait_first = 502;
inline constexpr int res_wait_frames = 8;
inline constexpr int res_bitmap_watermark = 311;
inline constexpr int res_bitmap_header = 312;

// The resource path of a picture number (":/art/icon501.png"); empty for an
// unknown number.
QString res_path(int number);
// The picture of a number; a null pixmap for an unknown number.
QPixmap res_pixmap(int number);
