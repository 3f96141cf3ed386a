#include "SensorChart.h"

#include "ChartWindow.h"
#include "FrameClock.h"

#include <QImage>
#include <QPaintEngine>
#include <QStaticText>

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>

namespace {

constexpr double kMinTimeWindow = 0.1;
constexpr double kMaxTimeWindow = 5000.0;
constexpr double kNarrowFactor = 0.85;
constexpr double kWidenFactor = 1.25;
constexpr int kDragThreshold = 15;

// Start values of the extremes (about +-3.4e38) must not show as numbers.
constexpr float kTimeReadoutCut = 200000.0f;
constexpr float kScatterReadoutCut = 2000.0f;

QString Readout(double value)
{
    return QString::number(value, 'f', 4);
}

bool KeyLess(const PlotPoint& a, const PlotPoint& b)
{
    return a.key < b.key;
}

// A header text whose size the layout does not measure again at every replot. A read-out
// changes its digits at every refresh but rarely its form (sign, digit count, point), and the
// digits of the fonts in use share one width; so the size measured for a form serves every
// text of that form until the font changes.
class HeaderText : public QCPTextElement
{
public:
    HeaderText(QCustomPlot* plot, const QString& text) : QCPTextElement(plot, text) {}

protected:
    QSize minimumOuterSizeHint() const override
    {
        Measure();
        return Minimum;
    }
    QSize maximumOuterSizeHint() const override
    {
        Measure();
        return Maximum;
    }

    // The same text as the element draws it, laid out once for as long as text and font stay:
    // the labels never change and a read-out's text is laid out once per refresh, not at every
    // paint of the buffer. Text that has to wrap, or other flags, take the element's own way.
    void draw(QCPPainter* painter) override
    {
        const QFont font = mainFont();
        if (mText != Laid.text() || font != LaidFont) {
            Laid.setTextFormat(Qt::PlainText);
            Laid.setText(mText);
            Laid.prepare(QTransform(), font);
            LaidFont = font;
        }
        const QSizeF size = Laid.size();
        if ((mTextFlags & ~int(Qt::TextWordWrap)) != int(Qt::AlignCenter) || mText.contains(QLatin1Char('\n'))
            || size.width() > mRect.width()) {
            QCPTextElement::draw(painter);
            return;
        }
        painter->setFont(font);
        painter->setPen(QPen(mainTextColor()));
        const QPointF at(mRect.x() + (mRect.width() - size.width()) / 2.0,
                         mRect.y() + (mRect.height() - size.height()) / 2.0);
        painter->drawStaticText(at, Laid);
        mTextBoundingRect = QRectF(at, size).toAlignedRect();
    }

private:
    void Measure() const
    {
        QString form = mText;
        for (QChar& c : form)
            if (c.isDigit())
                c = QLatin1Char('0');
        const QFont font = mainFont();
        if (form == MeasuredForm && font == MeasuredFont)
            return;
        // The form itself is measured, so the size does not depend on which digits it shows.
        const QString shown = mText;
        auto* self = const_cast<HeaderText*>(this);
        self->mText = form;
        Minimum = QCPTextElement::minimumOuterSizeHint();
        Maximum = QCPTextElement::maximumOuterSizeHint();
        self->mText = shown;
        MeasuredForm = form;
        MeasuredFont = font;
    }

    mutable QString MeasuredForm;
    mutable QFont MeasuredFont;
    mutable QSize Minimum;
    mutable QSize Maximum;
    QStaticText Laid;
    QFont LaidFont;
};

// The channel's curve. A chart of thousands of points has many points per pixel column; drawn
// as a polyline, every column then costs two strokes over the column's whole span (down to the
// lowest, up to the highest, down again into the next column), pixel by pixel. Drawn instead as
// one filled run per column, from the column's highest to its lowest point including the parts
// of the segments that cross into it, the curve covers the same pixels at a fraction of the
// cost. With at least two points per column the runs are built straight from the data, in one
// pass and without the graph's sampled copy of it; otherwise from the graph's lines. Smoothed or
// wide lines, sparse points (a narrow window), selections and vector output keep the ordinary
// polyline.
class ChannelGraph : public QCPGraph
{
public:
    ChannelGraph(QCPAxis* keyAxis, QCPAxis* valueAxis) : QCPGraph(keyAxis, valueAxis) {}

protected:
    void draw(QCPPainter* painter) override
    {
        if (!DrawFromData(painter))
            QCPGraph::draw(painter);
    }

    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override
    {
        const QPen pen = painter->pen();
        if (pen.style() == Qt::NoPen || pen.color().alpha() == 0)
            return;
        applyDefaultAntialiasingHint(painter);
        if (!DrawColumns(painter, lines))
            QCPGraph::drawLinePlot(painter, lines);
    }

private:
    // Whether runs can stand for the polyline this painter would draw with the graph's pen.
    bool RunsServe(QCPPainter* painter) const
    {
        const QPen pen = painter->pen();
        const QCPAxis* axis = keyAxis();
        return !painter->antialiasing() && pen.style() == Qt::SolidLine && pen.widthF() <= 1.0
               && pen.color().alpha() == 255 && !painter->modes().testFlag(QCPPainter::pmVectorized)
               && painter->combinedTransform().isIdentity() && painter->device()
               && painter->device()->devicePixelRatioF() == 1.0 && axis && axis->orientation() == Qt::Horizontal;
    }

    bool DrawFromData(QCPPainter* painter) const
    {
        QCPAxis* keys = keyAxis();
        QCPAxis* values = valueAxis();
        if (!keys || !values || mLineStyle != lsLine || !mScatterStyle.isNone() || mBrush.style() != Qt::NoBrush
            || !mSelection.isEmpty() || !mAdaptiveSampling || keys->scaleType() != QCPAxis::stLinear
            || values->scaleType() != QCPAxis::stLinear || keys->range().size() <= 0 || values->range().size() <= 0)
            return false;
        if (mPen.style() == Qt::NoPen || mPen.color().alpha() == 0)
            return true;  // nothing to draw
        painter->setPen(mPen);
        painter->setBrush(Qt::NoBrush);
        applyDefaultAntialiasingHint(painter);
        if (!RunsServe(painter))
            return false;

        // The points that reach into the key range, with one more on either side.
        const QCPGraphDataContainer::const_iterator begin = mDataContainer->findBegin(keys->range().lower);
        const QCPGraphDataContainer::const_iterator end = mDataContainer->findEnd(keys->range().upper);
        const int count = int(end - begin);
        const double span = std::fabs(keys->coordToPixel(keys->range().upper) - keys->coordToPixel(keys->range().lower));
        // Fewer than two points per column: the graph's own lines serve (see drawLinePlot).
        if (count < 2 || count < 2 * span + 2)
            return false;

        // The axes' linear maps, as coordToPixel computes them.
        const double keyLower = keys->range().lower;
        const double keyAt = keys->coordToPixel(keyLower);
        const double keyScale = (keys->coordToPixel(keys->range().upper) - keyAt) / keys->range().size();
        const double valueLower = values->range().lower;
        const double valueAt = values->coordToPixel(valueLower);
        const double valueScale = (values->coordToPixel(values->range().upper) - valueAt) / values->range().size();

        Runs.clear();
        Jumps.clear();
        RunBuilder runs(Runs, Jumps);
        QPointF previous;
        bool havePrevious = false;
        for (QCPGraphDataContainer::const_iterator it = begin; it != end; ++it) {
            const QPointF point(keyAt + (it->key - keyLower) * keyScale, valueAt + (it->value - valueLower) * valueScale);
            if (havePrevious && !runs.Widen(previous, point))
                runs.Segment(previous, point);
            previous = point;
            havePrevious = true;
        }
        runs.Finish();
        PaintRuns(painter);
        return true;
    }

    bool DrawColumns(QCPPainter* painter, const QVector<QPointF>& lines) const
    {
        if (!RunsServe(painter) || lines.size() < 2)
            return false;
        // Runs serve segments that stay within one column or cross into the next; the others
        // (a jump, such as the one from the point before the window) are drawn as lines. When
        // points are sparser than columns, the polyline serves better.
        const int count = lines.size();
        int jumps = 0;
        for (int i = 1; i < count; ++i)
            jumps += Jump(lines[i - 1], lines[i]) ? 1 : 0;
        if (jumps * 8 > count)
            return false;

        Runs.clear();
        Jumps.clear();
        RunBuilder runs(Runs, Jumps);
        for (int i = 1; i < count; ++i)
            runs.Segment(lines[i - 1], lines[i]);
        runs.Finish();
        PaintRuns(painter);
        return true;
    }

    // Collects, segment by segment, each pixel column's run and the segments that jump.
    class RunBuilder
    {
    public:
        RunBuilder(QVector<QRect>& runs, QVector<QLineF>& jumps) : Out(runs), Jumped(jumps) {}

        // Most segments of a dense curve lie within the open column: they only widen its run.
        // Small enough to be inlined into the caller's loop; false leaves the segment to Segment.
        // (Comparisons with a coordinate that is not a number fail.)
        bool Widen(const QPointF& a, const QPointF& b)
        {
            if (!(Open && a.x() >= Left && a.x() < Left + 1.0 && b.x() >= Left && b.x() < Left + 1.0
                  && std::isfinite(a.y()) && std::isfinite(b.y())))
                return false;
            Top = std::min(Top, std::min(a.y(), b.y()));
            Bottom = std::max(Bottom, std::max(a.y(), b.y()));
            return true;
        }

        void Segment(const QPointF& a, const QPointF& b)
        {
            if (Widen(a, b))
                return;
            // A point that is not a number leaves a gap, as in the polyline.
            if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y()))
                return;
            // Far outside any buffer a column number would not fit an int: such a segment, and
            // one that leaves its column for one further than the next, is drawn as a line.
            constexpr double kFar = 1e6;
            if (!(std::fabs(a.x()) < kFar && std::fabs(b.x()) < kFar)) {
                Jumped.append(QLineF(a, b));
                return;
            }
            const int ca = Floor(a.x());
            const int cb = Floor(b.x());
            if (ca == cb) {
                Add(ca, a.y(), b.y());
            } else if (std::abs(cb - ca) > 1) {
                Jumped.append(QLineF(a, b));
            } else {
                // The segment changes column where it crosses the boundary between the two.
                const double boundary = std::max(ca, cb);
                const double t = (boundary - a.x()) / (b.x() - a.x());
                const double y = a.y() + t * (b.y() - a.y());
                Add(ca, a.y(), y);
                Add(cb, y, b.y());
            }
        }

        void Finish() { Flush(); }

    private:
        // std::floor for a coordinate well inside the int range, without a library call.
        static int Floor(double x)
        {
            const int i = int(x);
            return x < i ? i - 1 : i;
        }

        void Add(int c, double y0, double y1)
        {
            const double low = std::min(y0, y1);
            const double high = std::max(y0, y1);
            if (Open && c == Column) {
                Top = std::min(Top, low);
                Bottom = std::max(Bottom, high);
                return;
            }
            Flush();
            Open = true;
            Column = c;
            Left = c;
            Top = low;
            Bottom = high;
        }

        void Flush()
        {
            if (!Open)
                return;
            // Rows as the painter's aliased lines take them: the row whose middle is nearest;
            // columns as they take them for lines steeper than 45 degrees: the one the x lies in.
            const double first = std::floor(Top + 0.5);
            const double last = std::floor(Bottom + 0.5);
            // Far outside the buffer nothing shows; the clip keeps the rest inside the axis rect.
            const double lower = std::max(first, -1.0);
            const double upper = std::min(last, 1e6);
            if (lower <= upper)
                Out.append(QRect(Column, int(lower), 1, int(upper - lower) + 1));
        }

        QVector<QRect>& Out;
        QVector<QLineF>& Jumped;
        int Column = 0;
        double Left = 0.0;  // Column as a coordinate
        double Top = 0.0;
        double Bottom = 0.0;
        bool Open = false;
    };

    void PaintRuns(QCPPainter* painter) const
    {
        const QPen pen = painter->pen();
        if (!WriteRuns(painter, pen.color().rgba())) {
            painter->save();
            painter->setPen(Qt::NoPen);
            painter->setBrush(pen.color());
            painter->drawRects(Runs.constData(), Runs.size());
            painter->restore();
        }
        if (!Jumps.isEmpty())
            painter->drawLines(Jumps.constData(), Jumps.size());
    }

    // A segment that leaves its column for one further than the next, or lies far outside any
    // buffer (where a column number would not fit an int).
    static bool Jump(const QPointF& a, const QPointF& b)
    {
        constexpr double kFar = 1e6;
        if (!(std::fabs(a.x()) < kFar && std::fabs(b.x()) < kFar))
            return std::isfinite(a.x()) && std::isfinite(b.x());
        return std::fabs(std::floor(b.x()) - std::floor(a.x())) > 1.0;
    }

    // One pixel wide runs cost the painter some 35 instructions a pixel (a span, a fill call
    // per row); on the raster engine's own image they are written straight into its pixels,
    // within the clip, as an opaque pen would paint them.
    bool WriteRuns(QCPPainter* painter, QRgb colour) const
    {
        QPaintEngine* engine = painter->paintEngine();
        if (!engine || engine->type() != QPaintEngine::Raster || painter->opacity() != 1.0
            || painter->compositionMode() != QPainter::CompositionMode_SourceOver || qAlpha(colour) != 255)
            return false;
        QPaintDevice* device = engine->paintDevice();
        if (!device || device->devType() != QInternal::Image)
            return false;
        auto* image = static_cast<QImage*>(device);
        const QImage::Format format = image->format();
        // A shared image would be changed for its other owners too.
        if (!image->isDetached()
            || (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_ARGB32
                && format != QImage::Format_RGB32))
            return false;
        QRect clip = image->rect();
        if (painter->hasClipping()) {
            const QRegion region = painter->clipRegion();
            if (region.rectCount() > 1)
                return false;
            clip &= region.boundingRect();
        }
        // bits() would count a detach the image does not need; the data is the engine's own.
        auto* bits = const_cast<uchar*>(image->constBits());
        const qsizetype stride = image->bytesPerLine();
        for (const QRect& run : qAsConst(Runs)) {
            const int x = run.x();
            if (x < clip.left() || x > clip.right())
                continue;
            const int first = std::max(run.top(), clip.top());
            int count = std::min(run.bottom(), clip.bottom()) - first + 1;
            uchar* line = bits + qsizetype(first) * stride + qsizetype(x) * 4;
            // Four rows a step: a run is the column's whole span, often a few hundred rows.
            for (; count >= 4; count -= 4, line += 4 * stride) {
                *reinterpret_cast<quint32*>(line) = colour;
                *reinterpret_cast<quint32*>(line + stride) = colour;
                *reinterpret_cast<quint32*>(line + 2 * stride) = colour;
                *reinterpret_cast<quint32*>(line + 3 * stride) = colour;
            }
            for (; count > 0; --count, line += stride)
                *reinterpret_cast<quint32*>(line) = colour;
        }
        return true;
    }

    // Kept between draws: no allocation per refresh.
    mutable QVector<QRect> Runs;
    mutable QVector<QLineF> Jumps;
};

// The plot's lowest paint buffer, cleared to the plot's own background colour instead of to
// transparency: an opaque buffer reaches the widget as a plain copy, where a transparent one is
// blended pixel by pixel over the background that the plot paints first. Only the lowest buffer
// may be opaque; the colour comes from the plot at every clear, and a background that is not
// one opaque colour (a pattern, a picture) leaves the buffer transparent.
class GroundBuffer : public QCPPaintBufferPixmap
{
public:
    GroundBuffer(const QSize& size, double ratio, std::function<QColor()> ground)
        : QCPPaintBufferPixmap(size, ratio), Ground(std::move(ground))
    {
    }

    void clear(const QColor& colour) override
    {
        const QColor ground = Ground();
        Opaque = ground.isValid();
        mBuffer.fill(Opaque ? ground : colour);
    }
    // Whether the last clear filled the buffer with the plot's background.
    bool IsOpaque() const { return Opaque; }

private:
    std::function<QColor()> Ground;
    bool Opaque = false;
};

} // namespace

SensorChart::SensorChart(QString title, QWidget* parent)
    : QCustomPlot(parent)
    , ChannelName(std::move(title))
{
    plotLayout()->insertRow(0);
    HeaderGrid = new QCPLayoutGrid;
    plotLayout()->addElement(0, 0, HeaderGrid);

    auto addText = [this](int column, const QString& text) {
        auto* element = new HeaderText(this, text);
        HeaderGrid->addElement(0, column, element);
        HeaderTexts.append(element);
        return element;
    };
    addText(0, ChannelName);
    addText(1, QStringLiteral("Value"));
    ValueText = addText(2, QStringLiteral("0"));
    addText(3, QStringLiteral("Max"));
    MaxText = addText(4, QStringLiteral("0"));
    addText(5, QStringLiteral("Min"));
    MinText = addText(6, QStringLiteral("0"));
    addText(7, QStringLiteral("Diff"));
    DiffText = addText(8, QStringLiteral("0"));

    auto* graph = new ChannelGraph(xAxis, yAxis);
    graph->setName(QStringLiteral("Graph 0"));
    graph->setPen(QPen(QColor(0, 0, 255, 255)));
    // A resting sensor's noise fills the auto-scaled chart from top to bottom at every pixel
    // column; smoothing those edges costs most of a refresh and shows nothing more. The graph's
    // adaptive sampling still draws every column's highest and lowest point.
    graph->setAntialiased(false);
    // The legend is never shown; its item would still be measured at every layout pass.
    graph->removeFromLegend();

    // The top and right axes are never shown; their ticks and labels would still be worked out
    // at every replot.
    for (QCPAxis* hidden : {xAxis2, yAxis2}) {
        if (hidden && !hidden->visible()) {
            hidden->setTicks(false);
            hidden->setTickLabels(false);
        }
    }
    // The chart has no selection rectangle or other overlay that would need a buffer of its own:
    // one buffer less to clear and to lay over the others at every paint.
    if (QCPLayer* overlay = layer(QStringLiteral("overlay")))
        overlay->setMode(QCPLayer::lmLogical);
    connect(this, &QCustomPlot::beforeReplot, this, &SensorChart::KeepGroundBuffer);
    // A page refreshes its charts one after the other: painted together in the next pass of the
    // event loop, they reach the screen in one flush instead of one each.
    setPlottingHint(QCP::phImmediateRefresh, false);
}

void SensorChart::Redraw()
{
    // A chart off screen (its page hidden while the page's timer runs on) keeps its points,
    // ranges and read-outs but is drawn only when it is painted again.
    if (!isVisible()) {
        StaleBuffers = true;
        return;
    }
    StaleBuffers = false;
    replot(QCustomPlot::rpRefreshHint);
}

void SensorChart::paintEvent(QPaintEvent* event)
{
    if (StaleBuffers) {
        StaleBuffers = false;
        replot(QCustomPlot::rpQueuedRefresh);
    }
    // The plot paints its background and then lays its buffers over it; an opaque lowest buffer
    // holds that background already.
    auto* ground = mPaintBuffers.isEmpty() ? nullptr : dynamic_cast<GroundBuffer*>(mPaintBuffers.first().data());
    if (!ground || !ground->IsOpaque() || !qFuzzyCompare(bufferDevicePixelRatio(), devicePixelRatioF())) {
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    for (const QSharedPointer<QCPAbstractPaintBuffer>& buffer : qAsConst(mPaintBuffers))
        buffer->draw(&painter);
}

void SensorChart::KeepGroundBuffer()
{
    if (!mPaintBuffers.isEmpty() && dynamic_cast<GroundBuffer*>(mPaintBuffers.first().data()))
        return;
    QSharedPointer<QCPAbstractPaintBuffer> buffer(
        new GroundBuffer(viewport().size(), bufferDevicePixelRatio(), [this] {
            const bool plain = mBackgroundPixmap.isNull() && mBackgroundBrush.style() == Qt::SolidPattern
                               && mBackgroundBrush.color().alpha() == 255;
            return plain ? mBackgroundBrush.color() : QColor();
        }));
    if (mPaintBuffers.isEmpty())
        mPaintBuffers.append(buffer);
    else
        mPaintBuffers.first() = buffer;
}

SensorChart::~SensorChart()
{
    delete[] AllPoints;
}

void SensorChart::SetReadout(QCPTextElement* text, double value)
{
    const QString readout = Readout(value);
    text->setText(readout);
    ReadoutChars = std::max(ReadoutChars, int(readout.size()));
}

void SensorChart::FitHeader()
{
    // Measured only when the chart's width changes or a read-out grows longer than any
    // before it; it never goes back to one row for shorter values, so the plot does not jump.
    if (ReadoutChars == FittedChars && width() == FittedWidth)
        return;
    FittedChars = ReadoutChars;
    FittedWidth = width();
    const int spacing = HeaderGrid->columnSpacing();
    int oneRow = 0;
    const QString widest(ReadoutChars, QLatin1Char('0'));
    for (int i = 0; i < HeaderTexts.size(); ++i) {
        QCPTextElement* text = HeaderTexts[i];
        const QMargins m = text->margins();
        // Read-outs (the even places after the title) as wide as the longest seen so far.
        const bool readout = i > 0 && i % 2 == 0;
        const QString shown = readout && widest.size() > text->text().size() ? widest : text->text();
        oneRow += QFontMetrics(text->font()).horizontalAdvance(shown) + m.left() + m.right() + spacing;
    }
    const QMargins outer = plotLayout()->margins();
    const int columns = oneRow <= width() - outer.left() - outer.right() ? 9 : 5;
    if (columns == HeaderColumns)
        return;
    HeaderColumns = columns;
    for (QCPTextElement* text : HeaderTexts)
        HeaderGrid->take(text);
    HeaderGrid->simplify();
    // Two rows: the title, Value and Max above; Min and Diff below, under Value and Max.
    for (int i = 0; i < HeaderTexts.size(); ++i) {
        if (columns == 9)
            HeaderGrid->addElement(0, i, HeaderTexts[i]);
        else if (i < 5)
            HeaderGrid->addElement(0, i, HeaderTexts[i]);
        else
            HeaderGrid->addElement(1, i - 4, HeaderTexts[i]);
    }
}

void SensorChart::resizeEvent(QResizeEvent* event)
{
    FitHeader();
    QCustomPlot::resizeEvent(event);
}

void SensorChart::RefreshPlot(QVector<double>& x, const QVector<double>& y, float max, float min,
                              float diff)
{
    const int n = std::min(x.size(), y.size());
    QCPGraphData* points = TimeFormPoints(n);
    for (int i = 0; i < n; ++i) {
        points[i].key = x[i];
        points[i].value = y[i];
    }
    ShowTimeForm(max, min, diff);
}

QCPGraphData* SensorChart::TimeFormPoints(int n)
{
    n = std::max(0, n);
    if (graphCount() == 0) {
        Spare.resize(n);
        return Spare.data();
    }
    const QSharedPointer<QCPGraphDataContainer> data = graph(0)->data();
    // Sized once; the next refreshes overwrite the points in place, times ascending as the
    // container keeps them.
    if (data->size() != n)
        data->set(QVector<QCPGraphData>(n), true);
    return n > 0 ? &*data->begin() : nullptr;
}

const QCPGraphData* SensorChart::TimeForm(int* n) const
{
    if (graphCount() == 0) {
        *n = Spare.size();
        return Spare.constData();
    }
    const QSharedPointer<QCPGraphDataContainer> data = graph(0)->data();
    *n = data->size();
    return *n > 0 ? &*data->constBegin() : nullptr;
}

void SensorChart::ShowTimeForm(float max, float min, float diff)
{
    int n = 0;
    const QCPGraphData* x = TimeForm(&n);
    const double width = ChartTimeWindow.load();

    bool hasStart = false;
    double start = 0.0;
    double last = 0.0;
    // One index serves every chart; another thread may reset it, so it is read once and
    // checked against these buffers. An index outside them asks for a new search.
    int first = ChartFirstIndex.load();
    if (first < 0 || first >= n)
        ChartWindowDirty.store(true);
    if (n > 0) {
        last = x[n - 1].key;
        if (ChartWindowDirty.load()) {
            int a = n - 1;
            for (int i = n - 2; i >= 0; --i) {
                if (x[i].key != 0.0)
                    a = i;
                if (last > x[i].key + width) {
                    // The window reaches back to a filled point: the index is settled.
                    if (x[i].key != 0.0)
                        ChartWindowDirty.store(false);
                    break;
                }
            }
            first = a;
            ChartFirstIndex.store(a);
        }
        start = x[first].key;
        hasStart = start != 0.0;
    }

    if (hasStart)
        xAxis->setRange(start, last);

    // Extremes that no value has set yet (about -3.4e38 for the maximum, 3.4e38 for the
    // minimum) would stretch the axis over every float: the axis keeps its range instead.
    if (min <= max && std::isfinite(min) && std::isfinite(max)) {
        const float absDiff = std::fabs(diff);
        const float margin = absDiff < 1e-6f ? 1e-6f : 0.01f * absDiff;
        const float lower = min - margin;
        const float upper = max + margin;
        yAxis->setRange(lower, upper);
    }

    if (n > 0) {
        // The converters lift frame times to LastFrameTime; pull it back when it ran more than
        // a second ahead of what is shown, or raise it when it fell behind.
        const float t = static_cast<float>(last);
        float current = LastFrameTime.load();
        while (current > t + 1.0f || current < t) {
            if (LastFrameTime.compare_exchange_weak(current, t))
                break;
        }
    }

    SetReadout(MaxText, max < -kTimeReadoutCut ? 0.0 : max);
    SetReadout(MinText, min > kTimeReadoutCut ? 0.0 : min);
    SetReadout(DiffText, diff);
    if (n > 0)
        SetReadout(ValueText, x[n - 1].value);
    FitHeader();

    Redraw();
}

void SensorChart::RefreshPlot(const QVector<double>& keys, const QVector<double>& values,
                              float keyLower, float keyUpper, float valueMax, float valueMin,
                              float diff, bool red)
{
    const int n = std::min(keys.size(), values.size());
    if (graphCount() > 0) {
        QCPGraph* graph0 = graph(0);
        if (n == keys.size() && n == values.size())
            graph0->setData(keys, values);
        else
            graph0->setData(keys.mid(0, n), values.mid(0, n));
        graph0->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
        graph0->setPen(QPen(red ? QColor(255, 0, 0, 255) : QColor(0, 0, 255, 255)));
    }
    xAxis->setRange(keyLower, keyUpper);
    yAxis->setRange(valueMin, valueMax);

    SetReadout(MaxText, valueMax < -kScatterReadoutCut ? 0.0 : valueMax);
    SetReadout(MinText, valueMin > kScatterReadoutCut ? 0.0 : valueMin);
    SetReadout(DiffText, diff);
    if (n > 0)
        SetReadout(ValueText, values[n - 1]);
    FitHeader();

    Redraw();
}

void SensorChart::SetChannelName(const QString& name)
{
    ChannelName = name;
}

void SensorChart::SetMaxLength(int length)
{
    MaxLength = length;
}

int SensorChart::GetMaxLength() const
{
    return MaxLength;
}

void SensorChart::ClearPoints()
{
    clearPlottables();
}

void SensorChart::ScaleTimeWindow(double factor)
{
    const double before = ChartTimeWindow.load();
    double width = before * factor;
    if (width < kMinTimeWindow)
        width = kMinTimeWindow;
    if (width > kMaxTimeWindow)
        width = kMaxTimeWindow;
    if (width != before) {
        ChartTimeWindow.store(width);
        ChartWindowDirty.store(true);
    }
}

// The four handlers replace QCustomPlot's own: the chart offers no interactions, and a new
// window shows at each chart's next refresh.
void SensorChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        PressPos = event->pos();
}

void SensorChart::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    ReleasePos = event->pos();
    const int dx = ReleasePos.x() - PressPos.x();
    if (dx > kDragThreshold)
        ScaleTimeWindow(kNarrowFactor);
    else if (dx < -kDragThreshold)
        ScaleTimeWindow(kWidenFactor);
}

void SensorChart::mouseDoubleClickEvent(QMouseEvent*)
{
}

void SensorChart::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta > 0)
        ScaleTimeWindow(kNarrowFactor);
    else if (delta < 0)
        ScaleTimeWindow(kWidenFactor);
}

// ---- trajectory plots -------------------------------------------------------------------

PlotPoint SensorChart::PlanePoint(const _traj_point& p, int plane)
{
    if (plane == 0)
        return {p.x, p.y, p.index};
    if (plane == 1)
        return {p.x, p.z, p.index};
    return {p.y, p.z, p.index};
}

static QString PlaneSuffix(int plane)
{
    if (plane == 0)
        return QStringLiteral(" x-y");
    if (plane == 1)
        return QStringLiteral(" x-z");
    return QStringLiteral(" y-z");
}

void SensorChart::TrajRecPlot(QCustomPlot* plot, _traj_rec* record, QString name)
{
    PlotTrajectory(plot, record, std::move(name));
}

void SensorChart::PGA302CaliPlot(QCustomPlot* plot, _traj_rec* record, QString name)
{
    PlotTrajectory(plot, record, std::move(name));
}

void SensorChart::PlotTrajectory(QCustomPlot* plot, _traj_rec* record, QString name)
{
    if (!plot || !record)
        return;
    const int n = record->point_count - record->skip_head - record->skip_tail;
    if (n < 0 || record->skip_head < 0 || record->skip_tail < 0 || (n > 0 && !record->points))
        return;

    while (plot->graphCount() > 0)
        plot->removeGraph(plot->graphCount() - 1);
    plot->replot(QCustomPlot::rpRefreshHint);

    TrajPlot = plot;
    TrajRecord = record;
    FullGraph = nullptr;
    SelectedGraph = nullptr;
    name += PlaneSuffix(record->plane);

    delete[] AllPoints;
    AllPoints = new (std::nothrow) PlotPoint[2 * static_cast<size_t>(n)];
    SelectedPoints = AllPoints ? AllPoints + n : nullptr;
    PlotCount = AllPoints ? n : 0;
    SelectedCount = 0;
    if (!AllPoints)
        return;

    double minKey = 1e20, maxKey = -1e20, minValue = 1e20, maxValue = -1e20;
    int step = 0;
    int lastSelected = -1;
    for (int k = 0; k < n; ++k) {
        const int r = record->skip_head + k;
        _traj_point& p = record->points[r];
        const PlotPoint point = PlanePoint(p, record->plane);
        minKey = std::min(minKey, point.key);
        maxKey = std::max(maxKey, point.key);
        minValue = std::min(minValue, point.value);
        maxValue = std::max(maxValue, point.value);
        AllPoints[k] = point;

        if (record->manual != 0) {
            if (p.selected == 1)
                SelectedPoints[SelectedCount++] = point;
        } else {
            const double d = lastSelected >= 0 ? distanceSelected(lastSelected, r) : record->min_distance;
            if (step == 0 && d >= record->min_distance) {
                SelectedPoints[SelectedCount++] = point;
                p.selected = 1;
                lastSelected = r;
            } else {
                p.selected = 0;
                if (step == 0)
                    step = -1; // too close: the very next point becomes the candidate
            }
        }
        step = step + 1 < record->sample_step ? step + 1 : 0;
    }
    std::sort(AllPoints, AllPoints + n, KeyLess);
    std::sort(SelectedPoints, SelectedPoints + SelectedCount, KeyLess);

    const double span = std::max(maxKey - minKey, maxValue - minValue);
    const QCPRange keyRange(minKey - 0.05 * span, maxKey + 0.05 * span);
    // The larger top margin leaves room for the legend.
    const QCPRange valueRange(minValue - 0.05 * span, maxValue + 0.12 * span);

    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        if (!axis)
            continue;
        axis->ticker()->setTickCount(10);
        axis->ticker()->setTickStepStrategy(QCPAxisTicker::tssReadability);
    }
    plot->clearGraphs();
    if (QCPAxisRect* rect = plot->axisRect(0))
        rect->setupFullAxesBox(false);
    if (plot->xAxis) {
        plot->xAxis->setRange(keyRange);
        plot->xAxis->grid()->setSubGridVisible(true);
    }
    if (plot->yAxis) {
        plot->yAxis->setRange(valueRange);
        plot->yAxis->grid()->setSubGridVisible(true);
    }
    plot->legend->setVisible(true);
    plot->legend->setSelectableParts(QCPLegend::spItems);
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectAxes | QCP::iSelectLegend
                          | QCP::iSelectPlottables | QCP::iMultiSelect);

    auto addTrajGraph = [plot](const QString& graphName, Qt::GlobalColor colour, int width,
                               const PlotPoint* points, int count) -> QCPGraph* {
        QCPGraph* graph = plot->addGraph();
        if (!graph)
            return nullptr;
        graph->setName(graphName);
        graph->setPen(QPen(QColor(colour), width));
        graph->setLineStyle(QCPGraph::lsNone);
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, width));
        graph->setSelectable(QCP::stMultipleDataRanges);
        QVector<double> keys(count), values(count);
        for (int i = 0; i < count; ++i) {
            keys[i] = points[i].key;
            values[i] = points[i].value;
        }
        graph->setData(keys, values, true);
        return graph;
    };
    FullGraph = addTrajGraph(name + QStringLiteral(" full"), Qt::green, 2, AllPoints, n);
    SelectedGraph = addTrajGraph(name + QStringLiteral(" selected"), Qt::red, 4, SelectedPoints, SelectedCount);

    plot->replot(QCustomPlot::rpRefreshHint);
}

void SensorChart::TrajRecConnectPlot(QCustomPlot* plot)
{
    if (plot)
        connect(plot, &QCustomPlot::plottableClick, this, &SensorChart::OnPlotClick);
}

void SensorChart::PGA302CaliConnectPlot(QCustomPlot* plot)
{
    TrajRecConnectPlot(plot);
}

void SensorChart::OnPlotClick(QCPAbstractPlottable* plottable, int dataIndex, QMouseEvent*)
{
    // Only the two graphs of the last trajectory plot are indexed; anything else (another plot,
    // a graph the page added or put in their place, a stale index) is ignored.
    if (!TrajPlot || !TrajRecord || !AllPoints || !plottable)
        return;
    if (plottable != FullGraph.data() && plottable != SelectedGraph.data())
        return;

    const bool inSelected = plottable->name().contains(QStringLiteral(" selected"));
    const int count = inSelected ? SelectedCount : PlotCount;
    if (dataIndex < 0 || dataIndex >= count)
        return;
    const PlotPoint& point = inSelected ? SelectedPoints[dataIndex] : AllPoints[dataIndex];
    const int r = point.index + TrajRecord->skip_head;
    if (r < 0 || r >= TrajRecord->point_count)
        return;

    _traj_point& p = TrajRecord->points[r];
    // A selected point can always be removed; a new one must keep min_distance.
    if (p.selected != 0 || farEnough(r) == 1) {
        p.selected = p.selected != 0 ? 0 : 1;
        TrajRecord->manual = 1;
    }
    updateTrajRec();
}

void SensorChart::updateTrajRec()
{
    if (!TrajPlot || !TrajRecord || !SelectedPoints)
        return;
    // The block holds PlotCount records; a record shrunk since the plot reads no further.
    const int n = std::min(PlotCount,
                           TrajRecord->point_count - TrajRecord->skip_head - TrajRecord->skip_tail);
    SelectedCount = 0;
    for (int k = 0; k < n; ++k) {
        const _traj_point& p = TrajRecord->points[TrajRecord->skip_head + k];
        if (p.selected != 0)
            SelectedPoints[SelectedCount++] = PlanePoint(p, TrajRecord->plane);
    }
    std::sort(SelectedPoints, SelectedPoints + SelectedCount, KeyLess);

    QCPGraph* selected = SelectedGraph.data();
    if (!selected)
        return;
    QVector<double> keys(SelectedCount), values(SelectedCount);
    for (int i = 0; i < SelectedCount; ++i) {
        keys[i] = SelectedPoints[i].key;
        values[i] = SelectedPoints[i].value;
    }
    selected->data()->clear();
    selected->setData(keys, values, true);
    TrajPlot->replot(QCustomPlot::rpQueuedReplot);
}

int SensorChart::farEnough(int r)
{
    const _traj_rec* rec = TrajRecord;
    if (r <= 0 || r + 1 >= rec->point_count)
        return 1;
    for (int i = r - 1; i >= 0; --i) {
        if (rec->points[i].selected != 0) {
            if (distanceSelected(r, i) < rec->min_distance)
                return 0;
            break;
        }
    }
    for (int i = r + 1; i < rec->point_count; ++i) {
        if (rec->points[i].selected != 0) {
            if (distanceSelected(r, i) < rec->min_distance)
                return 0;
            break;
        }
    }
    return 1;
}

double SensorChart::distanceSelected(int a, int b)
{
    const _traj_point& p = TrajRecord->points[a];
    const _traj_point& q = TrajRecord->points[b];
    const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
