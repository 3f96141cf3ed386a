/*
 * Links a caller directly to a simulated device on a clock of its own, which waiting moves forward
 * without real time passing.
 */
#include "ScriptedLink.h"

void ScriptedLink::Pull()
{
    Input += Device.TakeOutput(Now);
}

void ScriptedLink::DiscardInput()
{
    Pull();
    Input.clear();
}

void ScriptedLink::Send(const QByteArray& bytes)
{
    Sent.append(bytes);
    Device.Receive(bytes, Now);
    if (OnSend)
        OnSend(bytes);
}

bool ScriptedLink::WaitInput(int ms)
{
    const int before = Input.size();
    Pull();
    if (Input.size() > before)
        return true;
    const int64_t next = Device.NextEventMs(Now);
    // With Now 100, ms 50 and an event at 130, the clock stops at 130, not 150. An overdue event
    // does not turn it back.
    if (next >= 0 && next <= Now + ms) {
        Now = std::max<qint64>(Now, next);
        Pull();
        return Input.size() > before;
    }
    Now += ms;
    return false;
}

qint64 ScriptedLink::PendingInput()
{
    Pull();
    return Input.size();
}

QByteArray ScriptedLink::TakeInput()
{
    Pull();
    QByteArray taken;
    taken.swap(Input);
    return taken;
}
