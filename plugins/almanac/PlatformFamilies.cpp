/*
 * Sorts the 64 platform types into families held as 64-bit masks, then answers two questions from
 * them: what a type does to the page's controls, and which bytes of registers 396-398 a refresh
 * puts into controls. Both lookups reduce their argument to its low six bits, so 72 is handled as
 * type 8. The one piece of stored data is a constant table built on first use, so calls may come
 * in any order.
 */
#include "PlatformFamilies.h"

PlatformSet PlatformSet::Of(std::initializer_list<int> types)
{
    // The 1 is widened to 64 bits before the shift, which types above 31 need; numbers outside
    // 0-63 are dropped, as shifting by them would be undefined.
    uint64_t bits = 0;
    for (int t : types)
        if (t >= 0 && t < 64)
            bits |= uint64_t(1) << t;
    return PlatformSet(bits);
}

// Both ends are included; a first above last gives the empty set.
PlatformSet PlatformSet::Range(int first, int last)
{
    uint64_t bits = 0;
    for (int t = first; t <= last; ++t)
        if (t >= 0 && t < 64)
            bits |= uint64_t(1) << t;
    return PlatformSet(bits);
}

PlatformSet PlatformSet::All()
{
    return PlatformSet(~uint64_t(0));
}

namespace Families {

PlatformSet MovingAverage()
{
    return PlatformSet::Of({5, 17, 18, 25, 26, 33, 34, 51, 53, 56}) | PlatformSet::Range(21, 23)
           | PlatformSet::Range(28, 30) | PlatformSet::Range(36, 39) | PlatformSet::Range(41, 43)
           | PlatformSet::Range(46, 49);
}

PlatformSet SystemParameter()
{
    return PlatformSet::Of({19, 20});
}

PlatformSet TcpParameter()
{
    return PlatformSet::Of({10, 31, 32, 35});
}

PlatformSet BaudWrite()
{
    return PlatformSet::Of({0, 1, 5, 11, 13, 17, 18, 51, 53, 57}) | PlatformSet::Range(21, 26)
           | PlatformSet::Range(28, 30) | PlatformSet::Of({33, 34}) | PlatformSet::Range(36, 49);
}

PlatformSet FpsWrite()
{
    return PlatformSet::Of({2, 9, 15, 16, 50});
}

PlatformSet DevIdWrite()
{
    return PlatformSet::Of({4, 12, 14});
}

}  // namespace Families

namespace {

constexpr Visibility K = Visibility::Keep;
constexpr Visibility S = Visibility::Show;
constexpr Visibility H = Visibility::Hide;

struct TableRow
{
    PlatformSet types;
    VisibilityRow row;
};

// One row per family group, columns in VisibilityControl order:
// sys, mass, angle/filter/avg, ip, controller, baudfps, baud, fpslabel, fpscombo, devid, type-8, tcp.
const TableRow* Table(int* count)
{
    // The type sets do not overlap and together cover 0-63, so row order decides nothing. A type
    // added to a second row would be answered by the earlier one.
    static const TableRow rows[] = {
        {PlatformSet::Of({0, 1, 7, 11, 13, 24, 40, 44, 45, 57}),
         {{H, H, K, H, H, S, S, K, H, K, H, H}, "Baudrate Setting"}},
        {PlatformSet::Of({19, 20}), {{K, H, H, H, H, H, K, K, H, K, H, H}, nullptr}},
        {PlatformSet::Of({2, 8, 9, 15, 16, 50, 60}), {{H, H, K, S, H, S, H, S, S, H, H, H}, "fps Setting"}},
        {PlatformSet::Of({3}), {{H, H, K, S, S, H, H, K, H, K, H, H}, nullptr}},
        {PlatformSet::Of({4, 12, 14}), {{H, H, K, S, H, S, H, K, H, K, H, H}, "devid Setting"}},
        {Families::MovingAverage(), {{H, S, K, S, S, S, S, H, H, K, H, H}, "Baudrate Setting"}},
        {PlatformSet::Of({6, 10, 31, 32, 35}), {{H, S, K, H, H, H, K, K, K, K, H, S}, nullptr}},
        {PlatformSet::Of({27, 52, 54, 55, 58, 59, 61, 62, 63}), {{H, H, K, H, H, H, K, K, K, K, H, H}, nullptr}},
    };
    *count = int(sizeof rows / sizeof rows[0]);
    return rows;
}

}  // namespace

VisibilityRow VisibilityFor(int platformType)
{
    const int type = platformType & 0x3F;
    int count = 0;
    const TableRow* rows = Table(&count);
    for (int i = 0; i < count; ++i) {
        if (!rows[i].types.Contains(type))
            continue;
        // A copy, so that the change for type 8 does not reach the static row, which also serves
        // types such as 2 and 9.
        VisibilityRow row = rows[i].row;
        // The ft bias button and the coefficient, force and PID groups belong to type 8 alone.
        if (type == 8)
            row.controls[kVisType8Groups] = Visibility::Show;
        return row;
    }
    // Value-initialised entries are Keep, the enumerator with value 0, so a type without a row
    // would leave the controls alone.
    return VisibilityRow();
}

// The four sets tested are disjoint, so at most one branch applies: type 5 gets baud and devId,
// type 2 gets fps, type 7 gets nothing.
BaudFpsFill BaudFpsFillFor(int platformType)
{
    const int type = platformType & 0x3F;
    BaudFpsFill fill;
    if (PlatformSet::Of({0, 1, 11, 13, 24, 40, 44, 45, 57}).Contains(type)) {
        fill.baud = true;
    } else if (Families::FpsWrite().Contains(type)) {
        fill.fps = true;
    } else if (Families::DevIdWrite().Contains(type)) {
        fill.devId = true;
    } else if (Families::MovingAverage().Contains(type)) {
        fill.baud = true;
        fill.devId = true;
    }
    return fill;
}
