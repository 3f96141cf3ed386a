#pragma once

// A round status lamp drawn with radial gradients; on and off are the button's checked state.

#include <QAbstractButton>
#include <QColor>

class QLedIndicator : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(QColor onColor1 READ getOnColor1 WRITE setOnColor1 DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QColor onColor2 READ getOnColor2 WRITE setOnColor2 DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QColor offColor1 READ getOffColor1 WRITE setOffColor1 DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QColor offColor2 READ getOffColor2 WRITE setOffColor2 DESIGNABLE true SCRIPTABLE true STORED true)
public:
    explicit QLedIndicator(QWidget* parent = nullptr);

    QColor getOnColor1() const { return onColor1; }
    QColor getOnColor2() const { return onColor2; }
    QColor getOffColor1() const { return offColor1; }
    QColor getOffColor2() const { return offColor2; }
    // Only assign: the lamp shows a new colour at its next repaint.
    void setOnColor1(const QColor& color) { onColor1 = color; }
    void setOnColor2(const QColor& color) { onColor2 = color; }
    void setOffColor1(const QColor& color) { offColor1 = color; }
    void setOffColor2(const QColor& color) { offColor2 = color; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor onColor1;
    QColor onColor2;
    QColor offColor1;
    QColor offColor2;
};
