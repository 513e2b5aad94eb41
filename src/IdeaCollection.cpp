/*
 * Keeps the project's ideas in a list that owns them, plays the active one and carries out the
 * page's edits. The audio thread enters through process, which holds m_mutex while the idea plays;
 * clear and handleMessage therefore take ideas out of the list under the lock and delete them
 * afterwards. Which idea sounds depends on the id in m_iActiveIdeaId: 0 means none, and an id that
 * no idea has is silent too. setActiveIdea saves the mutes of the idea being left and restores
 * those of the next. loadIdea fills an idea from a folder before addIdea makes it reachable.
 */
#include "IdeaCollection.h"

#include "Idea.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MidiReader.h"
#include "Platform.h"
#include "Project.h"
#include "SafeFile.h"
#include "StringUtils.h"
#include "TimedMidiEventList.h"
#include "TonkEngineRender.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

// Recursive, as setActiveIdea calls activeIdea, which calls ideaWithId, and each of them locks.
// process takes an idea's mutex while holding this one, so taking the two in the other order could
// deadlock.
typedef std::lock_guard<std::recursive_mutex> CollectionLock;

namespace
{
// Decimal text of value + 1 for any length of digits, so no name overflows.
std::string incrementDecimal(bool negative, std::string digits)
{
    // Leading zeros go first, so "007" counts on to "8"; a text of zeros becomes a single "0".
    const size_t firstNonZero = digits.find_first_not_of('0');
    digits = firstNonZero == std::string::npos ? std::string("0") : digits.substr(firstNonZero);
    if (!negative)
    {
        // A run of nines turns to zeros and carries: "199" gives "200", while "99" runs off the
        // front and gets a new leading 1 for "100".
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
            digits[static_cast<size_t>(i--)] = '0';
        if (i < 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[static_cast<size_t>(i)];
        return digits;
    }
    if (digits == "0")
        return "1";
    // -n + 1 = -(n - 1)
    int i = static_cast<int>(digits.size()) - 1;
    // Borrows through the zeros: for -100, "100" turns into "099" and the result is "-99". The
    // loop stops at the leading digit at the latest, which is not zero here.
    while (digits[static_cast<size_t>(i)] == '0')
        digits[static_cast<size_t>(i--)] = '9';
    --digits[static_cast<size_t>(i)];
    const size_t nonZero = digits.find_first_not_of('0');
    if (nonZero == std::string::npos)
        return "0";
    return "-" + digits.substr(nonZero);
}

bool numberLess(const std::string& a, const std::string& b)
{
    // For digits without leading zeros the longer text is the larger number, so "9" comes before
    // "10"; at equal length byte order is number order.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}
} // namespace

IdeaCollection::IdeaCollection(LoopPool* pool, Project* project) : m_pProject(project), m_pLoopPool(pool)
{
    reserve(64);
}

IdeaCollection::~IdeaCollection()
{
    CollectionLock guard(m_mutex);
    for (auto it = rbegin(); it != rend(); ++it)
        delete *it;
    std::vector<Idea*>::clear();
}

void IdeaCollection::setModified()
{
    if (m_pProject != nullptr)
        m_pProject->setModified(true);
}

void IdeaCollection::process(float* out, unsigned int numFrames)
{
    // Held while the idea plays, so that no other thread can take it out of the list and delete it
    // meanwhile.
    CollectionLock guard(m_mutex);
    if (m_iActiveIdeaId == 0)
        return;
    for (Idea* idea : *this)
        if (idea->m_iId == m_iActiveIdeaId)
        {
            idea->process(out, numFrames);
            return;
        }
}

Idea* IdeaCollection::activeIdea()
{
    CollectionLock guard(m_mutex);
    return m_iActiveIdeaId == 0 ? nullptr : ideaWithId(m_iActiveIdeaId);
}

int IdeaCollection::activeIdeaId()
{
    CollectionLock guard(m_mutex);
    return m_iActiveIdeaId;
}

Idea* IdeaCollection::ideaWithId(int id)
{
    CollectionLock guard(m_mutex);
    for (Idea* idea : *this)
        if (idea->m_iId == id)
            return idea;
    return nullptr;
}

int IdeaCollection::numIdeas()
{
    CollectionLock guard(m_mutex);
    return static_cast<int>(size());
}

void IdeaCollection::setActiveIdea(int id)
{
    CollectionLock guard(m_mutex);
    if (id == m_iActiveIdeaId)
        return;
    // The mutes have to be saved before the next idea is activated: an idea and its clone share
    // their loops, so activate may change the very mutes that belong to the idea being left.
    if (Idea* current = activeIdea())
        current->saveLoopStates();
    // Stored even if no idea has this id. Nothing is activated then, process stays silent, and the
    // next addIdea makes its idea the active one.
    m_iActiveIdeaId = id;
    if (Idea* next = activeIdea())
        next->activate();
}

// The idea must not be in the list yet: it would find its own id taken at each try, and the loop
// would not end.
void IdeaCollection::makeIdUnique(Idea* idea)
{
    auto taken = [this](int id)
    {
        if (id == 0)
            return true;
        for (Idea* other : *this)
            if (other->m_iId == id)
                return true;
        return false;
    };
    while (taken(idea->m_iId))
        idea->m_iId = tonkRandomId();
}

void IdeaCollection::addIdea(Idea* idea)
{
    if (idea == nullptr)
        return;
    {
        CollectionLock guard(m_mutex);
        makeIdUnique(idea);
        // Set directly, because setActiveIdea could not find an idea that is not in the list yet.
        // activate is not called, so the loops keep the mutes they have.
        if (m_iActiveIdeaId == 0 || ideaWithId(m_iActiveIdeaId) == nullptr)
            m_iActiveIdeaId = idea->m_iId;
        push_back(idea);
    }
    setModified();
}

bool IdeaCollection::holdsRecordedLoop()
{
    CollectionLock guard(m_mutex);
    for (Idea* idea : *this)
        for (const std::shared_ptr<Loop>& loop : idea->loops())
            if (!loop->isBeat())
                return true;
    return false;
}

void IdeaCollection::setPosition(int64_t frames)
{
    CollectionLock guard(m_mutex);
    // Frame 1000 becomes sample position 2000.
    for (Idea* idea : *this)
        idea->setPosition(2 * frames);
}

void IdeaCollection::clear()
{
    std::vector<Idea*> ideas;
    {
        CollectionLock guard(m_mutex);
        // Comes before the swap, while the active idea can still be found in the list and save its
        // states.
        setActiveIdea(0);
        ideas.swap(*this);
        // The swap left the list without storage, so the room made by the constructor is made
        // again.
        reserve(64);
    }
    // Out of the audio thread's reach now; free them without holding it up.
    for (auto it = ideas.rbegin(); it != ideas.rend(); ++it)
        delete *it;
}

std::string IdeaCollection::cloneName(const std::string& name)
{
    std::vector<std::string> pieces;
    tokenize(name, pieces, " ");
    if (pieces.empty())
        return "A New Idea 2";
    // A single piece is not read as a number: "9" becomes "9 2", not "10".
    if (pieces.size() == 1)
        return name + " 2";

    // The last piece read as a decimal integer from its start: an optional sign, then digits.
    const std::string& last = pieces.back();
    size_t pos = 0;
    bool negative = false;
    // Either sign is stepped over, but just the minus is remembered: "Take +5" gives "Take 6" and
    // "Take -5" gives "Take -4".
    if (pos < last.size() && (last[pos] == '+' || last[pos] == '-'))
        negative = last[pos++] == '-';
    const size_t digitsStart = pos;
    while (pos < last.size() && last[pos] >= '0' && last[pos] <= '9')
        ++pos;
    if (pos == digitsStart)
        return name + " 2";

    std::string result;
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        result += pieces[i] + " ";
    // Text after the digits is dropped: "Take 9b" becomes "Take 10".
    return result + incrementDecimal(negative, last.substr(digitsStart, pos - digitsStart));
}

void IdeaCollection::cloneIdea(int id)
{
    Idea* source = ideaWithId(id);
    if (source == nullptr)
        return;
    source->saveLoopStates();
    Idea* copy = new Idea(*source);
    copy->setName(cloneName(source->name()));
    {
        CollectionLock guard(m_mutex);
        makeIdUnique(copy);
        auto it = std::find(begin(), end(), source);
        // The copy goes right after its source, or to the end if the source has left the list
        // since it was looked up.
        insert(it == end() ? end() : it + 1, copy);
    }
    // Needs the copy in the list and its id final, or activeIdea would not find it and its loops
    // would not be activated.
    setActiveIdea(copy->m_iId);
    setModified();
}

std::vector<std::pair<std::string, int>> IdeaCollection::orderLoopFiles(std::vector<std::string> fileNames)
{
    std::vector<std::pair<std::string, std::string>> numbered;
    std::vector<std::string> others;
    for (auto& fileName : fileNames)
    {
        std::string number = loopFileNumber(fileName);
        if (number.empty())
            others.push_back(fileName);
        else
            numbered.emplace_back(number, fileName);
    }
    // Files with the same number follow each other by name and share that number's track.
    std::sort(numbered.begin(), numbered.end(),
              [](const auto& a, const auto& b)
              { return a.first != b.first ? numberLess(a.first, b.first) : a.second < b.second; });
    std::sort(others.begin(), others.end());

    std::vector<std::pair<std::string, int>> order;
    std::set<int> claimed;
    for (auto& entry : numbered)
    {
        // A number too large to be a track index gets no notes.
        const int track = entry.first.size() <= 9 ? std::stoi(entry.first) : -1;
        // Up to nine digits, at most 999999999, fit an int, so stoi cannot overflow. Longer
        // numbers carry -1, which loadIdea takes as no track.
        order.emplace_back(entry.second, track);
        claimed.insert(track);
    }
    // Files without a number take the tracks that no numbered file claims, in order.
    int track = 0;
    for (auto& fileName : others)
    {
        // With tracks 0 and 2 claimed by numbered files, two other files get tracks 1 and 3.
        while (claimed.count(track))
            ++track;
        order.emplace_back(fileName, track++);
    }
    return order;
}

void IdeaCollection::loadIdea(std::string dir, std::string name)
{
    std::cout << "Loading idea: " << name << std::endl;
    std::cout << "from: " << dir << std::endl;
    Idea* idea = new Idea(m_pLoopPool);

    std::vector<TimedMidiEventList> tracks;
    {
        // A song's files are read only where they really lie in it: a link could lead anywhere.
        const std::string midi = dir + "/../" + name + ".mid";
        std::error_code missing;
        // symlink_status looks at the link itself, so a link to nowhere does not count as absent.
        // The error code keeps a failure from being thrown.
        const bool absent = std::filesystem::symlink_status(midi, missing).type() ==
                            std::filesystem::file_type::not_found;
        MidiReader reader;
        // If nothing is read here, tracks stays empty and the loops load without notes.
        if ((absent || isPlainFile(midi)) && reader.open(midi) == 0)
            reader.read(tracks);
        reader.close();
    }

    std::error_code error;
    std::filesystem::directory_iterator listing(dir, error);
    if (error)
        std::cerr << "Couldn't open directory: " << dir << std::endl;
    else
    {
        std::vector<std::string> wavFiles;
        for (const auto& entry : listing)
        {
            const std::string fileName = entry.path().filename().string();
            // A folder, FIFO or link named like a loop is no loop.
            if (endsWith(dir + "/" + fileName, ".wav") && isPlainFile(dir + "/" + fileName))
                wavFiles.push_back(fileName);
        }
        // A directory is listed in no fixed order, so this sorting decides both the order of the
        // loops and their tracks.
        for (const auto& [fileName, track] : orderLoopFiles(wavFiles))
        {
            if (m_pLoopPool == nullptr)
                break;
            std::shared_ptr<Loop> loop = m_pLoopPool->createLoop();
            // Loaded first, because the limit for the notes is worked out from the loop's length.
            loop->loadWav(dir + "/" + fileName);
            if (track >= 0 && static_cast<size_t>(track) < tracks.size())
            {
                // Only the notes within the loop are copied: a file may hold far more.
                const TimedMidiEventList& events = tracks[static_cast<size_t>(track)];
                // In microseconds: a loop of 2.5 seconds gives 2500000. An event at exactly the
                // limit is kept and the first later one ends the copy, which relies on events
                // being in time order.
                const int64_t limit = static_cast<int64_t>(loop->lengthSeconds() * 1000000.0);
                auto cut = std::find_if(events.begin(), events.end(),
                                        [limit](const TimedMidiEvent& event) { return event.first > limit; });
                TimedMidiEventList notes;
                notes.assign(events.begin(), cut);
                loop->setNotes(notes);
            }
            idea->addLoop(loop);
            idea->setName(name);
        }
    }
    // Comes last, so the audio thread cannot meet a half-loaded idea. An unreadable folder still
    // adds an idea, without loops.
    addIdea(idea);
}

void IdeaCollection::toJson(Json::Value& root)
{
    std::vector<Idea*> ideas;
    int activeId;
    {
        CollectionLock guard(m_mutex);
        // The list and the active id are taken under one lock, so they belong together.
        ideas.assign(begin(), end());
        activeId = m_iActiveIdeaId;
    }
    std::cout << "number of ideas: " << ideas.size() << std::endl;
    // Only the GUI thread changes the array, so the ideas stay alive while their JSON is built.
    Json::Value json(Json::objectValue);
    json["active_idea_id"] = activeId;
    Json::Value array(Json::arrayValue);
    for (Idea* idea : ideas)
    {
        // The active idea's loops are heard as they stand now, and a switch saves those states.
        const bool active = idea->m_iId == activeId;
        Json::Value ideaJson = idea->toJson(active);
        ideaJson["active"] = active;
        array.append(ideaJson);
    }
    json["ideas"] = array;
    json["test"] = "foobar";
    root["idea_collection"] = json;
}

bool IdeaCollection::handleMessage(Json::Value message)
{
    if (!message.isObject() || !message.isMember("idea_collection"))
        return false;
    const Json::Value& collection = message["idea_collection"];
    if (!collection.isObject())
    {
        std::cout << "IdeaCollection: ignoring an idea_collection that is not an object" << std::endl;
        return false;
    }

    if (collection.isMember("ideas"))
    {
        const Json::Value& ideas = collection["ideas"];
        if (ideas.isArray() && ideas.size() == 1 && ideas[0].isObject() && ideas[0].isMember("id") &&
            ideas[0]["id"].isInt())
        {
            const Json::Value& element = ideas[0];
            const int id = element["id"].asInt();
            if (element.isMember("_destroy"))
            {
                Idea* victim = nullptr;
                {
                    CollectionLock guard(m_mutex);
                    auto it = std::find_if(begin(), end(), [id](Idea* idea) { return idea->m_iId == id; });
                    if (it != end())
                    {
                        const size_t index = static_cast<size_t>(it - begin());
                        int neighbour = 0;
                        // In a list with ids 7, 8 and 9, destroying 8 hands over to 7 and
                        // destroying 7 hands over to 8. A lone idea hands over to 0.
                        if (size() > 1)
                            neighbour = index == 0 ? (*this)[1]->m_iId : (*this)[index - 1]->m_iId;
                        // Done before the erase, while the idea being left can still be found; the
                        // list itself does not change here, so index stays right.
                        setActiveIdea(neighbour);
                        victim = *it;
                        erase(begin() + static_cast<std::ptrdiff_t>(index));
                        if (empty())
                            m_iActiveIdeaId = 0;
                    }
                }
                if (victim != nullptr)
                {
                    // Out of the list by now, and deleted with the lock released so that process
                    // does not have to wait.
                    delete victim;
                    setModified();
                    // Ends the message: an active_idea_id or a clear sent along with it is not
                    // read.
                    return true;
                }
            }
            else if (Idea* idea = ideaWithId(id))
            {
                idea->handleMessage(element);
                // A rename, a mute or a deleted loop is saved with the song, so it is a change to save.
                if (element.size() > 1)
                    setModified();
            }
        }
        else
            std::cout << "IdeaCollection: ideas acts only on an array of one idea with an integer id"
                      << std::endl;
    }

    if (collection.isMember("active_idea_id"))
    {
        if (collection["active_idea_id"].isInt())
        {
            // setActiveIdea does not tell whether anything changed, so the id is compared before
            // and after; choosing the active idea again leaves the song unmodified.
            const int before = activeIdeaId();
            setActiveIdea(collection["active_idea_id"].asInt());
            // The song keeps which idea is active.
            if (activeIdeaId() != before)
                setModified();
        }
        else
            std::cout << "IdeaCollection: ignoring an active_idea_id that is not an integer" << std::endl;
    }

    // Handled after the other members, so ideas edited or chosen by the same message are deleted
    // too.
    if (collection.isMember("clear"))
    {
        clear();
        setModified();
    }
    return false;
}
