#pragma once

// Device families as the configuration page groups them: which family shows which groups,
// which family reads and writes which register. A family is the platform type, the low six
// bits of the device's platform byte (0-63).

#include <QString>

#include <array>
#include <cstdint>
#include <initializer_list>

// A set of platform types 0-63.
class PlatformSet
{
public:
    constexpr PlatformSet() = default;
    // Single types and ranges: PlatformSet::Of({5, 17}) | PlatformSet::Range(21, 23).
    static PlatformSet Of(std::initializer_list<int> types);
    static PlatformSet Range(int first, int last);
    static PlatformSet All();
    static PlatformSet None() { return PlatformSet(); }

    bool Contains(int type) const { return type >= 0 && type < 64 && (Bits >> type) & 1u; }
    bool IsEmpty() const { return Bits == 0; }
    PlatformSet operator|(PlatformSet other) const { return PlatformSet(Bits | other.Bits); }
    PlatformSet Without(PlatformSet other) const { return PlatformSet(Bits & ~other.Bits); }
    bool operator==(PlatformSet other) const { return Bits == other.Bits; }

private:
    explicit constexpr PlatformSet(uint64_t bits) : Bits(bits) {}
    uint64_t Bits = 0;
};

namespace Families {
// The families whose refresh reads the moving-average time gap; the same families show the
// mass, address and baud-rate groups.
PlatformSet MovingAverage();
// The families that cannot read or write the ordinary registers (system parameters instead).
PlatformSet SystemParameter();  // 19, 20
PlatformSet TcpParameter();     // 10, 31, 32, 35
PlatformSet BaudWrite();        // the baud code is written to 396
PlatformSet FpsWrite();         // the frame-rate code is written to 398
PlatformSet DevIdWrite();       // the device id is written to 397
}  // namespace Families

// What a family does to one control: leaves it as the page's first layout has it (before any
// device), shows it or hides it.
enum class Visibility : char { Keep, Show, Hide };

// The controls whose visibility depends on the family.
enum VisibilityControl : int {
    kVisSysParams,        // "system parameters"
    kVisMassCentre,       // "Mass mcog"
    kVisAngleFilterAvg,   // "Installation Angle", "Filter select", "MovingAVG parameters"
    kVisIpPort,           // "Ip Address/Port"
    kVisControllerIp,     // the controller's label and address
    kVisBaudFps,          // "Baudrate/fps/devid Setting" (titled by the row)
    kVisBaud,             // "Baudrate: " and its combo
    kVisFpsLabel,         // "fps: "
    kVisFpsCombo,         // the fps combo
    kVisDevId,            // "devid: " and its field
    kVisType8Groups,      // "ft bias", "Coef settings", "force parameters", "PID parameters"
    kVisTcp,              // "TCP parameters(X/Y/Z/A/B/C)"
    kVisControlCount
};

struct VisibilityRow
{
    std::array<Visibility, kVisControlCount> controls{};
    // Title of the baud/fps/devid group when the row shows it; empty otherwise.
    const char* baudFpsTitle = nullptr;
};

// The row of the visibility table for a platform type (any int; only the low six bits count).
VisibilityRow VisibilityFor(int platformType);

// Which of the three bytes of registers 396-398 a refresh puts into controls.
struct BaudFpsFill
{
    bool baud = false;
    bool devId = false;
    bool fps = false;
};
BaudFpsFill BaudFpsFillFor(int platformType);
