/*
 * Measures the widgets of a laid-out page and words a finding for each text or control that does
 * not fit. A first pass over the page's child widgets compares labels and buttons with the width
 * their text needs, and looks for sideways scrolling and controls beyond the window's edge. A
 * second pass measures table headers and cells, which are painted from the model and are not
 * widgets. Sizes are taken as they stand, so the window must be shown and laid out before the
 * call.
 */
#include "ReadabilityCheck.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSize>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>

QStringList UnreadableTexts(QWidget* window, QWidget* page, const QSize& screen)
{
    QStringList found;
    // A window that needs more than the screen would be cut by it.
    if (window->width() > screen.width() || window->height() > screen.height())
        found << QStringLiteral("the window needs %1 x %2 px").arg(window->width()).arg(window->height());
    const QRect shown = window->rect();
    auto name = [](const QWidget* w) {
        return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    };
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // isVisible is also false when a parent is hidden, so pages of a tab or stack that are not
        // in front are skipped.
        if (!w->isVisible() || w->width() <= 0)
            continue;
        // Window coordinates; mapTo requires the window to be an ancestor of the widget.
        const QRect where(w->mapTo(window, QPoint(0, 0)), w->size());
        QString text;
        // Only the button branch fills text and room; labels and scroll areas report for
        // themselves and leave the loop at the empty-text test.
        int room = 0;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // A label with word wrap may be narrower than its hint, since it breaks its lines.
            if (!label->wordWrap() && !label->text().isEmpty() && label->width() < label->sizeHint().width())
                found << QStringLiteral("\"%1\" is cut (%2 of %3 px)")
                             .arg(label->text())
                             .arg(label->width())
                             .arg(label->sizeHint().width());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // The room the style leaves for the text, its own frame, padding and indicator off.
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QStyle::SubElement contents = qobject_cast<QPushButton*>(w)
                                                    ? QStyle::SE_PushButtonContents
                                                    : qobject_cast<QCheckBox*>(w) ? QStyle::SE_CheckBoxContents
                                                                                  : QStyle::SE_RadioButtonContents;
            text = button->text();
            room = button->style()->subElementRect(contents, &option, button).width();
            // The icon shares the contents rectangle with the text: 80 px with a 16 px icon leave
            // 60, 4 px being the gap.
            if (!button->icon().isNull())
                room -= button->iconSize().width() + 4;
        } else if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            // The maximum is 0 when the contents fit. Table views are scroll areas too and are
            // tested here as well.
            if (area->horizontalScrollBar()->maximum() > 0)
                found << QStringLiteral("%1 must be scrolled sideways (%2 px)")
                             .arg(name(w))
                             .arg(area->horizontalScrollBar()->maximum());
        }
        // Controls inside a scroll area may lie beyond its view: it scrolls up and down, and
        // its sideways scroll bar is a finding of its own.
        bool inScrolledPage = false;
        // The walk stops at the page, so a scroll area around the page itself does not excuse a
        // control.
        for (QWidget* up = w->parentWidget(); up && up != page && !inScrolledPage; up = up->parentWidget())
            inScrolledPage = qobject_cast<QScrollArea*>(up) != nullptr;
        // One pixel of overhang is tolerated: in a window 800 px wide, right() is 799, so a
        // control ending at 800 passes and one at 801 is reported.
        if (!inScrolledPage && (where.right() > shown.right() + 1 || where.bottom() > shown.bottom() + 1) &&
            (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)))
            found << QStringLiteral("%1 lies outside the window at %2,%3").arg(name(w)).arg(where.right()).arg(where.bottom());
        if (text.isEmpty())
            continue;
        // Each line is measured alone, as the advance of the whole text would add the lines up.
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString& line : lines)
            if (w->fontMetrics().horizontalAdvance(line) > room)
                found << QStringLiteral("\"%1\" is cut (%2 of %3 px)")
                             .arg(line)
                             .arg(room)
                             .arg(w->fontMetrics().horizontalAdvance(line));
    }
    // Table texts: each shown cell and header against its column.
    for (QTableView* view : page->findChildren<QTableView*>()) {
        if (!view->isVisible() || !view->model())
            continue;
        const QAbstractItemModel* model = view->model();
        for (int c = 0; c < model->columnCount(); ++c) {
            if (view->isColumnHidden(c))
                continue;
            const int width = view->columnWidth(c);
            const QString header = model->headerData(c, Qt::Horizontal).toString();
            // The 8 px stand for the margins beside the text: in a column of 100 px a text of 92
            // passes and one of 93 is cut.
            if (view->horizontalHeader()->isVisible() &&
                view->horizontalHeader()->fontMetrics().horizontalAdvance(header) + 8 > width)
                found << QStringLiteral("header \"%1\" is cut (%2 px)").arg(header).arg(width);
            for (int r = 0; r < model->rowCount(); ++r) {
                const QModelIndex index = model->index(r, c);
                // A widget set on a cell is a child of the view and was met in the first pass; a
                // spanning cell has more room than its own column.
                if (view->indexWidget(index) || view->columnSpan(r, c) > 1)
                    continue;
                for (const QString& line : model->data(index).toString().split(QLatin1Char('\n')))
                    if (view->fontMetrics().horizontalAdvance(line) + 8 > width)
                        found << QStringLiteral("cell \"%1\" is cut (%2 px)").arg(line).arg(width);
            }
        }
    }
    // The same text cut at the same width in several rows is reported once.
    found.removeDuplicates();
    return found;
}

