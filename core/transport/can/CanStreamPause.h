#pragma once

// Stops a CAN link's stream while a command runs and starts it again on every way out, each as
// the acquiring flag stands at that moment.

#include "Communicate.h"

#include <functional>
#include <utility>

class StreamPause
{
public:
    StreamPause(Communicate* link, const std::function<void()>& stop, std::function<void()> start)
        : Link(link), Start(std::move(start))
    {
        if (Link->IsAcquireData())
            stop();
    }
    ~StreamPause()
    {
        if (Link->IsAcquireData())
            Start();
    }
    StreamPause(const StreamPause&) = delete;
    StreamPause& operator=(const StreamPause&) = delete;

private:
    Communicate* Link;
    std::function<void()> Start;
};
