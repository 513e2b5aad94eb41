// Draws the host's own pictures (the feedback prompt, the MIDI export tiles) into a folder, for the host's
// resource file.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <utility>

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
    const std::pair<const char*, QImage> pictures[] = {
        {"feedback_prompt_trial.png", feedbackPrompt()},
        {"export_icon512.png", exportIcon(512)},
        {"export_icon128.png", exportIcon(128)},
    };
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
