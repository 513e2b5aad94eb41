/*
 * Keeps the piece's tempo, modified flag, change count and sandbox id, and tells the host about
 * changes through optional callbacks. An unset callback is skipped. Tempo and id can also arrive
 * by JSON message, where a bad value is reported on stderr and the old one kept.
 */
#include "Project.h"

#include "Platform.h"
#include "TonkTypes.h"

#include <cmath>
#include <cstdio>

Project::Project() : m_iSandboxGuid(-static_cast<int64_t>(tonkRandomId())) {}

void Project::setModifiedCallback(std::function<void(bool)> callback)
{
    m_modifiedCallback = std::move(callback);
}

void Project::setClearedCallback(std::function<void()> callback)
{
    m_clearedCallback = std::move(callback);
}

void Project::setDiscardConfirmationCallback(std::function<bool()> callback)
{
    m_discardConfirmationCallback = std::move(callback);
}

void Project::setModified(bool modified)
{
    m_bModified = modified;
    // Counts calls with true, not transitions: two in a row add 2, and false never lowers the
    // count.
    if (modified)
        ++m_iChanges;
    if (m_modifiedCallback)
        m_modifiedCallback(modified);
}

void Project::clear()
{
    // Runs before the flag is reset, so anything the callback marks as modified is wiped by the
    // next step. The change count is not reset.
    if (m_clearedCallback)
        m_clearedCallback();
    m_bModified = false;
    if (m_modifiedCallback)
        m_modifiedCallback(false);
    renewSandboxGuid();
}

bool Project::confirmDiscard()
{
    if (!m_discardConfirmationCallback || !m_bModified)
        return true;
    return m_discardConfirmationCallback();
}

int64_t Project::renewSandboxGuid()
{
    m_iSandboxGuid = -static_cast<int64_t>(tonkRandomId());
    return m_iSandboxGuid;
}

void Project::setBpm(double bpm)
{
    // Stored as given; the range check is in handleMessage.
    m_dBpm = bpm;
}

Json::Value Project::toJson() const
{
    Json::Value root;
    Json::Value& p = root["project"];
    p["modified_since_last_save"] = m_bModified;
    p["bpm"] = m_dBpm;
    return root;
}

void Project::handleMessage(Json::Value message)
{
    if (!message.isObject() || !message.isMember("project"))
        return;
    const Json::Value& p = message["project"];
    if (!p.isObject())
    {
        std::fprintf(stderr, "project: message is not an object, ignored\n");
        return;
    }
    // "initialize", "suspend" and "mac_sandbox" are accepted and mean nothing here.
    if (p.isMember("bpm"))
    {
        const Json::Value& v = p["bpm"];
        // The tempo ends up in the metronome, which needs it within range.
        if (v.isNumeric() && std::isfinite(v.asDouble()) && v.asDouble() >= TONK_MIN_BPM &&
            v.asDouble() <= TONK_MAX_BPM)
            m_dBpm = v.asDouble();
        else
            std::fprintf(stderr, "project: \"bpm\" is not a tempo within %g..%g, ignored\n",
                         static_cast<double>(TONK_MIN_BPM), static_cast<double>(TONK_MAX_BPM));
    }
    // Only the key's presence matters; its value is not read and the modified flag stays. Without
    // an id beside it the stored id becomes 0.
    if (p.isMember("modified_since_last_save"))
    {
        if (!p.isMember("mac_sandbox_guid"))
            m_iSandboxGuid = 0;
        else if (p["mac_sandbox_guid"].isInt64())
            m_iSandboxGuid = p["mac_sandbox_guid"].asInt64();
        else
            std::fprintf(stderr, "project: \"mac_sandbox_guid\" is not an integer, ignored\n");
    }
}
