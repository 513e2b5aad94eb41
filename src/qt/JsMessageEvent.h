// A message for the page, carried to the GUI thread as a Qt event.
#pragma once

#include <QEvent>

#include <string>

class JsMessageEvent : public QEvent
{
public:
    static constexpr QEvent::Type TYPE = static_cast<QEvent::Type>(1000);

    explicit JsMessageEvent(std::string message) : QEvent(TYPE), m_message(std::move(message)) {}

    const std::string& message() const { return m_message; }

private:
    std::string m_message;
};
