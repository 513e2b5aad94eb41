// The drum loops in the resource folder's "beats" folder, described by their file names:
// "<bpm> <beats> <display name>.wav" (or .ogg), with a picture "<same name>.png" beside it.
#pragma once

#include <json/json.h>
#include <string>
#include <vector>

class DrumLoop
{
public:
    // Parses the file name. A name of fewer than three words, or whose tempo or beat count is not a
    // positive number, is reported on standard error and leaves the loop invalid.
    DrumLoop(const std::string& fileName, const std::string& folder);

    void toJson(Json::Value& object) const;
    bool isValid() const { return m_bValid; }

    std::string file_name;
    std::string display_name;
    std::string art;
    int beats = 0;
    int bpm = 0;

private:
    bool m_bValid = false;
};

class DrumLoopCollection
{
public:
    // Scans resourcePath() + "beats".
    DrumLoopCollection();
    // Scans another folder.
    explicit DrumLoopCollection(const std::string& folder);
    ~DrumLoopCollection();
    DrumLoopCollection(const DrumLoopCollection&) = delete;
    DrumLoopCollection& operator=(const DrumLoopCollection&) = delete;

    void toJson(Json::Value& root) const;

    int size() const { return static_cast<int>(m_drumLoops.size()); }
    // Null when the index is out of range.
    const DrumLoop* at(int index) const;
    // The listed loop of that file name (exactly as listed), or null.
    const DrumLoop* findByFileName(const std::string& fileName) const;
    const std::string& folder() const { return m_folder; }

private:
    void scan();

    std::string m_folder;
    // In file-name order (bytewise), so the list is the same on every machine.
    std::vector<DrumLoop*> m_drumLoops;
};
