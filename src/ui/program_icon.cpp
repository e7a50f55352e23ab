#include "ui/program_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace quillet::ui {

QImage draw_program_icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 128.0, size / 128.0);  // drawn on a 128-unit grid

  QLinearGradient background(0, 0, 128, 128);
  background.setColorAt(0, QColor(0x1f, 0x6f, 0xeb));
  background.setColorAt(1, QColor(0x6a, 0x3d, 0xe8));
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(QRectF(4, 4, 120, 120), 26, 26);

  // The feather: a leaf from the lower left to the upper right, its shaft a darker line.
  QPainterPath feather;
  feather.moveTo(34, 96);
  feather.cubicTo(40, 60, 66, 30, 104, 22);
  feather.cubicTo(100, 56, 76, 84, 34, 96);
  p.setBrush(Qt::white);
  p.drawPath(feather);
  // Small sizes lose the shaft; it is drawn only where it stays a line.
  if (size >= 32) {
    p.setPen(QPen(QColor(0x3d, 0x4f, 0xc9), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(38, 92), QPointF(92, 36));
  }
  // The written line under the nib.
  p.setPen(QPen(Qt::white, size >= 32 ? 8 : 12, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(30, 108), QPointF(98, 108));
  return image;
}

QIcon program_icon() {
  QIcon icon;
  for (int size : {16, 32, 48, 128}) icon.addPixmap(QPixmap::fromImage(draw_program_icon(size)));
  return icon;
}

}  // namespace quillet::ui
