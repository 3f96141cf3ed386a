#pragma once

// Whether a page is readable as it is shown: every label, button, check box, table header and
// table cell wide enough for its text, no control of the page outside the window (inside a
// scroll area only up and down), no scroll area that must be scrolled sideways, and a window
// no larger than the screen it is meant for. For the screenshot tools and the layout tests.

#include <QString>
#include <QStringList>

class QSize;
class QWidget;

// One line per finding; empty when everything is whole and in reach.
QStringList UnreadableTexts(QWidget* window, QWidget* page, const QSize& screen);
