// Drawing the icons. Every shape lies on the 16-unit grid; strokes sit on half units so that at
// 16 pixels they cover whole pixels.
#include "app/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

#include "app/AppIds.h"

namespace quillpak {

namespace {

using Painting = std::function<void(QPainter&)>;

const QColor kInk(40, 48, 64);
const QColor kPaper(250, 250, 246);
const QColor kPack(92, 74, 168);
const QColor kPackLight(170, 156, 226);
const QColor kGood(36, 140, 60);
const QColor kBad(200, 40, 36);
const QColor kWave(30, 110, 190);

QIcon Render(const Painting& paint, std::initializer_list<int> sizes = {16, 32}) {
    QIcon icon;
    for (int size : sizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.scale(size / 16.0, size / 16.0);
        paint(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPen Pen(const QColor& color, double width = 1.0) {
    QPen pen(color, width);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

// A page with a folded corner, 11 units wide.
void Page(QPainter& p, const QColor& fill) {
    QPainterPath page;
    page.moveTo(2.5, 0.5);
    page.lineTo(9.5, 0.5);
    page.lineTo(12.5, 3.5);
    page.lineTo(12.5, 15.5);
    page.lineTo(2.5, 15.5);
    page.closeSubpath();
    p.setPen(Pen(kInk));
    p.setBrush(fill);
    p.drawPath(page);
    p.drawLine(QPointF(9.5, 0.5), QPointF(9.5, 3.5));
    p.drawLine(QPointF(9.5, 3.5), QPointF(12.5, 3.5));
}

// A short sound wave across the page: what the program is for.
void Wave(QPainter& p, const QColor& color, double y) {
    QPainterPath wave;
    wave.moveTo(4, y);
    wave.cubicTo(5.5, y - 3.5, 6.5, y - 3.5, 7.5, y);
    wave.cubicTo(8.5, y + 3.5, 9.5, y + 3.5, 11, y);
    p.setPen(Pen(color, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

// The archive: a page held by a band.
void Packed(QPainter& p) {
    Page(p, kPackLight);
    p.setPen(Qt::NoPen);
    p.setBrush(kPack);
    p.drawRect(QRectF(3, 6, 9, 4));
    p.setBrush(kPaper);
    p.drawRect(QRectF(6.5, 6.5, 2, 3));
}

void Plain(QPainter& p) {
    Page(p, kPaper);
    Wave(p, kWave, 8.5);
}

// A badge in the lower right corner.
void Badge(QPainter& p, const QColor& color) {
    p.setPen(Pen(Qt::white, 1));
    p.setBrush(color);
    p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
}

void Tick(QPainter& p) {
    Badge(p, kGood);
    p.setPen(Pen(Qt::white, 1.3));
    p.drawPolyline(QPolygonF({QPointF(10, 12), QPointF(11.5, 13.5), QPointF(14, 10.5)}));
}

void Cross(QPainter& p) {
    Badge(p, kBad);
    p.setPen(Pen(Qt::white, 1.3));
    p.drawLine(QPointF(10.5, 10.5), QPointF(13.5, 13.5));
    p.drawLine(QPointF(13.5, 10.5), QPointF(10.5, 13.5));
}

void Plus(QPainter& p) {
    Badge(p, kGood);
    p.setPen(Pen(Qt::white, 1.4));
    p.drawLine(QPointF(12, 10), QPointF(12, 14));
    p.drawLine(QPointF(10, 12), QPointF(14, 12));
}

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& color) {
    p.setPen(Pen(color, 1.6));
    p.drawLine(from, to);
    QPointF direction = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
    QPointF side(-direction.y(), direction.x());
    QPolygonF head(
        {to + direction * 1.0, to - direction * 3 + side * 2.5, to - direction * 3 - side * 2.5});
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(head);
}

void ExtractPicture(QPainter& p) {
    p.setPen(Pen(kInk));
    p.setBrush(kPack);
    p.drawRect(QRectF(0.5, 8.5, 10, 7));
    p.setBrush(kPaper);
    p.drawRect(QRectF(3.5, 10.5, 4, 2));
    Arrow(p, QPointF(6, 8), QPointF(12.5, 2.5), kGood);
}

void ProcessPicture(QPainter& p) {
    Page(p, kPaper);
    Wave(p, kWave, 5);
    p.setPen(Pen(kInk));
    p.setBrush(kPack);
    p.drawRect(QRectF(4.5, 9.5, 11, 6));
    p.setBrush(kPaper);
    p.drawRect(QRectF(8.5, 11.5, 3, 2));
}

void OptionsPicture(QPainter& p) {
    for (int i = 0; i < 3; ++i) {
        double y = 3.5 + i * 4.5;
        double knob = i == 1 ? 10 : (i == 0 ? 5 : 8);
        p.setPen(Pen(kInk, 1));
        p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
        p.setPen(Pen(kInk));
        p.setBrush(kPackLight);
        p.drawRect(QRectF(knob - 1.5, y - 2, 3, 4));
    }
}

void AboutPicture(QPainter& p) {
    p.setPen(Pen(kWave, 1));
    p.setBrush(QColor(226, 238, 252));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(kWave);
    p.drawEllipse(QRectF(7, 3, 2, 2));
    p.drawRect(QRectF(7, 6.5, 2, 6.5));
}

void RemovePicture(QPainter& p) {
    Page(p, kPaper);
    Cross(p);
}

void ProgramPicture(QPainter& p) {
    p.setPen(Pen(kInk));
    p.setBrush(kPack);
    p.drawRoundedRect(QRectF(0.5, 3.5, 15, 11), 2, 2);
    p.setPen(Pen(kPaper, 1.4));
    p.setBrush(Qt::NoBrush);
    QPainterPath wave;
    wave.moveTo(2, 9);
    wave.cubicTo(3.5, 4, 5, 4, 6, 9);
    wave.cubicTo(7, 14, 8.5, 14, 10, 9);
    wave.cubicTo(11, 6, 12.5, 6, 14, 9);
    p.drawPath(wave);
    p.setPen(Pen(kInk));
    p.setBrush(kPackLight);
    p.drawRect(QRectF(5.5, 1.5, 5, 3));
}

}  // namespace

QIcon ProgramIcon() {
    return Render(ProgramPicture, {16, 32, 48});
}

std::array<QIcon, kStatusIconCount> StatusIcons() {
    std::array<QIcon, kStatusIconCount> icons;
    icons[IconPlain] = Render(Plain);
    icons[IconPlainError] = Render([](QPainter& p) {
        Plain(p);
        Cross(p);
    });
    icons[IconPlainDone] = Render([](QPainter& p) {
        Plain(p);
        Tick(p);
    });
    icons[IconPackedError] = Render([](QPainter& p) {
        Packed(p);
        Cross(p);
    });
    icons[IconPacked] = Render(Packed);
    icons[IconPackedDone] = Render([](QPainter& p) {
        Packed(p);
        Tick(p);
    });
    return icons;
}

QIcon CommandIcon(int command) {
    switch (command) {
        case CmdAddFile:
            return Render([](QPainter& p) {
                Plain(p);
                Plus(p);
            });
        case CmdRemove:
            return Render(RemovePicture);
        case CmdExtract:
            return Render(ExtractPicture);
        case CmdProcess:
            return Render(ProcessPicture);
        case CmdOptions:
            return Render(OptionsPicture);
        case CmdAbout:
            return Render(AboutPicture);
    }
    return {};
}

}  // namespace quillpak
