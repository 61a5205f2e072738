// wizard_art: draws the wizard's pictures into a folder as PNG files: the
// window icon (icon501.png), the eight frames of the waiting box's animation
// (wait502.png .. wait509.png), the watermark of the exterior pages
// (watermark311.png, 164 x 314) and the header image of the interior pages
// (header312.png, 49 x 49). Run by the build; needs no display.
//
//   wizard_art <output folder>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRadialGradient>
#include <QRectF>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

const QColor navy(0x1d, 0x35, 0x57);
const QColor blue(0x2a, 0x6f, 0x97);
const QColor teal(0x2a, 0x9d, 0x8f);
const QColor amber(0xe9, 0xc4, 0x6a);
const QColor orange(0xf4, 0xa2, 0x61);

// A database drum: a body shaded left to right, two rim bands and a lit top.
void draw_drum(QPainter& p, const QRectF& r, const QColor& colour)
{
    const qreal lid = r.height() * 0.24;  // height of the top ellipse
    QLinearGradient shade(r.left(), 0, r.right(), 0);
    shade.setColorAt(0.0, colour.darker(135));
    shade.setColorAt(0.45, colour.lighter(125));
    shade.setColorAt(1.0, colour.darker(160));

    QPainterPath body;
    body.moveTo(r.left(), r.top() + lid / 2);
    body.lineTo(r.left(), r.bottom() - lid / 2);
    body.arcTo(QRectF(r.left(), r.bottom() - lid, r.width(), lid), 180, 180);
    body.lineTo(r.right(), r.top() + lid / 2);
    body.arcTo(QRectF(r.left(), r.top(), r.width(), lid), 0, -180);
    p.setPen(QPen(colour.darker(220), std::max<qreal>(1.0, r.width() / 40)));
    p.setBrush(shade);
    p.drawPath(body);

    // Two bands that make the drum read as stacked platters.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour.darker(190), std::max<qreal>(0.8, r.width() / 50)));
    for (qreal f : {0.40, 0.66}) {
        const qreal y = r.top() + lid / 2 + (r.height() - lid) * f;
        p.drawArc(QRectF(r.left(), y - lid / 2, r.width(), lid), 180 * 16, 180 * 16);
    }

    QLinearGradient top(r.left(), r.top(), r.right(), r.top() + lid);
    top.setColorAt(0.0, colour.lighter(170));
    top.setColorAt(1.0, colour.lighter(115));
    p.setPen(QPen(colour.darker(220), std::max<qreal>(1.0, r.width() / 40)));
    p.setBrush(top);
    p.drawEllipse(QRectF(r.left(), r.top(), r.width(), lid));
}

// A bent arrow from `from` to `to`, bulging upwards by `bend`.
void draw_arrow(QPainter& p, QPointF from, QPointF to, qreal bend, qreal width, const QColor& c)
{
    const QPointF mid = (from + to) / 2 + QPointF(0, -bend);
    QPainterPath shaft;
    shaft.moveTo(from);
    shaft.quadTo(mid, to);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c.darker(150), width + 2, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(shaft);
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(shaft);

    // The head points along the curve's last tangent.
    const QPointF dir = to - mid;
    const qreal len = std::hypot(dir.x(), dir.y());
    const QPointF u = dir / len;
    const QPointF n(-u.y(), u.x());
    const qreal h = width * 2.6;
    QPainterPath head;
    head.moveTo(to + u * h * 0.9);
    head.lineTo(to - u * h * 0.5 + n * h * 0.8);
    head.lineTo(to - u * h * 0.5 - n * h * 0.8);
    head.closeSubpath();
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(c);
    p.drawPath(head);
}

QImage new_image(int w, int h, bool opaque, const QColor& fill = Qt::transparent)
{
    QImage img(w, h, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    img.fill(opaque ? fill : QColor(Qt::transparent));
    return img;
}

bool save(const QImage& img, const QString& folder, const QString& name)
{
    const QString path = folder + "/" + name;
    if (img.save(path, "PNG")) return true;
    std::fprintf(stderr, "wizard_art: cannot write %s\n", path.toLocal8Bit().constData());
    return false;
}

// Two drums, the data moving from the left one into the right one.
QImage icon()
{
    QImage img = new_image(64, 64, false);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw_drum(p, QRectF(4, 18, 26, 38), blue);
    draw_drum(p, QRectF(34, 24, 26, 36), teal);
    draw_arrow(p, QPointF(15, 15), QPointF(46, 19), 12, 4.5, amber);
    return img;
}

// Frame k of the waiting box: a drum inside a ring of eight dots whose bright
// head moves one step clockwise per frame.
QImage wait_frame(int k)
{
    QImage img = new_image(32, 32, false);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw_drum(p, QRectF(10, 9, 12, 15), blue);
    const QPointF centre(16, 16);
    for (int i = 0; i < 8; ++i) {
        const int age = (k - i + 8) % 8;  // 0 = the head
        const qreal angle = (i * 45.0 - 90.0) * M_PI / 180.0;
        const QPointF at = centre + QPointF(std::cos(angle), std::sin(angle)) * 12.5;
        QColor c = age == 0 ? orange : amber.darker(112);
        c.setAlpha(age == 0 ? 255 : std::max(70, 235 - age * 25));
        const qreal radius = age == 0 ? 3.2 : 2.3;
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(at, radius, radius);
    }
    return img;
}

// The tall picture of the welcome and finish pages.
QImage watermark()
{
    QImage img = new_image(164, 314, true, navy);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 314);
    sky.setColorAt(0.0, navy);
    sky.setColorAt(0.65, blue);
    sky.setColorAt(1.0, teal.darker(115));
    p.fillRect(img.rect(), sky);

    // Soft rings behind the drawing.
    for (int i = 0; i < 4; ++i) {
        QRadialGradient glow(QPointF(82, 200), 40 + i * 28);
        glow.setColorAt(0.0, QColor(255, 255, 255, 26));
        glow.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(QPointF(82, 200), 40 + i * 28, 40 + i * 28);
    }

    // Rows of a table streaming down from the top.
    for (int row = 0; row < 6; ++row) {
        const qreal y = 28 + row * 17;
        const int alpha = 200 - row * 28;
        for (int col = 0; col < 3; ++col) {
            QColor cell = col == 0 ? amber : QColor(255, 255, 255);
            cell.setAlpha(alpha);
            p.setBrush(cell);
            p.drawRoundedRect(QRectF(22 + col * 42, y, 36, 10), 3, 3);
        }
    }

    draw_drum(p, QRectF(18, 170, 56, 80), blue.lighter(115));
    draw_drum(p, QRectF(92, 190, 56, 80), teal);
    draw_arrow(p, QPointF(44, 160), QPointF(118, 176), 30, 7, amber);

    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.drawLine(QPointF(18, 292), QPointF(146, 292));
    return img;
}

// The small picture at the right of an interior page's header.
QImage header()
{
    QImage img = new_image(49, 49, true, Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw_drum(p, QRectF(4, 14, 20, 29), blue);
    draw_drum(p, QRectF(26, 18, 19, 27), teal);
    draw_arrow(p, QPointF(13, 11), QPointF(36, 14), 9, 3.5, orange);
    return img;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: wizard_art <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = save(icon(), folder, "icon501.png");
    for (int k = 0; k < 8; ++k)
        ok = save(wait_frame(k), folder, QString("wait%1.png").arg(502 + k)) && ok;
    ok = save(watermark(), folder, "watermark311.png") && ok;
    ok = save(header(), folder, "header312.png") && ok;
    return ok ? 0 : 1;
}
