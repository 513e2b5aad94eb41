// What belongs to the piece as a whole: its tempo, whether it changed since the last save or open, and
// the three host callbacks through which the engine reaches the host's document handling.
// GUI thread only; no lock.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>

class Project
{
public:
    Project();

    void setModifiedCallback(std::function<void(bool)> callback);
    void setClearedCallback(std::function<void()> callback);
    void setDiscardConfirmationCallback(std::function<bool()> callback);

    // Tells the modified callback on every call, changed or not.
    void setModified(bool modified);
    // Cleared callback first, then modified(false); the tempo stays.
    void clear();
    // True without asking when nothing changed or nobody can be asked.
    bool confirmDiscard();
    int64_t renewSandboxGuid();
    void setBpm(double bpm);

    double bpm() const { return m_dBpm; }
    bool isModified() const { return m_bModified; }
    // Counts the changes marked so far, so a save that ran while the song changed can tell.
    int64_t changeCount() const { return m_iChanges; }
    int64_t sandboxGuid() const { return m_iSandboxGuid; }

    Json::Value toJson() const;
    void handleMessage(Json::Value message);

private:
    double m_dBpm = 120.0;
    bool m_bModified = false;
    int64_t m_iChanges = 0;
    std::function<void(bool)> m_modifiedCallback;
    std::function<void()> m_clearedCallback;
    std::function<bool()> m_discardConfirmationCallback;
    int64_t m_iSandboxGuid;
};
