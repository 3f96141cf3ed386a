// The mass and centre-of-gravity table in the program's window on a 1366 x 768 screen, with the
// plug-in loaded from the program's plug-in folder: readings of a realistic width typed into
// every pose cell, and the widest results, leave the window as wide as the screen, with the
// last column and the Calculate button in it.

#include "AlmanacRig.h"
#include "MainWindowProbe.h"
#include "PromptRecorder.h"
#include "ReadabilityCheck.h"

#include "MainWindow.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// A change of size travels up the widget tree one level per turn of the event loop (each
// layout posts its request to the one above): as many turns as the tree is deep, and more.
void SettleLayouts()
{
    for (int turn = 0; turn < 20; ++turn)
        QApplication::processEvents();
}

}  // namespace

class TestMassTableFit : public QObject
{
    Q_OBJECT
private slots:
    void typedValuesFitALaptopScreen();
};

void TestMassTableFit::typedValuesFitALaptopScreen()
{
    // A desktop's font: the offscreen platform's own is 12 points, a desktop's 9.
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    PromptRecorder prompts;
    MainWindow::SetPluginFolder(QStringLiteral(ALMANAC_PLUGIN_DIR));
    MainWindow window;
    MainWindowProbe probe(&window);
    window.show();
    probe.ConfirmSensor();
    const QSize screen(1366, 768);
    window.resize(screen);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* page = probe.Page(QStringLiteral("ConfigForm"));
    QVERIFY(page);
    probe.NavAction(QStringLiteral("Configuration"))->trigger();
    auto* tabs = Named<QTabWidget>(page, "ConfigTabWidget");
    QWidget* mass = TabByText(tabs, QStringLiteral("mcog caculate"));
    QVERIFY(mass);
    tabs->setCurrentWidget(mass);
    auto* view = Named<QTableView>(mass, "DataTableView");
    auto* model = qobject_cast<QStandardItemModel*>(view->model());
    auto* calculate = Named<QPushButton>(mass, "CalculateButton");
    QVERIFY(view && model && calculate);
    QCOMPARE(model->columnCount(), 7);
    QApplication::processEvents();
    QCOMPARE(window.width(), screen.width());

    // Typed as a user types them: an editor per cell, closed with Enter.
    const QString reading = QStringLiteral("-12345.678");
    for (int row = 0; row < 3; ++row) {
        for (int column = 1; column <= 6; ++column) {
            const QModelIndex index = model->index(row, column);
            view->setCurrentIndex(index);
            view->edit(index);
            QLineEdit* editor = nullptr;
            for (QLineEdit* e : view->viewport()->findChildren<QLineEdit*>())
                if (e->isVisible())
                    editor = e;
            QVERIFY2(editor, qPrintable(QStringLiteral("no editor for cell (%1, %2)").arg(row).arg(column)));
            editor->selectAll();
            QTest::keyClicks(editor, reading);
            // While the editor is open too: a window asked to be wider grows on a real screen
            // and does not narrow again.
            SettleLayouts();
            QVERIFY2(window.minimumSizeHint().width() <= screen.width(),
                     qPrintable(QStringLiteral("editing cell (%1, %2): the table asks for %3 px, the window for %4")
                                    .arg(row)
                                    .arg(column)
                                    .arg(view->minimumWidth())
                                    .arg(window.minimumSizeHint().width())));
            QTest::keyClick(editor, Qt::Key_Return);
            // The delegate commits on its next turn of the event loop.
            QTRY_COMPARE(index.data().toString(), reading);
        }
    }
    // The widest results the calculation writes.
    for (int column = 1; column <= 4; ++column)
        model->item(4, column)->setText(QStringLiteral("-1.23457e-05"));
    SettleLayouts();

    // Everything in reach at the screen's width: the window no wider, the Mz column whole
    // inside the table's viewport (not scrolled to) and inside the window, the Calculate
    // button whole inside the window, no text cut.
    const int mz = 6;
    QCOMPARE(model->headerData(mz, Qt::Horizontal).toString(), QStringLiteral("Mz"));
    auto inReach = [&](const QString& when) {
        QVERIFY2(window.width() <= screen.width(), qPrintable(when + QString::number(window.width())));
        QVERIFY2(window.minimumSizeHint().width() <= screen.width(),
                 qPrintable(when + QString::number(window.minimumSizeHint().width())));
        QCOMPARE(view->horizontalScrollBar()->value(), 0);
        const int mzRight = view->horizontalHeader()->sectionViewportPosition(mz) + view->columnWidth(mz);
        QVERIFY2(mzRight <= view->viewport()->width(),
                 qPrintable(when + QStringLiteral("Mz ends at %1, the table shows %2").arg(mzRight).arg(view->viewport()->width())));
        const QPoint mzEnd = view->viewport()->mapTo(&window, QPoint(mzRight - 1, 0));
        QVERIFY2(mzEnd.x() < window.width(), qPrintable(when + QStringLiteral("Mz ends at x %1").arg(mzEnd.x())));
        QVERIFY(calculate->isVisible());
        const QRect button(calculate->mapTo(&window, QPoint(0, 0)), calculate->size());
        QVERIFY2(window.rect().contains(button), qPrintable(when + QStringLiteral("Calculate at %1,%2 %3x%4")
                                                                       .arg(button.x())
                                                                       .arg(button.y())
                                                                       .arg(button.width())
                                                                       .arg(button.height())));
        const QStringList unreadable = UnreadableTexts(&window, page, screen);
        QVERIFY2(unreadable.isEmpty(), qPrintable(when + unreadable.join(QLatin1Char('\n'))));
    };
    inReach(QStringLiteral("typed: "));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(prompts.prompts.isEmpty());
}

QTEST_MAIN(TestMassTableFit)
#include "tst_masstablefit.moc"
