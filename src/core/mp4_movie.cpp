/*
 * Reads the index of an MP4 file without touching its media data. ReadMovieBox steps from box
 * header to box header through the file until it meets `moov` and loads that box whole, within a
 * size cap. ParseMovie then reads `mvhd` for the movie's time scale and length, and builds one
 * Mp4Track from each `trak` child. Each track gets its handler, its media time scale, an optional
 * edit list and its sample table, from which samples() derives key frame times. The box walker
 * children() sits under find() and ParseMovie, and together with table() and header() it checks
 * sizes against the bytes before readBe reads them.
 */
#include "core/mp4_movie.h"

#include <algorithm>
#include <fstream>
#include <functional>

namespace mivra {

namespace {

// Larger movie boxes are refused: an hour of 60 fps video indexes in a few
// megabytes.
constexpr uint64_t kMaxMovieBox = 256ull << 20;

// Reads n bytes from `at` as a big-endian number; the caller keeps them in range. For example, 00
// 00 01 00 gives 256.
uint64_t readBe(std::string_view s, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | uint8_t(s[at + i]);
    return v;
}

// A box inside a parent: its type, where its payload starts (absolute) and
// the payload.
struct Box {
    std::string type;
    // An absolute offset: the parent's `base` plus this box's start and header length.
    size_t payloadAt = 0;
    std::string_view payload;
};

// The boxes directly inside `s` (which starts at absolute offset `base`);
// false when one runs past the end.
bool children(std::string_view s, size_t base, const std::function<void(const Box&)>& fn) {
    size_t at = 0;
    while (at + 8 <= s.size()) {
        uint64_t size = readBe(s, at, 4);
        size_t header = 8;
        // A size of 1 means a 64-bit size follows the type, so the header grows to 16 bytes.
        if (size == 1) {
            if (at + 16 > s.size()) return false;
            size = readBe(s, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            // A size of 0 means the box runs to the end of its parent.
            size = s.size() - at;
        }
        // Checked before stepping, so a box claiming 100 bytes with 60 left fails. The subtraction
        // cannot underflow because at + 8 <= s.size().
        if (size < header || size > s.size() - at) return false;
        fn({std::string(s.substr(at + 4, 4)), base + at + header, s.substr(at + header, size - header)});
        at += size;
    }
    // Fewer than 8 trailing bytes count as malformed.
    return at == s.size();
}

// The payload of the one box at the end of a path of types below `s`.
bool find(std::string_view s, size_t base, std::initializer_list<const char*> path, Box& out) {
    // An empty path gives `s` itself. At each level the first child of the wanted type is taken.
    Box cur{"", base, s};
    for (const char* type : path) {
        bool found = false;
        Box next;
        // A malformed sibling anywhere on a level fails the search, even one after the match.
        if (!children(cur.payload, cur.payloadAt, [&](const Box& b) {
                if (!found && b.type == type) {
                    next = b;
                    found = true;
                }
            }))
            return false;
        if (!found) return false;
        cur = next;
    }
    out = cur;
    return true;
}

// A full box's table: entry count at 4, entries of `entry` bytes from 8.
// False when the count does not fit the box.
bool table(std::string_view p, size_t entry, uint64_t& count) {
    if (p.size() < 8) return false;
    count = readBe(p, 4, 4);
    // The count is compared by division so that a huge count cannot overflow. For example, a
    // 28-byte payload with 8-byte entries allows at most 2 entries.
    return count <= (p.size() - 8) / entry;
}

// (timescale, duration) of a movie or media header.
bool header(std::string_view p, uint32_t& timescale, uint64_t& duration) {
    // Version 1 has 64-bit creation and modification times. Its time scale is at 20 and its 8-byte
    // duration at 24, against 12 and a 4-byte duration at 16 in version 0.
    const bool v1 = !p.empty() && p[0] == 1;
    if (p.size() < (v1 ? 32u : 20u)) return false;
    timescale = uint32_t(readBe(p, v1 ? 20 : 12, 4));
    duration = readBe(p, v1 ? 24 : 16, v1 ? 8 : 4);
    return true;
}

bool edits(std::string_view p, std::vector<Mp4Edit>& out) {
    const bool v1 = !p.empty() && p[0] == 1;
    const size_t entry = v1 ? 20 : 12;
    uint64_t n = 0;
    if (!table(p, entry, n)) return false;
    for (uint64_t i = 0; i < n; ++i) {
        const size_t at = 8 + i * entry;
        Mp4Edit e;
        e.duration = readBe(p, at, v1 ? 8 : 4);
        // Version 0's media time is read as signed, so an empty edit stays -1 and does not become
        // 4294967295.
        e.mediaTime = v1 ? int64_t(readBe(p, at + 8, 8)) : int64_t(int32_t(uint32_t(readBe(p, at + 4, 4))));
        e.rate = int32_t(uint32_t(readBe(p, at + (v1 ? 16 : 8), 4)));
        out.push_back(e);
    }
    return true;
}

// Fills samples, keyTimes and reorders from the sample table.
bool samples(std::string_view stbl, Mp4Track& t) {
    Box stts, ctts, stss, stsz;
    if (!find(stbl, 0, {"stts"}, stts) || !find(stbl, 0, {"stsz"}, stsz)) return false;
    const bool hasCtts = find(stbl, 0, {"ctts"}, ctts);
    const bool hasStss = find(stbl, 0, {"stss"}, stss);
    t.syncTable = hasStss;
    if (stsz.payload.size() < 12) return false;
    // The stsz payload holds version and flags, the default sample size, then the sample count at
    // 8.
    t.samples = readBe(stsz.payload, 8, 4);

    uint64_t sttsRuns = 0, cttsRuns = 0, keys = 0;
    if (!table(stts.payload, 8, sttsRuns)) return false;
    if (hasCtts && !table(ctts.payload, 8, cttsRuns)) return false;
    if (hasStss && !table(stss.payload, 4, keys)) return false;

    // Only a single edit with a positive media time shifts the time line. Media time 0 or -1
    // leaves it unshifted.
    const int64_t shift = t.edits.size() == 1 && t.edits[0].mediaTime > 0 ? t.edits[0].mediaTime : 0;
    uint64_t sttsRun = 0, sttsLeft = 0, cttsRun = 0, cttsLeft = 0, nextKey = 0;
    int64_t dts = 0, delta = 0, offset = 0;
    // Samples are numbered from 1, as stss lists them.
    for (uint64_t n = 1; n <= t.samples; ++n) {
        // Runs with a zero count are skipped. Running out of runs before the last sample fails.
        while (sttsLeft == 0) {
            if (sttsRun == sttsRuns) return false;
            sttsLeft = readBe(stts.payload, 8 + sttsRun * 8, 4);
            delta = int64_t(readBe(stts.payload, 12 + sttsRun * 8, 4));
            ++sttsRun;
        }
        if (hasCtts) {
            // Once the ctts runs are used up, the last offset applies to the remaining samples.
            while (cttsLeft == 0 && cttsRun < cttsRuns) {
                cttsLeft = readBe(ctts.payload, 8 + cttsRun * 8, 4);
                offset = int64_t(int32_t(uint32_t(readBe(ctts.payload, 12 + cttsRun * 8, 4))));
                ++cttsRun;
            }
            if (cttsLeft) --cttsLeft;
            if (offset != 0) t.reorders = true;
        }
        bool key = !hasStss;
        if (hasStss) {
            while (nextKey < keys && readBe(stss.payload, 8 + nextKey * 4, 4) < n) ++nextKey;
            key = nextKey < keys && readBe(stss.payload, 8 + nextKey * 4, 4) == n;
        }
        // For example, dts 3000, offset 1000, shift 1000 and time scale 1000 give a key frame at
        // 3.0 s.
        if (key) t.keyTimes.push_back(double(dts + offset - shift) / t.timescale);
        dts += delta;
        --sttsLeft;
    }
    // A decoder may show key frames out of decode order only with open groups
    // of pictures; the list is kept sorted for lookups either way.
    std::sort(t.keyTimes.begin(), t.keyTimes.end());
    return true;
}

bool track(std::string_view trak, Mp4Track& t) {
    Box hdlr, mdhd, stbl, elst;
    // The handler type sits at 8, after version/flags and a pre-defined field.
    if (!find(trak, 0, {"mdia", "hdlr"}, hdlr) || hdlr.payload.size() < 12) return false;
    t.handler = std::string(hdlr.payload.substr(8, 4));
    uint64_t mediaDuration = 0;
    // A zero time scale is refused because key times are divided by it.
    if (!find(trak, 0, {"mdia", "mdhd"}, mdhd) || !header(mdhd.payload, t.timescale, mediaDuration) || t.timescale == 0)
        return false;
    // The edit list may be absent, but when present it must parse.
    if (find(trak, 0, {"edts", "elst"}, elst) && !edits(elst.payload, t.edits)) return false;
    if (!find(trak, 0, {"mdia", "minf", "stbl"}, stbl)) return false;
    return samples(stbl.payload, t);
}

}  // namespace

const Mp4Track* Mp4Movie::Find(std::string_view handler) const {
    for (const Mp4Track& t : tracks) {
        if (t.handler == handler) return &t;
    }
    return nullptr;
}

Result<Mp4Movie> ParseMovie(std::string_view moov) {
    const Error bad{"not an MP4 movie"};
    Box root, mvhd;
    // `moov` must be a top-level box of the bytes given.
    if (!find(moov, 0, {"moov"}, root) || !find(root.payload, 0, {"mvhd"}, mvhd)) return bad;
    Mp4Movie m;
    if (!header(mvhd.payload, m.timescale, m.duration) || m.timescale == 0) return bad;
    bool ok = true;
    if (!children(root.payload, 0,
                  [&](const Box& b) {
                      // After the first bad track the remaining ones are skipped, and the whole
                      // movie is refused.
                      if (b.type != "trak" || !ok) return;
                      Mp4Track t;
                      ok = track(b.payload, t);
                      m.tracks.push_back(std::move(t));
                  }) ||
        !ok)
        return bad;
    return m;
}

Result<Mp4MovieBox> ReadMovieBox(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{"cannot read"};
    uint64_t at = 0;
    for (;;) {
        char head[16];
        // The seek is made on each pass because the previous box's body was never read.
        in.seekg(std::streamoff(at));
        if (!in.read(head, 8)) return Error{"no movie box"};
        uint64_t size = readBe({head, 8}, 0, 4);
        if (size == 1) {
            if (!in.read(head + 8, 8)) return Error{"no movie box"};
            size = readBe({head, 16}, 8, 8);
        }
        const std::string_view type(head + 4, 4);
        if (type == "moov") {
            // A size of 0 (to end of file) falls below 8 here and is refused.
            if (size < 8 || size > kMaxMovieBox) return Error{"movie box too large"};
            Mp4MovieBox box{at, std::string(size, '\0')};
            in.seekg(std::streamoff(at));
            if (!in.read(box.bytes.data(), std::streamsize(size))) return Error{"cannot read"};
            return box;
        }
        // A size below 8, 0 included, gives no way to step on, so the search ends.
        if (size < 8) return Error{"no movie box"};
        at += size;
    }
}

}  // namespace mivra
