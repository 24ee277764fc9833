// What the movie box of an MP4 file tells about its tracks: key frames,
// edit lists, lengths. Only the index is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mivra {

// One entry of a track's edit list: `duration` in the movie's time scale,
// `mediaTime` in the track's (-1: an empty edit), `rate` as 16.16.
struct Mp4Edit {
    uint64_t duration = 0;
    int64_t mediaTime = 0;
    int32_t rate = 0x10000;
};

struct Mp4Track {
    std::string handler;  // "vide", "soun", ...
    uint32_t timescale = 0;
    uint64_t samples = 0;
    std::vector<Mp4Edit> edits;
    // Presentation times in seconds of the key frames, in order, on the time
    // line the edit list shows (a single edit's media time is taken off).
    // Without a sync sample table every sample is a key frame.
    std::vector<double> keyTimes;
    bool syncTable = false;  // the file lists its key frames
    bool reorders = false;   // some sample is shown at another time than it is decoded
};

struct Mp4Movie {
    uint32_t timescale = 0;
    uint64_t duration = 0;  // in `timescale`
    std::vector<Mp4Track> tracks;

    double Seconds() const { return timescale ? double(duration) / timescale : 0; }
    // The first track with this handler; nullptr when there is none.
    const Mp4Track* Find(std::string_view handler) const;
};

// Reads the movie box (`moov`, header included). Errors: "not an MP4 movie"
// for anything without a readable movie header.
Result<Mp4Movie> ParseMovie(std::string_view moov);

// Where the movie box of a file lies, and its bytes.
struct Mp4MovieBox {
    uint64_t offset = 0;
    std::string bytes;
};

// The movie box of the file, found by walking its top-level boxes. Errors:
// "no movie box", "cannot read", or a box larger than an index can be.
Result<Mp4MovieBox> ReadMovieBox(const std::filesystem::path& file);

}  // namespace mivra
