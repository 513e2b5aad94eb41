// The engine's bridge to the page for the whole life of the process. It passes every message on to the
// web view while there is one and drops them once the view has gone, so a loader or MIDI thread that
// posts while the main window is being deleted never reaches a destroyed view.
#pragma once

#include "NativeInterfaces.h"

#include <atomic>

class BridgeRelay : public NativeJsBridge
{
public:
    // The target gets every message from now on.
    void attach(NativeJsBridge* target);
    // Returns once no thread is still inside a call to the old target; afterwards messages are dropped.
    void detach();
    NativeJsBridge* target() const { return m_pTarget.load(); }

    void sendToJs(std::string message) override;
    void postToJs(std::string message) override;
    // The audio thread's post: no allocation, no lock; detach waits for it instead.
    void postToJs(const char* text, size_t length) override;

private:
    // Counts the calls in progress, so that detach knows when the old target is no longer used.
    class Use
    {
    public:
        explicit Use(BridgeRelay& relay) : m_relay(relay) { m_relay.m_iUsers.fetch_add(1); }
        ~Use() { m_relay.m_iUsers.fetch_sub(1); }
        NativeJsBridge* target() const { return m_relay.m_pTarget.load(); }

    private:
        BridgeRelay& m_relay;
    };

    std::atomic<NativeJsBridge*> m_pTarget{nullptr};
    std::atomic<int> m_iUsers{0};
};

// The one relay between the engine and the page; never destroyed, as the engine is not.
BridgeRelay& pageRelay();
