/*
 * Paints a round lamp from three concentric discs: two grey shaded ones form the rim, and the
 * innermost takes its colours from the checked state. The colour members are read at each paint,
 * so a resize needs only a repaint and no rebuilt artwork.
 */
#include "QLedIndicator.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

QLedIndicator::QLedIndicator(QWidget* parent)
    : QAbstractButton(parent),
      onColor1(0, 255, 0),
      onColor2(0, 192, 0),
      offColor1(0, 28, 0),
      offColor2(0, 128, 0)
{
    setMinimumSize(24, 24);
    setCheckable(true);
}

void QLedIndicator::resizeEvent(QResizeEvent* event)
{
    Q_UNUSED(event)
    update();
}

void QLedIndicator::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    const int side = std::min(width(), height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(Qt::black);
    pen.setWidth(1);
    painter.setPen(pen);

    // Draw in a square of 1000 units centred on the widget.
    painter.translate(width() / 2, height() / 2);
    // One factor for both axes, taken from the shorter side, keeps the lamp round. A 24 by 48
    // widget gives 0.024, so the 400-unit disc gets a radius of 9.6 pixels.
    painter.scale(side / 1000.0, side / 1000.0);

    const QColor light(224, 224, 224);
    const QColor dark(28, 28, 28);

    QRadialGradient outer(QPointF(-500, -500), 1500, QPointF(-500, -500));
    outer.setColorAt(0, light);
    outer.setColorAt(1, dark);
    painter.setBrush(outer);
    painter.drawEllipse(QPointF(0, 0), 500, 500);

    // Lit from the corner opposite to the outer disc's, which makes the rim look bevelled.
    QRadialGradient inner(QPointF(500, 500), 1500, QPointF(500, 500));
    inner.setColorAt(0, light);
    inner.setColorAt(1, dark);
    painter.setBrush(inner);
    painter.drawEllipse(QPointF(0, 0), 450, 450);

    if (isChecked()) {
        QRadialGradient lamp(QPointF(-500, -500), 1500, QPointF(-500, -500));
        lamp.setColorAt(0, onColor1);
        lamp.setColorAt(1, onColor2);
        painter.setBrush(lamp);
    } else {
        QRadialGradient lamp(QPointF(500, 500), 1500, QPointF(500, 500));
        lamp.setColorAt(0, offColor1);
        lamp.setColorAt(1, offColor2);
        painter.setBrush(lamp);
    }
    painter.drawEllipse(QPointF(0, 0), 400, 400);
}
