// Reads the engine's JSON texts in tests; a text that does not parse gives a null value.
#pragma once

#include <json/json.h>

#include <string>

inline Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}
