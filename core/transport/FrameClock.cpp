/*
 * Shifts lagging frame times through the caller's offset, so that they do not fall behind a shared
 * latest value.
 */
#include "FrameClock.h"

std::atomic<float> LastFrameTime{0.0f};

float LiftFrameTime(float raw, float* offset)
{
    const float last = LastFrameTime.load(std::memory_order_relaxed);
    if (last > raw + *offset)
        *offset = last - raw;
    const float t = raw + *offset;
    float current = LastFrameTime.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so a later time stored by another thread ends the loop.
    while (t > current && !LastFrameTime.compare_exchange_weak(current, t, std::memory_order_relaxed)) {
    }
    return t;
}
