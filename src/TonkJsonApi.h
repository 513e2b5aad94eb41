// The page's one entrance into the engine: command words, "word->number", "word:argument" and JSON
// objects whose top-level keys name engine components. GUI thread only, one message at a time.
#pragma once

#include <string>

class TonkEngine;
namespace Json
{
class Value;
}

class TonkJsonApi
{
public:
    explicit TonkJsonApi(TonkEngine* engine);

    // Leaves the reply in returnValue(); never throws.
    void handleMessage(std::string message);
    std::string returnValue() const { return m_returnValue; }

private:
    void route(const std::string& message);
    bool handleWord(const std::string& word);
    void handleArrow(const std::string& message);
    void handleJson(const Json::Value& root);
    void handleColon(const std::string& word, const std::string& argument);

    TonkEngine* m_pEngine;
    std::string m_returnValue;
};

// Numbers of the arrow and colon commands, read the same under every locale.
// Blanks, an optional sign, then decimal digits up to the first other character; no digits give 0.
// Values beyond the int range saturate.
int parseIntPrefix(const std::string& text);
// Blanks, an optional sign, then the longest decimal floating-point prefix ("97.5" is 97.5 everywhere);
// no number gives 0.
double parseDoublePrefix(const std::string& text);
