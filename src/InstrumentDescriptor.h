// Reading the protobuf content files of the instrument library.
#pragma once

#include "samplepack.pb.h"
#include "tonkinstrument.pb.h"

#include <string>

namespace InstrumentDescriptor
{
// Checks once that the protobuf runtime matches the headers the schemas were compiled with.
void verifyProtobufRuntime();

// Parses a whole file as a message. False only when the file cannot be opened; a damaged file
// keeps whatever was read before the damage, the other fields keep their defaults.
bool parseFile(const std::string& path, google::protobuf::Message& message);

// folder + "/instrument.quill".
bool readInstrumentFile(const std::string& folder, Brindle::TonkInstrument& message);
} // namespace InstrumentDescriptor
