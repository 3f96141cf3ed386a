#pragma once

// Records a trajectory page hands to SensorChart's trajectory plots. The layout is shared with
// that page, so field order and widths are fixed.

#include <cstdint>

struct _traj_point
{
    double x;
    double y;
    double z;
    double extra[3];   // filled by the trajectory page; the chart carries them unread
    int32_t index;     // position among the plotted points (position in points minus skip_head)
    int32_t selected;  // 1 selected, 0 not
};

struct _traj_rec
{
    int32_t skip_head;    // points at the start of points that are not plotted
    int32_t skip_tail;    // points at the end of points that are not plotted
    int32_t sample_step;  // automatic selection considers every sample_step-th point
    int32_t point_count;  // entries in points
    int32_t reserved;     // the trajectory page's own; the chart does not read it
    int32_t plane;        // 0 x-y, 1 x-z, anything else y-z
    int32_t manual;       // nonzero: the selected flags were edited and are kept as they are
    _traj_point* points;
    double min_distance;  // least distance between neighbouring selected points
};

// One drawn point: its plane coordinates and its index among the plotted points.
struct PlotPoint
{
    double key;
    double value;
    int32_t index;
};
