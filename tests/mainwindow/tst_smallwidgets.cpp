// The status lamp, the self-refreshing combo box, the log table and the About dialog.

#include "About.h"
#include "QLedIndicator.h"
#include "ReQComboBox.h"
#include "SystemLogForm.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QDialog>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTranslator>
#include <QtTest>

// Exercises four widgets through their public interface and checks what a user would see: painted
// pixels, popup contents, table cells and dialog layout, plus the pictures and translations stored
// as resources. Qt Test calls each private slot as a test of its own, and the widget tests build
// their objects on the stack, so no widget state passes from one to the next. ledGeometry runs
// once for each row that ledGeometry_data adds. The two colour helpers turn a sampled pixel into a
// yes or no with some tolerance.
class tst_SmallWidgets : public QObject
{
    Q_OBJECT
private slots:
    void ledGeometry_data();
    void ledGeometry();
    void ledColours();
    void comboRefillsBeforeOpening();
    void logNewestOnTop();
    void aboutForm();
    void programResources();
};

namespace {

// The margin of 40 keeps dark greens out: (0, 192, 0) passes, while (0, 28, 0) fails because 28 is
// not above 0 + 40.
bool IsGreen(QRgb c)
{
    return qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 40;
}
// Only neighbouring components are compared, so black and white count as grey too, and red and
// blue may differ by up to 46.
bool IsGrey(QRgb c)
{
    return qAbs(qRed(c) - qGreen(c)) < 24 && qAbs(qGreen(c) - qBlue(c)) < 24;
}

} // namespace

// Each centre is half the size. The two oblong rows swap the axes, so both a wide and a tall
// widget must keep the lamp round and centred.
void tst_SmallWidgets::ledGeometry_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("centre");
    // The lamp is centred and sized by the shorter side: outer ring diameter = side, lamp disc
    // diameter = 0.8 side.
    QTest::newRow("wide") << QSize(30, 24) << QPoint(15, 12);
    QTest::newRow("tall") << QSize(24, 30) << QPoint(12, 15);
    QTest::newRow("large") << QSize(100, 100) << QPoint(50, 50);
}

void tst_SmallWidgets::ledGeometry()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, centre);
    QLedIndicator led;
    led.resize(size);
    led.setChecked(true);
    // grab() paints the widget without showing it. Sampling the image by widget coordinates relies
    // on a device pixel ratio of 1.
    const QImage image = led.grab().toImage();
    const qreal side = qMin(size.width(), size.height());
    // For a side of 24 the lamp radius is 9.6 and the ring radius 12, which puts the samples below
    // at 7, 11 and 14 pixels from the centre.
    const qreal lampRadius = side * 0.4;
    const qreal ringRadius = side * 0.5;
    const QRgb background = image.pixel(0, 0);  // corner: outside every circle

    // Along each axis: lamp inside 0.8 of its radius, ring just outside it, nothing beyond.
    const QList<QPoint> directions = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const QPoint& d : directions) {
        const QPoint inLamp = centre + d * int(lampRadius * 0.8);
        const QPoint inRing = centre + d * int((lampRadius + ringRadius) / 2.0 + 0.5);
        const QPoint outside = centre + d * int(ringRadius + 2.0);
        QVERIFY2(IsGreen(image.pixel(inLamp)), qPrintable(QStringLiteral("lamp at %1,%2").arg(inLamp.x()).arg(inLamp.y())));
        QVERIFY2(IsGrey(image.pixel(inRing)), qPrintable(QStringLiteral("ring at %1,%2").arg(inRing.x()).arg(inRing.y())));
        // The outer sample can miss the image: for 30 x 24 it lies at x = 1 and 29, inside, but at
        // y = -2 and 26, outside. For 100 x 100 all four fall outside and are skipped.
        if (image.rect().contains(outside))
            QCOMPARE(image.pixel(outside), background);
    }
}

void tst_SmallWidgets::ledColours()
{
    QLedIndicator led;
    QCOMPARE(led.minimumSize(), QSize(24, 24));
    QVERIFY(led.isCheckable());
    QVERIFY(!led.isChecked());
    // Reading by name also checks that the colours are declared as properties; an unknown name
    // would yield an invalid QColor.
    QCOMPARE(led.property("onColor1").value<QColor>(), QColor(0, 255, 0));
    QCOMPARE(led.property("onColor2").value<QColor>(), QColor(0, 192, 0));
    QCOMPARE(led.property("offColor1").value<QColor>(), QColor(0, 28, 0));
    QCOMPARE(led.property("offColor2").value<QColor>(), QColor(0, 128, 0));
    led.resize(60, 60);

    // Each call paints afresh, so the result follows the lamp's state at that moment. Pixel (30,
    // 30) is the middle only because of the resize to 60 x 60.
    const auto centre = [&] { return led.grab().toImage().pixel(30, 30); };
    const QRgb off = centre();
    led.setChecked(true);
    const QRgb on = centre();
    // The closest default greens, 192 lit and 128 dark, are 64 apart, so a margin of 60 holds for
    // either pair of colours.
    QVERIFY(qGreen(on) > qGreen(off) + 60);  // lit green is brighter than the dark off green
    QVERIFY(qRed(on) < 30 && qRed(off) < 30);

    // New colours through the properties are what the next paint uses.
    QVERIFY(led.setProperty("onColor1", QColor(255, 0, 0)));
    // setProperty() returns true only for a declared property that accepts the value, so a
    // misspelt name fails here instead of silently creating a dynamic property.
    QVERIFY(led.setProperty("onColor2", QColor(192, 0, 0)));
    const QRgb red = centre();
    QVERIFY(qRed(red) > 180 && qGreen(red) < 30);
    led.setChecked(false);
    // The unlit pixel must match the first one exactly: changing the lit colours leaves the unlit
    // look alone.
    QCOMPARE(centre(), off);
}

void tst_SmallWidgets::comboRefillsBeforeOpening()
{
    QWidget host;
    // Declared after its parent, the combo is destroyed first and leaves the host's child list, so
    // the host does not delete a stack object.
    ReQComboBox combo(&host);
    combo.addItem(QStringLiteral("stale"));
    int itemsWhenPopupOpened = -1;
    // A directly connected receiver refills the list; the popup then shows the new items.
    connect(&combo, &ReQComboBox::aboutToShowCustom, &combo, [&] {
        // A failure here leaves only the lambda: it is recorded and the refill is skipped, then
        // the test body runs on.
        QVERIFY(!combo.view()->isVisible());
        combo.clear();
        combo.addItems({QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")});
    });
    QSignalSpy spy(&combo, &ReQComboBox::aboutToShowCustom);
    host.show();
    combo.showPopup();
    // Two rows prove that the stale item was cleared; merely appending would give three.
    itemsWhenPopupOpened = combo.view()->model()->rowCount();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(itemsWhenPopupOpened, 2);
    QVERIFY(combo.view()->isVisible());
    combo.hidePopup();
}

void tst_SmallWidgets::logNewestOnTop()
{
    SystemLogForm form;
    QCOMPARE(form.objectName(), QStringLiteral("SystemLogForm"));
    // The lookup goes by object name and gives null when nothing matches, hence the check before
    // the view is used.
    auto* view = form.findChild<QTableView*>(QStringLiteral("LogTableView"));
    QVERIFY(view);
    QAbstractItemModel* model = view->model();
    QVERIFY(model);
    QCOMPARE(model->columnCount(), 5);
    const QStringList headers{QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("级别"), QStringLiteral("代码"),
                              QStringLiteral("内容")};
    for (int c = 0; c < 5; ++c)
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), headers.at(c));

    // Pairs the values put into a log with the text expected in its five table cells.
    struct Entry
    {
        int index;
        QDateTime time;
        int level;
        int code;
        QString content;
        QStringList row;
    };
    // The first entry pins zero padding in the time and a negative code. The second shows that an
    // invalid time becomes an empty cell, while zero numbers are still written as "0".
    const QList<Entry> entries = {
        {1, QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), 2, -17, QStringLiteral("first"),
         {QStringLiteral("1"), QStringLiteral("2024-03-05 07:08:09"), QStringLiteral("2"), QStringLiteral("-17"), QStringLiteral("first")}},
        {2, QDateTime(), 0, 0, QString(), {QStringLiteral("2"), QString(), QStringLiteral("0"), QStringLiteral("0"), QString()}},
    };
    for (const Entry& e : entries) {
        SystemLog log;
        log.SetIndex(e.index);
        log.SetTime(e.time);
        log.SetLevel(e.level);
        log.SetCode(e.code);
        log.SetContent(e.content);
        form.AddLog(log);
    }
    // Below, 1 - row turns model row 0 into entry 1 and model row 1 into entry 0.
    QCOMPARE(model->rowCount(), 2);
    // The second entry stands on top, the first moved to row 1.
    for (int row = 0; row < 2; ++row)
        for (int c = 0; c < 5; ++c)
            QCOMPARE(model->index(row, c).data().toString(), entries.at(1 - row).row.at(c));

    SystemLog blank;
    QVERIFY(!blank.GetTime().isValid());
    QCOMPARE(blank.GetIndex() + blank.GetLevel() + blank.GetCode(), 0);
    QVERIFY(blank.GetContent().isEmpty());
}

void tst_SmallWidgets::aboutForm()
{
    About about;
    QCOMPARE(about.objectName(), QStringLiteral("About"));
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.size(), QSize(504, 138));
    QCOMPARE(about.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    auto* grid = about.findChild<QGridLayout*>(QStringLiteral("gridLayout"));
    QVERIFY(grid);
    const struct
    {
        const char* name;
        int row, column;
    } cells[] = {{"label", 0, 0}, {"label_5", 0, 1}, {"label_2", 1, 0}, {"label_3", 1, 1}, {"label_4", 1, 2}, {"OkButton", 2, 0}};
    for (const auto& cell : cells) {
        QLayoutItem* item = grid->itemAtPosition(cell.row, cell.column);
        // An empty grid cell gives a null item, so item and widget are tested before the name is
        // read. The expected name doubles as the failure message.
        QVERIFY2(item && item->widget() && item->widget()->objectName() == QLatin1String(cell.name), cell.name);
    }
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("version: "));
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("label_5"))->text(), QStringLiteral("2.1.1.84"));

    // OK closes a modal run of the dialog.
    QTimer::singleShot(0, &about, [&] { about.findChild<QPushButton*>(QStringLiteral("OkButton"))->click(); });
    // exec() runs the event loop in which the zero timer fires, so the click has to be scheduled
    // beforehand. OK closes the dialog without accepting it, hence Rejected.
    QCOMPARE(about.exec(), int(QDialog::Rejected));
    QVERIFY(!about.isVisible());
}

void tst_SmallWidgets::programResources()
{
    // Every picture the program and the plug-ins look up by path, and the translation files.
    const QStringList images = {
        QStringLiteral("Sensor.ico"), QStringLiteral("Setting.png"), QStringLiteral("Protocol.png"),
        QStringLiteral("Protocol2.png"), QStringLiteral("Zero.png"), QStringLiteral("Pause.png"),
        QStringLiteral("Recover.png"), QStringLiteral("Save.png"), QStringLiteral("Copy.png"),
        QStringLiteral("About.png"), QStringLiteral("Configuration.png"), QStringLiteral("Display.png"),
        QStringLiteral("Start.png"), QStringLiteral("Stop.png"), QStringLiteral("Mark.png"),
        QStringLiteral("Inspect.png"), QStringLiteral("Chart.png"), QStringLiteral("Paste.png"),
        QStringLiteral("Calculate.png"), QStringLiteral("Switch.png"), QStringLiteral("Matrix.png"),
        QStringLiteral("Connect.png"), QStringLiteral("Position.png"), QStringLiteral("CalibrationMark.png"),
        QStringLiteral("Delivery.png"), QStringLiteral("Calibration.png"), QStringLiteral("Sensor.png"),
        QStringLiteral("background.jpg")};
    for (const QString& name : images) {
        const QImage image(QStringLiteral(":/Quellmark/Resources/") + name);
        // An image is null if its path is missing or if no image plugin can decode it, so this
        // covers the .ico and .jpg formats as well.
        QVERIFY2(!image.isNull(), qPrintable(name));
    }
    for (const char* lang : {"en", "zh", "ja"}) {
        QTranslator translator;
        QVERIFY2(translator.load(QStringLiteral(":/Quellmark/quellmark_%1.qm").arg(QLatin1String(lang))), lang);
    }
}

// Widgets need a QApplication, which this macro creates. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_SmallWidgets)
#include "tst_smallwidgets.moc"
