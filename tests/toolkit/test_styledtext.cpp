// The preallocated writer must produce exactly what the JSON library's styled writer produces.
#include "StyledText.h"
#include "TimedMidiEventList.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace
{
// Writes a Json::Value through StyledText (objects' members sorted, as the library sorts them).
void write(StyledText& out, const Json::Value& value)
{
    // Calls itself for members and elements, so the nesting of the value becomes the nesting of
    // begin and end calls. A null value reaches the default branch and writes nothing, which is
    // why the test data contains none.
    switch (value.type())
    {
    case Json::objectValue:
        out.beginObject();
        for (const std::string& name : value.getMemberNames())
        {
            out.key(name.c_str());
            write(out, value[name]);
        }
        out.endObject();
        break;
    case Json::arrayValue:
        out.beginArray();
        for (const Json::Value& element : value)
            write(out, element);
        out.endArray();
        break;
    case Json::intValue:
    case Json::uintValue:
        // Signed and unsigned integers share this path, so the number must fit a signed 64-bit
        // integer.
        out.value(static_cast<int64_t>(value.asInt64()));
        break;
    case Json::realValue:
        out.value(value.asDouble());
        break;
    case Json::booleanValue:
        out.value(value.asBool());
        break;
    case Json::stringValue:
        out.value(value.asCString());
        break;
    default:
        break;
    }
}

std::string viaStyledText(const Json::Value& value)
{
    StyledText out(1 << 16);
    write(out, value);
    // Must come after the root value is closed: it adds the line end that the library's writer
    // puts after the root.
    out.finish();
    // Cut-off text would also fail the caller's comparison; this check names the reason.
    EXPECT_FALSE(out.overflowed());
    return std::string(out.data(), out.size());
}

Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    // Set to an object explicitly, so an empty member list gives {} and not null.
    Json::Value o(Json::objectValue);
    for (const auto& m : members)
        o[m.first] = m.second;
    return o;
}
} // namespace

TEST(StyledText, ScalarsAsTheStyledWriterWritesThem)
{
    // 2822400 / 44100 is exactly 64, a real number without a fraction, like -3.0. NaN and the
    // infinities have no JSON form, so the library's substitute is what counts. The integers
    // include both ends of the 64-bit range, and the long string mixes quotes, backslashes and
    // control characters that need escaping.
    const Json::Value values[] = {
        Json::Value(0.0),
        Json::Value(1.5),
        Json::Value(0.1),
        Json::Value(-3.0),
        Json::Value(1e-7),
        Json::Value(1e21),
        Json::Value(2822400.0 / 44100.0),
        Json::Value(std::numeric_limits<double>::quiet_NaN()),
        Json::Value(std::numeric_limits<double>::infinity()),
        Json::Value(-std::numeric_limits<double>::infinity()),
        Json::Value(Json::Int64(0)),
        Json::Value(Json::Int64(-42)),
        Json::Value(Json::Int64(std::numeric_limits<int64_t>::max())),
        Json::Value(Json::Int64(std::numeric_limits<int64_t>::min())),
        Json::Value(true),
        Json::Value(false),
        Json::Value("Recording"),
        Json::Value("quote \" backslash \\ tab \t line \n return \r bell \x07 formfeed \f"),
        Json::Value(""),
    };
    for (const Json::Value& v : values)
    {
        // Inside an object, since the styled writer's layout is about members.
        const Json::Value root = object({{"value", v}});
        EXPECT_EQ(viaStyledText(root), Json::StyledWriter().write(root));
    }
}

TEST(StyledText, NestedObjectsAndArraysOfObjects)
{
    // Covers the layouts that differ: empty arrays and objects, objects inside arrays, and several
    // levels of single-member objects.
    Json::Value loops(Json::arrayValue);
    loops.append(object({{"id", 7}, {"notes", Json::Value(Json::arrayValue)}, {"waveform", "0102"}}));
    loops.append(object({{"empty", Json::Value(Json::objectValue)}, {"id", 9}}));
    Json::Value nested(Json::arrayValue);
    nested.append(Json::Value(Json::objectValue));
    nested.append(object({{"a", object({{"b", object({{"c", 1}})}})}}));
    const Json::Value roots[] = {
        object({{"freestyle_recorder", object({{"loops", loops}, {"status", "Idle"}})}}),
        object({{"loops", Json::Value(Json::arrayValue)}}),
        object({{"nested", nested}, {"z", true}}),
        Json::Value(Json::objectValue),
    };
    for (const Json::Value& root : roots)
        EXPECT_EQ(viaStyledText(root), Json::StyledWriter().write(root));
}

TEST(StyledText, NotesAsTheListWritesThem)
{
    TimedMidiEventList notes;
    notes.insertEvent(0, MidiMessage(0x90, 60, 100));
    notes.insertEvent(10, MidiMessage(0x90, 64, 100));
    // Controller 64 has the same data byte as the sounding note 64, so the status must decide; the
    // note still runs from 10 to 400000.
    notes.insertEvent(20, MidiMessage(0xB0, 64, 127));
    notes.insertEvent(250000, MidiMessage(0x80, 60, 0));
    notes.insertEvent(300000, MidiMessage(0x90, 67, 100)); // never released: left out
    notes.insertEvent(400000, MidiMessage(0x80, 64, 0));
    StyledText out(4096);
    out.beginObject();
    out.key("notes");
    // Writes just the array, so the key has to be written first, inside an open object.
    notes.writeJson(out);
    out.endObject();
    out.finish();
    Json::Value root(Json::objectValue);
    root["notes"] = notes.toJson();
    EXPECT_EQ(std::string(out.data(), out.size()), Json::StyledWriter().write(root));
}

TEST(StyledText, WhatDoesNotFitIsCutAndTold)
{
    // The brace, the line break, three spaces, the quoted key and " : " take 1 + 1 + 3 + 8 + 3 =
    // 16 bytes, so the room is used up before the text value begins.
    StyledText out(16);
    out.beginObject();
    out.key("status");
    out.value("a text longer than the room");
    out.endObject();
    EXPECT_TRUE(out.overflowed());
    EXPECT_EQ(out.size(), 16u);
    // Built without a size, so this also relies on a terminating zero behind the 16 bytes.
    EXPECT_EQ(std::string(out.data()), std::string("{\n   \"status\" : \"a text longer than").substr(0, 16));
    // Clearing drops both the text and the overflow mark, so the same buffer can be used again.
    out.clear();
    out.beginObject();
    out.endObject();
    EXPECT_FALSE(out.overflowed());
    EXPECT_EQ(std::string(out.data(), out.size()), "{}");
}
