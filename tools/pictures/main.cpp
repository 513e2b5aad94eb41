// Draws the host's own pictures (the feedback prompt, the MIDI export tiles, the program's and the song
// files' icons in every size the desktop asks for) into a folder, for the host's resource file and for
// installing.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace
{
// The feedback prompt: a speech bubble on a dusk gradient, with an invitation and a button-like link.
QImage feedbackPrompt()
{
    QImage image(690, 360, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0.0, QColor(38, 52, 96));
    sky.setColorAt(1.0, QColor(120, 70, 130));
    p.fillRect(image.rect(), sky);

    // Loops as rings, the product's motif.
    p.setPen(QPen(QColor(255, 255, 255, 40), 6));
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(560 + 14 * i, 90 + 10 * i), 60.0 + 22 * i, 60.0 + 22 * i);

    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(40, 40, 440, 200), 28, 28);
    QPolygonF tail;
    tail << QPointF(110, 220) << QPointF(90, 300) << QPointF(170, 220);
    bubble.addPolygon(tail);
    bubble = bubble.simplified();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 248, 240));
    p.drawPath(bubble);

    QFont title("DejaVu Sans", 26, QFont::Bold);
    p.setFont(title);
    p.setPen(QColor(38, 52, 96));
    p.drawText(QRectF(70, 60, 390, 60), Qt::AlignLeft | Qt::AlignVCenter, "How is it going?");
    QFont body("DejaVu Sans", 14);
    p.setFont(body);
    p.setPen(QColor(60, 60, 70));
    p.drawText(QRectF(70, 120, 390, 100), Qt::AlignLeft | Qt::TextWordWrap,
               "Tell us what you like, what you miss and what got in your way. Every idea is read.");

    QRectF button(300, 280, 340, 52);
    p.setBrush(QColor(240, 150, 60));
    p.drawRoundedRect(button, 26, 26);
    QFont label("DejaVu Sans", 15, QFont::Bold);
    p.setFont(label);
    p.setPen(Qt::white);
    p.drawText(button, Qt::AlignCenter, "Open the feedback form");
    return image;
}

// An exported idea: a card with a few bars of a piano roll, width x width/2. The MIDI export dialog's
// tiles and the picture under a drag.
QImage exportIcon(int width)
{
    const int height = width / 2;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal unit = width / 64.0;

    QPainterPath card;
    card.addRoundedRect(QRectF(unit, unit, width - 2 * unit, height - 2 * unit), 3 * unit, 3 * unit);
    p.fillPath(card, QColor(0x2b, 0x2f, 0x3a));
    p.setPen(QPen(QColor(0x5a, 0x63, 0x78), unit / 2));
    p.drawPath(card);

    static const int notes[][3] = {{4, 6, 12},  {12, 10, 8}, {22, 4, 14}, {24, 14, 6},
                                   {38, 8, 10}, {44, 12, 8}, {50, 5, 9}};
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf0, 0x9a, 0x3e));
    for (const auto& n : notes)
        p.drawRoundedRect(QRectF(n[0] * unit, (n[1] + 4) * unit, n[2] * unit, 2.5 * unit), unit, unit);
    return image;
}
// Three loops as rings around a play point, the product's motif, inside the square.
void drawLoops(QPainter& p, const QRectF& square)
{
    const QPointF centre = square.center();
    const qreal r = square.width() / 2;
    const QColor colours[] = {QColor(0xf0, 0x9a, 0x3e), QColor(0xf6, 0xc3, 0x6b),
                              QColor(0xff, 0xff, 0xff, 200)};
    const qreal radii[] = {0.78, 0.56, 0.34};
    // Thicker strokes at small sizes, so the rings stay apart and visible.
    const qreal stroke = std::max(1.0, r * 0.13);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i)
    {
        p.setPen(QPen(colours[i], stroke, Qt::SolidLine, Qt::RoundCap));
        // Each ring open where the loop starts again.
        const qreal radius = r * radii[i];
        p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius),
                  (100 + 40 * i) * 16, 300 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf0, 0x9a, 0x3e));
    p.drawEllipse(centre, std::max(1.0, r * 0.12), std::max(1.0, r * 0.12));
}

// The program's icon: the loops on a dusk-coloured rounded square.
QImage appIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal margin = size / 16.0;
    const QRectF square(margin, margin, size - 2 * margin, size - 2 * margin);
    QLinearGradient sky(0, 0, 0, size);
    sky.setColorAt(0.0, QColor(38, 52, 96));
    sky.setColorAt(1.0, QColor(120, 70, 130));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRoundedRect(square, size / 5.0, size / 5.0);
    drawLoops(p, square.adjusted(size / 10.0, size / 10.0, -size / 10.0, -size / 10.0));
    return image;
}

// A song file's icon: a sheet with a folded corner and the loops on it.
QImage songIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal left = size * 0.14, right = size * 0.86, top = size * 0.04, bottom = size * 0.96;
    const qreal fold = size * 0.24;
    QPainterPath sheet;
    sheet.moveTo(left, top);
    sheet.lineTo(right - fold, top);
    sheet.lineTo(right, top + fold);
    sheet.lineTo(right, bottom);
    sheet.lineTo(left, bottom);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(0x5a, 0x63, 0x78), std::max(1.0, size / 48.0)));
    p.setBrush(QColor(250, 248, 240));
    p.drawPath(sheet);
    QPainterPath corner;
    corner.moveTo(right - fold, top);
    corner.lineTo(right - fold, top + fold);
    corner.lineTo(right, top + fold);
    corner.closeSubpath();
    p.setBrush(QColor(0xd8, 0xd4, 0xc8));
    p.drawPath(corner);
    const qreal side = (right - left) * 0.78;
    const QRectF square((left + right - side) / 2, bottom - side - size * 0.1, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(38, 52, 96));
    p.drawRoundedRect(square, side / 5, side / 5);
    drawLoops(p, square.adjusted(side / 10, side / 10, -side / 10, -side / 10));
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: moodloom_pictures <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    std::vector<std::pair<QString, QImage>> pictures = {
        {"feedback_prompt_trial.png", feedbackPrompt()},
        {"export_icon512.png", exportIcon(512)},
        {"export_icon128.png", exportIcon(128)},
    };
    // The sizes of the desktop's icon theme folders (hicolor/<n>x<n>/).
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
    {
        pictures.emplace_back(QString("moodloom-%1.png").arg(size), appIcon(size));
        pictures.emplace_back(QString("application-x-moodloom-song-%1.png").arg(size), songIcon(size));
    }
    for (const auto& [name, image] : pictures)
    {
        const QString path = folder + "/" + name;
        if (!image.save(path, "PNG"))
        {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
