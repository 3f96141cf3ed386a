#pragma once

// Stops a CAN link's stream while a command runs and starts it again on every way out, each as
// the acquiring flag stands at that moment.

#include "Communicate.h"

#include <functional>
#include <utility>

class CanStreamPause
{
public:
    CanStreamPause(Communicate* link, const std::function<void()>& stop, std::function<void()> start)
        : Link(link), Start(std::move(start))
    {
        if (Link->IsAcquireData())
            stop();
    }
    ~CanStreamPause()
    {
        if (Link->IsAcquireData())
            Start();
    }
    CanStreamPause(const CanStreamPause&) = delete;
    CanStreamPause& operator=(const CanStreamPause&) = delete;

private:
    Communicate* Link;
    std::function<void()> Start;
};
