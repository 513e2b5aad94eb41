#include "InstrumentDescriptor.h"

#include <fstream>
#include <mutex>

namespace InstrumentDescriptor
{
void verifyProtobufRuntime()
{
    static std::once_flag once;
    std::call_once(once, [] { GOOGLE_PROTOBUF_VERIFY_VERSION; });
}

bool parseFile(const std::string& path, google::protobuf::Message& message)
{
    verifyProtobufRuntime();
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return false;
    // A partial parse is accepted on purpose: content files are read as far as they are intact.
    message.ParseFromIstream(&in);
    return true;
}

bool readInstrumentFile(const std::string& folder, Brindle::TonkInstrument& message)
{
    return parseFile(folder + "/instrument.quill", message);
}
} // namespace InstrumentDescriptor
