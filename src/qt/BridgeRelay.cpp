/*
 * Forwards messages for the page to the attached target and keeps a count of running calls, which
 * detach waits on before it returns.
 */
#include "BridgeRelay.h"

#include <thread>

void BridgeRelay::attach(NativeJsBridge* target)
{
    m_pTarget.store(target);
}

void BridgeRelay::detach()
{
    m_pTarget.store(nullptr);
    // A call that took the old target before the store finishes first; later ones see none.
    while (m_iUsers.load() != 0)
        std::this_thread::yield();
}

void BridgeRelay::sendToJs(std::string message)
{
    // The count must rise before the target is read; otherwise detach could see zero while this
    // call still holds the old pointer.
    Use use(*this);
    if (NativeJsBridge* target = use.target())
        target->sendToJs(std::move(message));
}

void BridgeRelay::postToJs(std::string message)
{
    Use use(*this);
    if (NativeJsBridge* target = use.target())
        target->postToJs(std::move(message));
}

void BridgeRelay::postToJs(const char* text, size_t length)
{
    Use use(*this);
    if (NativeJsBridge* target = use.target())
        target->postToJs(text, length);
}

BridgeRelay& pageRelay()
{
    static BridgeRelay* relay = new BridgeRelay();
    return *relay;
}
