// Zip archives as downloads bring them: the directory and every entry's data.
#include "core/zip_reader.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto in = std::make_unique<std::istringstream>(std::string(reinterpret_cast<const char*>(data), size));
    auto zip = mivra::ZipReader::Open(std::move(in));
    if (!zip) return 0;
    for (const auto& entry : zip->entries()) {
        uint64_t got = 0;
        mivra::Status s = zip->Read(entry, [&](std::string_view chunk) -> mivra::Status {
            got += chunk.size();
            return {};
        });
        // Never more than the directory promised.
        if (got > entry.size) std::abort();
        if (s && got != entry.size) std::abort();
    }
    return 0;
}
