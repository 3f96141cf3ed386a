#include "ConnectionStateMachine.h"

#include <utility>

ConnectionStateMachine::ConnectionStateMachine(Actions actions, QObject* parent)
    : QObject(parent), Do(std::move(actions))
{
    DisconnectTimer.setSingleShot(true);
    // The waits are minimum settling times: a coarse timer may fire up to 5 % early.
    DisconnectTimer.setTimerType(Qt::PreciseTimer);
    connect(&DisconnectTimer, &QTimer::timeout, this, &ConnectionStateMachine::DisconnectStep);
}

void ConnectionStateMachine::SetKind(LinkKind kind)
{
    if (Kind == kind)
        return;
    Kind = kind;
    // Only the idle text depends on the selected kind ("Connect" or "Listen").
    if (CurrentState == State::Idle)
        emit StateChanged(CurrentState);
}

void ConnectionStateMachine::Enter(State state)
{
    CurrentState = state;
    emit StateChanged(state);
}

void ConnectionStateMachine::Press()
{
    switch (CurrentState) {
    case State::Idle: {
        QString error;
        OpenKind = Kind;
        if (Kind == LinkKind::Server) {
            if (Do.startListening(&error))
                Enter(State::Listening);
            else
                emit Failed(error);
            return;
        }
        // Disabled before the start, so a press that arrives while the controller waits for
        // the previous transport cannot start a second attempt.
        Enter(State::Connecting);
        if (!Do.startLink(&error)) {
            // The controller may already have reported the failure; the user still learns why.
            if (CurrentState == State::Connecting)
                Enter(StateAfterFailure());
            emit Failed(error);
        }
        return;
    }
    case State::Connected:
        Disconnect();
        return;
    case State::Listening:
        Do.stopListening();
        Enter(State::Idle);
        return;
    case State::Connecting:
    case State::Disconnecting:
        return;
    }
}

ConnectionStateMachine::State ConnectionStateMachine::StateAfterFailure() const
{
    // The server keeps listening after a failed attempt: show what it really does.
    if (OpenKind == LinkKind::Server && Do.isListening())
        return State::Listening;
    return State::Idle;
}

void ConnectionStateMachine::Result(int code)
{
    // A late report of the link being closed changes nothing: the disconnect finishes.
    if (CurrentState == State::Disconnecting)
        return;
    switch (code) {
    case -1:
        if (CurrentState == State::Idle)
            OpenKind = Kind;
        Enter(State::Connecting);
        return;
    case 1:
        if (CurrentState == State::Idle)
            OpenKind = Kind;
        Enter(State::Connected);
        return;
    case 0:
        Enter(StateAfterFailure());
        return;
    default:
        return;
    }
}

void ConnectionStateMachine::Leave()
{
    switch (CurrentState) {
    case State::Listening:
        Do.stopListening();
        Enter(State::Idle);
        return;
    case State::Connecting:
    case State::Connected:
        Disconnect();
        return;
    case State::Idle:
    case State::Disconnecting:
        return;
    }
}

void ConnectionStateMachine::Lost()
{
    switch (CurrentState) {
    case State::Connecting:
    case State::Connected:
        if (OpenKind == LinkKind::Server)
            Do.stopListening();
        Enter(State::Idle);
        return;
    case State::Idle:
    case State::Listening:
    case State::Disconnecting:
        return;
    }
}

void ConnectionStateMachine::Disconnect()
{
    Enter(State::Disconnecting);
    // No new sensor may connect while the old link closes.
    if (OpenKind == LinkKind::Server)
        Do.stopListening();
    Do.stopAcquire();
    DisconnectStage = 1;
    DisconnectTimer.start(kStopToDisconnectMs);
}

void ConnectionStateMachine::DisconnectStep()
{
    if (DisconnectStage == 1) {
        Do.stopLink();
        if (OpenKind == LinkKind::SerialClient) {
            DisconnectStage = 2;
            DisconnectTimer.start(kSerialSettleMs);
            return;
        }
    }
    DisconnectStage = 0;
    Enter(State::Idle);
}
