#include "InstrumentDescriptor.h"

#include "SafeFile.h"

#include <cstdio>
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
    // Only a regular file: a FIFO named like a descriptor would block the reader for good.
    std::FILE* file = openRegularFile(path);
    if (!file)
        return false;
    // A partial parse is accepted on purpose: content files are read as far as they are intact.
    message.ParseFromFileDescriptor(fileno(file));
    std::fclose(file);
    return true;
}

bool readInstrumentFile(const std::string& folder, Brindle::TonkInstrument& message)
{
    return parseFile(folder + "/instrument.quill", message);
}
} // namespace InstrumentDescriptor
