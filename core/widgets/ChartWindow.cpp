#include "ChartWindow.h"

std::atomic<double> ChartTimeWindow{4.0};
std::atomic<int> ChartFirstIndex{0};
std::atomic<bool> ChartWindowDirty{true};
