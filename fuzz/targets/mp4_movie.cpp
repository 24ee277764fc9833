// MP4 movie boxes of videos in the history folder, read to plan a trim and
// to make seek-bar previews.
#include "core/mp4_movie.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto movie = mivra::ParseMovie(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!movie) return 0;
    for (const mivra::Mp4Track& t : movie->tracks) {
        if (t.timescale == 0 || t.keyTimes.size() > t.samples) std::abort();
        for (size_t i = 1; i < t.keyTimes.size(); ++i) {
            if (t.keyTimes[i] < t.keyTimes[i - 1]) std::abort();
        }
    }
    return 0;
}
