// Draws the program's tool-bar icons, the application icon and the background picture.
// Run by hand when an icon changes; the PNG, ICO and JPG files it writes are kept in the tree.
//
//   g++ -std=c++17 -fPIC IconPainter.cpp $(pkg-config --cflags --libs Qt5Gui) -o icon-painter
//   QT_QPA_PLATFORM=offscreen ./icon-painter ..

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

const int kSize = 64;

const QColor kBlue(38, 110, 190);
const QColor kGreen(46, 160, 67);
const QColor kRed(200, 55, 50);
const QColor kOrange(230, 140, 30);
const QColor kGrey(90, 98, 110);
const QColor kPaper(250, 250, 246);

QPen Stroke(const QColor& colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour)
{
    p.setPen(Stroke(colour, 5));
    p.drawLine(from, to);
    const QLineF line(to, from);
    const qreal angle = qDegreesToRadians(line.angle());
    const qreal head = 12;
    QPolygonF tip;
    tip << to << to + QPointF(std::cos(angle + 0.5) * head, -std::sin(angle + 0.5) * head)
        << to + QPointF(std::cos(angle - 0.5) * head, -std::sin(angle - 0.5) * head);
    p.setPen(Stroke(colour, 2));
    p.setBrush(colour);
    p.drawPolygon(tip);
}

void Gear(QPainter& p, QPointF c, qreal outer, qreal inner, const QColor& colour)
{
    QPainterPath path;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal r = (i % 2 == 0) ? outer : outer * 0.78;
        const qreal a0 = (i - 0.5) * M_PI / teeth;
        const qreal a1 = (i + 0.5) * M_PI / teeth;
        const QPointF q0 = c + QPointF(std::cos(a0) * r, std::sin(a0) * r);
        const QPointF q1 = c + QPointF(std::cos(a1) * r, std::sin(a1) * r);
        if (i == 0)
            path.moveTo(q0);
        else
            path.lineTo(q0);
        path.lineTo(q1);
    }
    path.closeSubpath();
    path.addEllipse(c, inner, inner);
    path.setFillRule(Qt::OddEvenFill);
    p.setPen(Stroke(colour.darker(130), 1.5));
    p.setBrush(colour);
    p.drawPath(path);
}

void Sheet(QPainter& p, QRectF r, const QColor& edge)
{
    p.setPen(Stroke(edge, 2.5));
    p.setBrush(kPaper);
    p.drawRoundedRect(r, 3, 3);
    p.setPen(Stroke(edge.lighter(140), 2));
    for (qreal y = r.top() + 10; y < r.bottom() - 6; y += 7)
        p.drawLine(QPointF(r.left() + 6, y), QPointF(r.right() - 6, y));
}

void Label(QPainter& p, QRectF r, const QString& text, const QColor& colour, int pixelSize)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(pixelSize);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, Qt::AlignCenter, text);
}

void Disc(QPainter& p, QPointF c, qreal r, const QColor& colour)
{
    QRadialGradient g(c - QPointF(r / 3, r / 3), r * 1.4);
    g.setColorAt(0, colour.lighter(150));
    g.setColorAt(1, colour.darker(120));
    p.setPen(Stroke(colour.darker(150), 2));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

void SensorBody(QPainter& p, qreal scale)
{
    p.save();
    p.scale(scale, scale);
    Disc(p, QPointF(32, 32), 27, QColor(120, 130, 145));
    p.setPen(Stroke(QColor(40, 44, 52), 2));
    p.setBrush(QColor(200, 205, 212));
    p.drawEllipse(QPointF(32, 32), 17, 17);
    for (int i = 0; i < 6; ++i) {
        const qreal a = i * M_PI / 3;
        p.setBrush(QColor(40, 44, 52));
        p.drawEllipse(QPointF(32 + std::cos(a) * 22, 32 + std::sin(a) * 22), 2.2, 2.2);
    }
    Arrow(p, QPointF(32, 32), QPointF(52, 32), kRed);
    Arrow(p, QPointF(32, 32), QPointF(32, 12), kGreen);
    p.setPen(Stroke(kBlue, 2));
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(32, 32), 4, 4);
    p.restore();
}

using Painter = std::function<void(QPainter&)>;

struct IconJob
{
    const char* file;
    Painter paint;
};

QImage Render(const Painter& paint, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(size / qreal(kSize), size / qreal(kSize));
    paint(p);
    p.end();
    return image;
}

QList<IconJob> Jobs()
{
    QList<IconJob> jobs;
    jobs << IconJob{"Setting.png", [](QPainter& p) {
        Gear(p, QPointF(32, 32), 27, 9, kGrey);
    }};
    jobs << IconJob{"Protocol.png", [](QPainter& p) {
        Arrow(p, QPointF(8, 22), QPointF(54, 22), kBlue);
        Arrow(p, QPointF(56, 42), QPointF(10, 42), kGrey);
    }};
    jobs << IconJob{"Protocol2.png", [](QPainter& p) {
        Arrow(p, QPointF(8, 22), QPointF(54, 22), kGreen);
        Arrow(p, QPointF(56, 42), QPointF(10, 42), kOrange);
    }};
    jobs << IconJob{"Zero.png", [](QPainter& p) {
        Disc(p, QPointF(32, 32), 27, kBlue);
        Label(p, QRectF(0, 0, 64, 64), QStringLiteral("0"), Qt::white, 36);
    }};
    jobs << IconJob{"Pause.png", [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kOrange);
        p.drawRoundedRect(QRectF(14, 10, 13, 44), 3, 3);
        p.drawRoundedRect(QRectF(37, 10, 13, 44), 3, 3);
    }};
    jobs << IconJob{"Recover.png", [](QPainter& p) {
        QPolygonF play;
        play << QPointF(16, 8) << QPointF(56, 32) << QPointF(16, 56);
        p.setPen(Stroke(kGreen.darker(130), 2));
        p.setBrush(kGreen);
        p.drawPolygon(play);
    }};
    jobs << IconJob{"Start.png", [](QPainter& p) {
        Disc(p, QPointF(32, 32), 28, kGreen);
        QPolygonF play;
        play << QPointF(24, 17) << QPointF(47, 32) << QPointF(24, 47);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(play);
    }};
    jobs << IconJob{"Stop.png", [](QPainter& p) {
        Disc(p, QPointF(32, 32), 28, kRed);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(20, 20, 24, 24), 3, 3);
    }};
    jobs << IconJob{"Save.png", [](QPainter& p) {
        p.setPen(Stroke(kBlue.darker(140), 2.5));
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(8, 8, 48, 48), 5, 5);
        p.setBrush(kPaper);
        p.drawRect(QRectF(16, 8, 32, 18));
        p.setBrush(QColor(220, 225, 232));
        p.drawRect(QRectF(16, 36, 32, 20));
        p.setBrush(kBlue.darker(140));
        p.drawRect(QRectF(38, 11, 6, 12));
    }};
    jobs << IconJob{"Copy.png", [](QPainter& p) {
        Sheet(p, QRectF(8, 6, 32, 40), kGrey);
        Sheet(p, QRectF(24, 18, 32, 40), kBlue);
    }};
    jobs << IconJob{"Paste.png", [](QPainter& p) {
        p.setPen(Stroke(QColor(120, 80, 40), 2.5));
        p.setBrush(QColor(190, 140, 80));
        p.drawRoundedRect(QRectF(10, 8, 40, 50), 4, 4);
        p.setBrush(kGrey);
        p.drawRoundedRect(QRectF(22, 4, 16, 9), 2, 2);
        Sheet(p, QRectF(24, 20, 32, 40), kBlue);
    }};
    jobs << IconJob{"About.png", [](QPainter& p) {
        Disc(p, QPointF(32, 32), 28, kBlue);
        Label(p, QRectF(0, 0, 64, 64), QStringLiteral("i"), Qt::white, 38);
    }};
    jobs << IconJob{"Configuration.png", [](QPainter& p) {
        p.setPen(Stroke(kGrey, 4));
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(10, 14 + i * 18), QPointF(54, 14 + i * 18));
        const qreal knobs[3] = {22, 42, 30};
        for (int i = 0; i < 3; ++i)
            Disc(p, QPointF(knobs[i], 14 + i * 18), 7, kOrange);
    }};
    jobs << IconJob{"Display.png", [](QPainter& p) {
        p.setPen(Stroke(QColor(40, 44, 52), 3));
        p.setBrush(QColor(30, 60, 100));
        p.drawRoundedRect(QRectF(6, 8, 52, 36), 4, 4);
        p.drawLine(QPointF(32, 44), QPointF(32, 52));
        p.drawLine(QPointF(20, 54), QPointF(44, 54));
        p.setPen(Stroke(kGreen.lighter(130), 2.5));
        QPolygonF wave;
        for (int x = 0; x <= 44; x += 2)
            wave << QPointF(10 + x, 26 - 9 * std::sin(x / 44.0 * 2 * M_PI));
        p.drawPolyline(wave);
    }};
    jobs << IconJob{"Mark.png", [](QPainter& p) {
        p.setPen(Stroke(QColor(60, 60, 60), 4));
        p.drawLine(QPointF(16, 6), QPointF(16, 58));
        QPolygonF flag;
        flag << QPointF(18, 8) << QPointF(54, 18) << QPointF(18, 30);
        p.setPen(Stroke(kRed.darker(130), 2));
        p.setBrush(kRed);
        p.drawPolygon(flag);
    }};
    jobs << IconJob{"Inspect.png", [](QPainter& p) {
        p.setPen(Stroke(kGrey, 7));
        p.drawLine(QPointF(38, 38), QPointF(56, 56));
        p.setPen(Stroke(kBlue.darker(130), 4));
        p.setBrush(QColor(200, 225, 250));
        p.drawEllipse(QPointF(26, 26), 18, 18);
    }};
    jobs << IconJob{"Chart.png", [](QPainter& p) {
        p.setPen(Stroke(QColor(40, 44, 52), 3));
        p.drawLine(QPointF(8, 6), QPointF(8, 56));
        p.drawLine(QPointF(8, 56), QPointF(58, 56));
        p.setPen(Stroke(kRed, 3.5));
        QPolygonF line;
        line << QPointF(12, 46) << QPointF(24, 30) << QPointF(34, 38) << QPointF(46, 16) << QPointF(56, 22);
        p.drawPolyline(line);
    }};
    jobs << IconJob{"Calculate.png", [](QPainter& p) {
        p.setPen(Stroke(QColor(40, 44, 52), 2.5));
        p.setBrush(QColor(70, 78, 90));
        p.drawRoundedRect(QRectF(12, 4, 40, 56), 5, 5);
        p.setBrush(QColor(180, 220, 180));
        p.drawRect(QRectF(17, 9, 30, 12));
        p.setBrush(kPaper);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                p.drawRect(QRectF(17 + c * 11, 26 + r * 11, 8, 8));
    }};
    jobs << IconJob{"Switch.png", [](QPainter& p) {
        p.setPen(Stroke(kGrey.darker(120), 2.5));
        p.setBrush(kGreen);
        p.drawRoundedRect(QRectF(6, 18, 52, 28), 14, 14);
        Disc(p, QPointF(44, 32), 11, QColor(235, 235, 235));
    }};
    jobs << IconJob{"Matrix.png", [](QPainter& p) {
        p.setPen(Stroke(kBlue.darker(130), 2));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                p.setBrush(((r + c) % 2) ? kBlue.lighter(150) : kBlue);
                p.drawRect(QRectF(8 + c * 12, 8 + r * 12, 11, 11));
            }
    }};
    jobs << IconJob{"Connect.png", [](QPainter& p) {
        p.setPen(Stroke(kGrey, 5));
        p.drawLine(QPointF(6, 32), QPointF(20, 32));
        p.drawLine(QPointF(44, 32), QPointF(58, 32));
        p.setPen(Stroke(kGrey.darker(130), 2));
        p.setBrush(kGreen);
        p.drawRoundedRect(QRectF(18, 20, 14, 24), 3, 3);
        p.setBrush(kOrange);
        p.drawRoundedRect(QRectF(32, 20, 14, 24), 3, 3);
    }};
    jobs << IconJob{"Position.png", [](QPainter& p) {
        p.setPen(Stroke(kRed, 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(32, 32), 20, 20);
        p.drawLine(QPointF(32, 4), QPointF(32, 22));
        p.drawLine(QPointF(32, 42), QPointF(32, 60));
        p.drawLine(QPointF(4, 32), QPointF(22, 32));
        p.drawLine(QPointF(42, 32), QPointF(60, 32));
        p.setBrush(kRed);
        p.drawEllipse(QPointF(32, 32), 3, 3);
    }};
    jobs << IconJob{"CalibrationMark.png", [](QPainter& p) {
        Disc(p, QPointF(32, 32), 26, kOrange);
        p.setPen(Stroke(Qt::white, 6));
        QPolygonF tick;
        tick << QPointF(18, 33) << QPointF(28, 43) << QPointF(47, 22);
        p.drawPolyline(tick);
    }};
    jobs << IconJob{"Delivery.png", [](QPainter& p) {
        p.setPen(Stroke(QColor(120, 80, 40), 2.5));
        p.setBrush(QColor(205, 160, 100));
        QPolygonF front;
        front << QPointF(8, 22) << QPointF(40, 22) << QPointF(40, 56) << QPointF(8, 56);
        p.drawPolygon(front);
        QPolygonF top;
        top << QPointF(8, 22) << QPointF(24, 10) << QPointF(56, 10) << QPointF(40, 22);
        p.setBrush(QColor(225, 185, 130));
        p.drawPolygon(top);
        QPolygonF side;
        side << QPointF(40, 22) << QPointF(56, 10) << QPointF(56, 44) << QPointF(40, 56);
        p.setBrush(QColor(175, 130, 75));
        p.drawPolygon(side);
    }};
    jobs << IconJob{"Calibration.png", [](QPainter& p) {
        p.save();
        p.translate(32, 32);
        p.rotate(-40);
        p.setPen(Stroke(QColor(140, 110, 20), 2.5));
        p.setBrush(QColor(240, 200, 60));
        p.drawRect(QRectF(-28, -9, 56, 18));
        p.setPen(Stroke(QColor(60, 50, 10), 2));
        for (int i = 0; i < 9; ++i)
            p.drawLine(QPointF(-24 + i * 6, -9), QPointF(-24 + i * 6, (i % 2) ? -3 : 1));
        p.restore();
    }};
    jobs << IconJob{"Sensor.png", [](QPainter& p) { SensorBody(p, 1.0); }};
    return jobs;
}

bool Save(const QImage& image, const QString& path, const char* format)
{
    QImageWriter writer(path, format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    bool ok = true;
    for (const IconJob& job : Jobs())
        ok = Save(Render(job.paint, kSize), out.filePath(QString::fromLatin1(job.file)), "png") && ok;

    // The application icon: the sensor drawn at 48 pixels (one image per ICO file).
    ok = Save(Render([](QPainter& p) { SensorBody(p, 1.0); }, 48), out.filePath(QStringLiteral("Sensor.ico")), "ico") && ok;

    QImage background(800, 600, QImage::Format_RGB32);
    QPainter p(&background);
    QLinearGradient g(0, 0, 0, 600);
    g.setColorAt(0, QColor(236, 241, 247));
    g.setColorAt(1, QColor(196, 210, 226));
    p.fillRect(background.rect(), g);
    p.end();
    ok = Save(background, out.filePath(QStringLiteral("background.jpg")), "jpg") && ok;
    return ok ? 0 : 1;
}
