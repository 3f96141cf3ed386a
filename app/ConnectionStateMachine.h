#pragma once

// The states of the settings page's connect control. The button text, the lamp and whether the
// connection type may change are all derived from the state; nothing is read back from the
// button. The waits of a disconnect are timers, so the window stays responsive while the
// transport's worker loop performs the queued stop and disconnect tasks.

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class ConnectionStateMachine : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Idle,           // nothing open: "Connect", or "Listen" for the server link
        Connecting,     // an attempt is under way: button disabled until the result
        Connected,      // the transport reported a connection: "DisConnect"
        Listening,      // the server link waits for the sensor: "ExitListen"
        Disconnecting,  // stop and disconnect queued, waiting for the worker loop
    };
    Q_ENUM(State)

    // How the selected connection type is opened and closed.
    enum class LinkKind {
        Client,        // the transport connects to the device
        SerialClient,  // as Client, with a longer settling time after a disconnect
        Server,        // the page listens and the sensor connects to it
    };
    Q_ENUM(LinkKind)

    // What the machine asks of its owner. A start or listen that cannot happen returns false and
    // says why in the error text.
    struct Actions
    {
        std::function<bool(QString* error)> startLink;
        std::function<bool(QString* error)> startListening;
        std::function<void()> stopListening;
        std::function<bool()> isListening;
        std::function<void()> stopAcquire;
        std::function<void()> stopLink;
    };

    // Settling times of a disconnect: stop acquisition, wait, disconnect, and for the serial
    // link wait again before the port may be opened anew.
    static constexpr int kStopToDisconnectMs = 100;
    static constexpr int kSerialSettleMs = 2000;

    explicit ConnectionStateMachine(Actions actions, QObject* parent = nullptr);

    State GetState() const { return CurrentState; }
    LinkKind GetKind() const { return Kind; }
    // The kind of the selected connection type; the link already open keeps its own kind.
    void SetKind(LinkKind kind);

    // The connect button was pressed.
    void Press();
    // A ConnectResultCode reported by the transport.
    void Result(int code);
    // The connection type is being left: a listening server is closed, an open link is
    // disconnected.
    void Leave();
    // The open link lost its peer and closed: back to Idle; a server stops listening too, so
    // no sensor connects unasked.
    void Lost();

signals:
    void StateChanged(ConnectionStateMachine::State state);
    // A start or listen that could not happen; the machine is back where it was.
    void Failed(const QString& message);

private:
    void Enter(State state);
    void Disconnect();
    void DisconnectStep();
    State StateAfterFailure() const;

    Actions Do;
    State CurrentState = State::Idle;
    LinkKind Kind = LinkKind::SerialClient;
    LinkKind OpenKind = LinkKind::SerialClient;  // kind of the link that is open or opening
    int DisconnectStage = 0;
    QTimer DisconnectTimer;
};
