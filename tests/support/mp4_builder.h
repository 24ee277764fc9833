// Small MP4 files made of boxes for tests of the index readers: a movie
// header and tracks with a sample table and an edit list, and an `mdat` of
// filler. The sample data means nothing; only the index is real.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mivra::testing {

struct FakeEdit {
    uint64_t duration;
    int64_t mediaTime;
    int32_t rate = 0x10000;
};

struct FakeTrack {
    std::string handler = "vide";
    uint32_t timescale = 12800;
    uint32_t samples = 100;
    uint32_t delta = 512;          // each sample's decode duration
    std::vector<int32_t> offsets;  // composition offsets, repeated; none: no ctts
    uint32_t keyEvery = 0;         // a key frame every n samples from the first; 0: no stss
    std::vector<FakeEdit> edits;   // none: no edts
    bool version1 = false;         // 64-bit headers and edit entries
};

inline std::string be(uint64_t v, int bytes) {
    std::string s(size_t(bytes), '\0');
    for (int i = bytes; i-- > 0;) {
        s[size_t(i)] = char(v & 0xff);
        v >>= 8;
    }
    return s;
}

inline std::string box(const std::string& type, const std::string& payload) {
    return be(payload.size() + 8, 4) + type + payload;
}

inline std::string fullBox(const std::string& type, int version, const std::string& payload) {
    return box(type, be(uint64_t(version) << 24, 4) + payload);
}

inline std::string fakeTrak(const FakeTrack& t, uint64_t movieDuration) {
    const int v = t.version1 ? 1 : 0;
    const int w = t.version1 ? 8 : 4;
    std::string tkhd = be(0, w) + be(0, w) + be(1, 4) + be(0, 4) + be(movieDuration, w) + std::string(60, '\0');
    std::string out = fullBox("tkhd", v, tkhd);
    if (!t.edits.empty()) {
        std::string entries = be(t.edits.size(), 4);
        for (const FakeEdit& e : t.edits) {
            entries += be(e.duration, w) + be(uint64_t(e.mediaTime), w) + be(uint32_t(e.rate), 4);
        }
        out += box("edts", fullBox("elst", v, entries));
    }
    std::string stbl = fullBox("stts", 0, be(1, 4) + be(t.samples, 4) + be(t.delta, 4));
    if (!t.offsets.empty()) {
        std::string runs;
        for (uint32_t n = 0; n < t.samples; ++n) runs += be(1, 4) + be(uint32_t(t.offsets[n % t.offsets.size()]), 4);
        stbl += fullBox("ctts", 1, be(t.samples, 4) + runs);
    }
    if (t.keyEvery) {
        std::string keys;
        uint32_t n = 0;
        for (uint32_t s = 1; s <= t.samples; s += t.keyEvery, ++n) keys += be(s, 4);
        stbl += fullBox("stss", 0, be(n, 4) + keys);
    }
    stbl += fullBox("stsz", 0, be(1, 4) + be(t.samples, 4));
    const std::string mdhd = be(0, w) + be(0, w) + be(t.timescale, 4) + be(uint64_t(t.samples) * t.delta, w) + be(0, 4);
    const std::string hdlr = be(0, 4) + t.handler + std::string(12, '\0') + std::string(1, '\0');
    out += box("mdia", fullBox("mdhd", v, mdhd) + fullBox("hdlr", 0, hdlr) + box("minf", box("stbl", stbl)));
    return box("trak", out);
}

inline std::string fakeMoov(uint32_t timescale, uint64_t duration, const std::vector<FakeTrack>& tracks,
                            bool version1 = false) {
    const int w = version1 ? 8 : 4;
    std::string moov = fullBox("mvhd", version1 ? 1 : 0,
                               be(0, w) + be(0, w) + be(timescale, 4) + be(duration, w) + std::string(80, '\0'));
    for (const FakeTrack& t : tracks) moov += fakeTrak(t, duration);
    return box("moov", moov);
}

// A whole file: ftyp, the movie box where `moovFirst` says, and filler data.
inline std::string fakeMp4(const std::string& moov, bool moovFirst = true) {
    const std::string ftyp = box("ftyp", "isom" + be(512, 4) + "isomiso2avc1mp41");
    const std::string mdat = box("mdat", std::string(1000, 'x'));
    return moovFirst ? ftyp + moov + mdat : ftyp + mdat + moov;
}

}  // namespace mivra::testing
