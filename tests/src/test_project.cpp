/*
 * Checks the project's state: tempo, modified flag, sandbox id, callbacks, and how messages from
 * the page change them. Most tests build a fresh Project, send it one JSON message and compare the
 * fields with the defaults, so a message that must be ignored shows up as an unchanged value. The
 * tables pair a message with its outcome, and malformed shapes must neither throw nor mark the
 * project as modified. The callback tests record calls in order, because repeats and order are
 * part of the contract.
 */
#include "Project.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
// Uses EXPECT and not ASSERT, since a fatal gtest assertion can't be used in a function that
// returns a value. The reader from newCharReader() belongs to the caller, hence the unique_ptr.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << text;
    return v;
}
} // namespace

TEST(Project, NewProjectJson)
{
    Project p;
    Json::Value j = p.toJson();
    ASSERT_TRUE(j.isMember("project"));
    EXPECT_EQ(j["project"]["modified_since_last_save"], Json::Value(false));
    EXPECT_EQ(j["project"]["bpm"], Json::Value(120.0));
    EXPECT_LE(p.sandboxGuid(), 0);
    EXPECT_GE(p.sandboxGuid(), -32767);
}

// A repeated setModified(true) notifies again, setBpm() notifies nobody, and clear() reports
// "cleared" before "modified:false". The tempo of 97 survives the clear.
TEST(Project, CallbacksOrderAndRepeats)
{
    Project p;
    std::vector<std::string> calls;
    p.setModified(true); // no callbacks yet: fields only
    EXPECT_TRUE(p.isModified());
    p.setModifiedCallback([&](bool m) { calls.push_back(m ? "modified:true" : "modified:false"); });
    p.setClearedCallback([&] { calls.push_back("cleared"); });
    p.setModified(true);
    p.setModified(true);
    p.setBpm(97.0);
    p.clear();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"modified:true", "modified:true", "cleared", "modified:false"}));
    EXPECT_FALSE(p.isModified());
    EXPECT_EQ(p.bpm(), 97.0);
}

// The callback is asked only while the project is modified, and its answer is returned. Without a
// callback the discard is allowed.
TEST(Project, ConfirmDiscard)
{
    Project p;
    int asked = 0;
    p.setModified(true);
    EXPECT_TRUE(p.confirmDiscard()); // nobody to ask
    p.setDiscardConfirmationCallback(
        [&]
        {
            ++asked;
            return false;
        });
    EXPECT_FALSE(p.confirmDiscard());
    EXPECT_EQ(asked, 1);
    p.setModified(false);
    EXPECT_TRUE(p.confirmDiscard());
    EXPECT_EQ(asked, 1);
}

// Both limits, 30 and 200, are accepted. Values outside them are dropped, not clamped, and strings
// or booleans are not converted, so the default of 120 stays.
TEST(Project, BpmFromMessageOnlyWhenFiniteAndInRange)
{
    struct Case
    {
        const char* json;
        double expected;
    } cases[] = {
        {R"({"project":{"bpm":90}})", 90.0},
        {R"({"project":{"bpm":30}})", 30.0},
        {R"({"project":{"bpm":200}})", 200.0},
        {R"({"project":{"bpm":97.5}})", 97.5},
        {R"({"project":{"bpm":29.9}})", 120.0},
        {R"({"project":{"bpm":200.01}})", 120.0},
        {R"({"project":{"bpm":0}})", 120.0},
        {R"({"project":{"bpm":-120}})", 120.0},
        {R"({"project":{"bpm":"90"}})", 120.0},
        {R"({"project":{"bpm":true}})", 120.0},
        {R"({"project":{"bpm":null}})", 120.0},
        {R"({"project":{"bpm":[90]}})", 120.0},
        {R"({"project":{"initialize":1,"suspend":1,"mac_sandbox":1}})", 120.0},
        {R"({"project":5})", 120.0},
        {R"({"other":{"bpm":90}})", 120.0},
        {R"([1,2])", 120.0},
    };
    for (const Case& c : cases)
    {
        Project p;
        EXPECT_NO_THROW(p.handleMessage(parse(c.json))) << c.json;
        EXPECT_EQ(p.toJson()["project"]["bpm"].asDouble(), c.expected) << c.json;
        EXPECT_FALSE(p.isModified()) << c.json;
    }
}

// The id is read only when modified_since_last_save is present, whatever that member's type. A
// missing id then gives 0, while one that is no 64-bit integer leaves the old id.
TEST(Project, SandboxGuidFromMessage)
{
    struct Case
    {
        const char* json;
        bool changes;
        int64_t expected;
    } cases[] = {
        {R"({"project":{"modified_since_last_save":true,"mac_sandbox_guid":42}})", true, 42},
        {R"({"project":{"modified_since_last_save":false,"mac_sandbox_guid":-9000000000}})", true,
         -9000000000LL},
        {R"({"project":{"modified_since_last_save":"x"}})", true, 0},
        {R"({"project":{"modified_since_last_save":true,"mac_sandbox_guid":"42"}})", false, 0},
        {R"({"project":{"modified_since_last_save":true,"mac_sandbox_guid":1e30}})", false, 0},
        {R"({"project":{"mac_sandbox_guid":42}})", false, 0},
    };
    for (const Case& c : cases)
    {
        Project p;
        // A new project's id is known only to lie in a range, so "unchanged" is judged against the
        // value read here.
        const int64_t before = p.sandboxGuid();
        EXPECT_NO_THROW(p.handleMessage(parse(c.json))) << c.json;
        EXPECT_EQ(p.sandboxGuid(), c.changes ? c.expected : before) << c.json;
        EXPECT_FALSE(p.isModified()) << c.json;
    }
}

TEST(Project, NonFiniteBpmIgnored)
{
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()})
    {
        Project p;
        Json::Value msg;
        // Set on the value directly, because JSON text has no standard way to write infinity or
        // NaN.
        msg["project"]["bpm"] = bad;
        p.handleMessage(msg);
        EXPECT_EQ(p.bpm(), 120.0) << bad;
    }
}
