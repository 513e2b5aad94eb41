/*
 * Takes text messages from the page, calls the engine part each one names and leaves any reply in
 * m_returnValue. handleMessage clears the reply and catches exceptions, while route picks the form
 * of the message. Text without a colon is tried as a plain command word and then as an arrow call
 * such as noteOn->60. Text with a colon is tried as JSON first, and if it does not parse it is
 * split into a word and its argument. An empty reply means that there is nothing to answer.
 */
#include "TonkJsonApi.h"

#include "DrumLoopCollection.h"
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "InstrumentCollection.h"
#include "Keyboard.h"
#include "LoopRecorder.h"
#include "MasterBus.h"
#include "Metronome.h"
#include "Project.h"
#include "StringUtils.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <json/json.h>
#include <vector>

namespace
{
std::string styled(const Json::Value& value)
{
    return Json::StyledWriter().write(value);
}

// Returns the index of the first character after leading blanks and at most one sign. The index
// may equal the text's size, so callers have to check it before reading.
size_t skipBlanksAndSign(const std::string& text, bool& negative)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}
} // namespace

// Reads the leading digits and ignores what follows: "12abc" gives 12, and text without digits
// gives 0. Values out of range are clamped instead of overflowing.
int parseIntPrefix(const std::string& text)
{
    bool negative = false;
    size_t i = skipBlanksAndSign(text, negative);
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        // Held at one above INT_MAX so that "-2147483648" still comes out exactly; the positive
        // case is cut to INT_MAX below. Clamping at every digit keeps value from overflowing
        // however long the text is.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

double parseDoublePrefix(const std::string& text)
{
    bool negative = false;
    size_t i = skipBlanksAndSign(text, negative);
    if (i >= text.size())
        return 0.0;
    double value = 0.0;
    const char* begin = text.data() + i;
    // from_chars ignores the locale, so the decimal separator is always a point. It accepts no
    // leading plus sign, which is why the sign is skipped beforehand and applied at the end.
    auto result = std::from_chars(begin, text.data() + text.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        return negative ? -HUGE_VAL : HUGE_VAL;
    // Text that does not start with a number gives 0.0; anything after the number is ignored.
    if (result.ec != std::errc() || result.ptr == begin)
        return 0.0;
    return negative ? -value : value;
}

TonkJsonApi::TonkJsonApi(TonkEngine* engine) : m_pEngine(engine) {}

void TonkJsonApi::handleMessage(std::string message)
{
    // Cleared first, so a message without an answer cannot return the reply of the one before it.
    m_returnValue.clear();
    try
    {
        route(message);
    }
    catch (const std::exception& e)
    {
        // jsoncpp throws on values of the wrong type; such a message is dropped whole.
        printf("Ignoring JSON API message with a value of the wrong type (%s): %s\n", e.what(),
               message.c_str());
        // A handler may have set a reply before a later one threw, so it is cleared again.
        m_returnValue.clear();
    }
    catch (...)
    {
        printf("Ignoring JSON API message that could not be handled: %s\n", message.c_str());
        m_returnValue.clear();
    }
}

void TonkJsonApi::route(const std::string& message)
{
    std::vector<std::string> pieces;
    tokenize(message, pieces, ":");
    if (pieces.empty())
    {
        printf("Unhandled JSON API call: %s\n", message.c_str());
        return;
    }
    // No colon splits the message, so it cannot be a JSON object with members. The whole message
    // goes to handleArrow if the word is unknown.
    if (pieces.size() == 1)
    {
        if (!handleWord(pieces[0]))
            handleArrow(message);
        return;
    }

    Json::Value root;
    Json::Reader reader;
    bool parsed;
    try
    {
        parsed = reader.parse(message, root, true);
    }
    catch (const std::exception& e)
    {
        // The reader gives up on text nested deeper than it goes by throwing.
        printf("Ignoring JSON API message that cannot be read (%s)\n", e.what());
        return;
    }
    if (parsed)
    {
        // Valid JSON that is not an object, such as an array, is dropped here and does not fall
        // through to the colon form.
        if (root.isObject())
            handleJson(root);
        return;
    }
    // The argument is everything after the first colon: a beat's file name may hold colons too.
    const size_t colon = message.find(':', message.find(pieces[0]) + pieces[0].size());
    // For "loadDrumLoopByName:a:b.wav" the word is loadDrumLoopByName and the argument is
    // "a:b.wav".
    handleColon(pieces[0], colon == std::string::npos ? pieces[1] : message.substr(colon + 1));
}

// True means that the word is known, not that there is a reply: commands such as playDrumLoop
// leave m_returnValue empty. False makes route try the message as an arrow call.
bool TonkJsonApi::handleWord(const std::string& word)
{
    TonkEngine* e = m_pEngine;
    if (word == "getLoopRecorder")
    {
        Json::Value root;
        e->getLoopRecorder()->toJson(root);
        m_returnValue = styled(root);
    }
    else if (word == "getMetronome")
    {
        Json::Value root;
        e->getMetronome()->toJson(root);
        m_returnValue = styled(root);
    }
    else if (word == "getMasterBus")
    {
        Json::Value root;
        e->getMasterBus()->toJson(root);
        m_returnValue = styled(root);
    }
    else if (word == "getKeyboard")
    {
        Json::Value root;
        e->getKeyboard()->toJson(root);
        m_returnValue = styled(root);
    }
    else if (word == "getFreestyleRecorder")
    {
        Json::Value root;
        e->getFreestyleRecorder()->toJson(root);
        m_returnValue = styled(root);
    }
    else if (word == "getFreestyleTempoDetector")
    {
        Json::Value root;
        e->getFreestyleTempoDetector()->toJson(root);
        m_returnValue = styled(root);
    }
    else if (word == "getIdeaCollection")
    {
        Json::Value root;
        e->getIdeaCollection()->toJson(root);
        m_returnValue = styled(root);
    }
    else if (word == "createLoopFromLoopRecorder")
    {
        e->createLoopFromLoopRecorder();
    }
    else if (word == "createLoopFromFreestyleTempoDetector")
    {
        e->createLoopFromFreestyleTempoDetector();
    }
    else if (word == "getInstrument")
    {
        Json::Value root;
        e->getInstrument()->toJson(root);
        m_returnValue = styled(root);
    }
    else if (word == "getInstrumentCollection")
    {
        Json::Value root;
        e->getInstrumentCollection()->toJson(root);
        m_returnValue = styled(root);
    }
    else if (word == "getDrumLoopCollection")
    {
        Json::Value root;
        e->getDrumLoopCollection()->toJson(root);
        m_returnValue = styled(root);
    }
    else if (word == "clearDrumLoop")
    {
        e->clearDrumLoop();
    }
    else if (word == "stopDrumLoop")
    {
        e->stopDrumLoop();
    }
    else if (word == "playDrumLoop")
    {
        e->playDrumLoop();
    }
    else if (word == "clearProject")
    {
        e->clearProject();
    }
    else if (word == "discardChangesConfirmation")
    {
        // Only a confirmed discard is answered; otherwise the reply stays empty.
        if (e->getProject()->confirmDiscard())
            m_returnValue = "{ \"project\" : { \"discard_confirm\" : true } }";
    }
    else if (word == "getIdea")
    {
        // Answered with the empty text.
    }
    else if (word == "getProject")
    {
        Json::Value root = e->getProject()->toJson();
        // Not part of the saved project: whether the page may change the tempo.
        if (root.isObject() && root["project"].isObject())
            root["project"]["tempo_fixed"] = e->tempoFixedBySong();
        m_returnValue = styled(root);
    }
    else if (word == "getTransport")
    {
        m_returnValue = styled(e->getTransport()->toJson());
    }
    else if (word == "getMicrosecondsUntilNextBeat")
    {
        // The time since the last beat, which is what the page has always been given under this name.
        long long usec = static_cast<long long>(e->getTransport()->microsecondsSinceBeat());
        m_returnValue = "{ \"transport\" : { \"usec_till_beat\" : " + std::to_string(usec) + " } }";
    }
    else if (word == "render")
    {
        // Runs the complete render before returning. The audio goes to the page through the
        // engine's bridge, not through m_returnValue.
        e->renderToJs();
    }
    else
    {
        return false;
    }
    return true;
}

void TonkJsonApi::handleArrow(const std::string& message)
{
    std::vector<std::string> pieces;
    tokenize(message, pieces, "->");
    // A message that does not split into exactly two pieces, such as an unknown command word, is
    // ignored without a log line.
    if (pieces.size() != 2)
        return;
    if (pieces[0] == "noteOn")
    {
        int note = parseIntPrefix(pieces[1]);
        // MIDI note numbers run from 0 to 127; any other number is logged and does not reach the
        // engine.
        if (note < 0 || note > 127)
        {
            printf("Ignoring noteOn outside 0..127: %d\n", note);
            return;
        }
        // The message carries no velocity, so every note starts at 127, the MIDI maximum.
        m_pEngine->noteOn(note, 127);
    }
    else if (pieces[0] == "noteOff")
    {
        int note = parseIntPrefix(pieces[1]);
        if (note < 0 || note > 127)
        {
            printf("Ignoring noteOff outside 0..127: %d\n", note);
            return;
        }
        m_pEngine->noteOff(note);
    }
    else if (pieces[0] == "setTempo")
    {
        // Recorded audio is never re-timed: a new tempo would leave those loops out of time.
        if (m_pEngine->tempoFixedBySong())
        {
            printf("Ignoring setTempo: the song's recorded loops keep its tempo of %g bpm.\n",
                   static_cast<double>(m_pEngine->getTransport()->bpm()));
            return;
        }
        // Only the number at the start of the text counts: "120.5 bpm" sets 120.5.
        m_pEngine->setTempo(static_cast<float>(parseDoublePrefix(pieces[1])));
    }
}

// One message may hold several sections. They are handled in the fixed order below, whatever their
// order in the text. There is a single reply, so if both collections answer, that of the
// instrument collection replaces the other.
void TonkJsonApi::handleJson(const Json::Value& root)
{
    TonkEngine* e = m_pEngine;
    if (root.isMember("loop_recorder"))
        e->getLoopRecorder()->handleMessage(root);
    if (root.isMember("idea_collection"))
    {
        // Only when the collection's handler returns true is the new state sent back and the
        // project marked as modified.
        if (e->getIdeaCollection()->handleMessage(root))
        {
            Json::Value reply;
            e->getIdeaCollection()->toJson(reply);
            m_returnValue = styled(reply);
            e->getProject()->setModified(true);
        }
    }
    if (root.isMember("instrument_collection"))
    {
        if (e->getInstrumentCollection()->handleMessage(root))
        {
            Json::Value reply;
            e->getInstrumentCollection()->toJson(reply);
            m_returnValue = styled(reply);
        }
    }
    if (root.isMember("metronome"))
        e->getMetronome()->handleMessage(root);
    if (root.isMember("master_bus"))
    {
        // Remembered before the message is handled, since the bus does not report here whether its
        // preset changed. Other master bus settings do not mark the project as modified at this
        // point.
        const int preset = e->getMasterBus()->preset();
        e->getMasterBus()->handleMessage(root);
        // The song keeps its mix preset.
        if (e->getMasterBus()->preset() != preset)
            e->getProject()->setModified(true);
    }
    if (root.isMember("freestyle_recorder"))
        e->getFreestyleRecorder()->handleMessage(root);
    if (root.isMember("freestyle_tempo_detector"))
    {
        // A take fitted into a song with recorded loops takes the song's tempo.
        e->getFreestyleTempoDetector()->setSongTempo(e->tempoFixedBySong() ? e->getTransport()->bpm() : 0.0);
        // Comes after setSongTempo, so the message is handled with the current song tempo, or with
        // 0.0 when recorded loops do not fix it.
        e->getFreestyleTempoDetector()->handleMessage(root);
    }
    if (root.isMember("project"))
        e->getProject()->handleMessage(root);
    if (root.isMember("transport"))
        e->getTransport()->handleMessage(root);
    if (root.isMember("keyboard"))
        e->getKeyboard()->handleMessage(root);
}

// Words not listed here are ignored. Number arguments go through parseIntPrefix, so "3" and "3 "
// both mean 3.
void TonkJsonApi::handleColon(const std::string& word, const std::string& argument)
{
    TonkEngine* e = m_pEngine;
    if (word == "loadInstrument")
    {
        e->loadInstrument(parseIntPrefix(argument));
    }
    else if (word == "loadDrumLoopByName")
    {
        e->loadDrumLoopByName(argument.c_str());
    }
    else if (word == "loadDrumLoopByIndex")
    {
        e->loadDrumLoopByIndex(parseIntPrefix(argument));
    }
    else if (word == "cloneIdea")
    {
        e->getIdeaCollection()->cloneIdea(parseIntPrefix(argument));
        e->getProject()->setModified(true);
        // Built after the clone, so the page gets the collection as cloneIdea left it.
        Json::Value reply;
        e->getIdeaCollection()->toJson(reply);
        m_returnValue = styled(reply);
    }
}
