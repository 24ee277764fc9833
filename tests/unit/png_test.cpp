/*
 * Tests the PNG decoder and encoder declared in core/png.h. Small helpers build PNG files chunk by
 * chunk with CRCs computed by zlib, split files back into chunks, and compress or inflate image
 * data. With them a test can make or alter a file and still get past the CRC check to the code
 * behind it. Decoding tests check embedded fixture files against the formula each Pattern names,
 * then one-pixel hand-made files, damaged files, every truncation and byte-by-byte mutations.
 * Encoding tests round-trip generated images through EncodePNG and DecodePNG and inspect the chunk
 * layout and the raw scanlines.
 */
#include "core/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

using Bytes = std::vector<uint8_t>;

// Reads the text two hex digits at a time. A lone trailing digit is dropped and an empty string
// gives an empty vector. std::stoi throws on a pair that is not hex, so a mistyped fixture fails
// the test instead of yielding wrong bytes. Example: "a1e1" gives {0xa1, 0xe1}.
Bytes fromHex(const char* hex) {
    Bytes out;
    // Both characters are tested before the pair is read, so the loop never steps past the
    // terminator.
    for (const char* p = hex; p[0] && p[1]; p += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return out;
}

// ---- Building and taking apart PNG files by chunk ---------------------------

struct Chunk {
    // Four-letter chunk type; data holds only the payload, without length or CRC, which assemble
    // writes afresh.
    std::string type;
    Bytes data;
};

// Most significant byte first, the order PNG uses for lengths, sizes and CRCs: 13 becomes 00 00 00
// 0d.
void putBE32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Big-endian read of four bytes; the caller must make sure all four exist.
uint32_t getBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Writes the chunks with correct CRCs, so a test can change chunk contents and
// still reach the checks behind the CRC.
Bytes assemble(const std::vector<Chunk>& chunks) {
    // The eight-byte PNG signature precedes the first chunk.
    Bytes out = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
    for (const Chunk& c : chunks) {
        putBE32(out, static_cast<uint32_t>(c.data.size()));
        // The CRC covers type and data but not the length, so the two are joined first. The joined
        // bytes serve both as the chunk body and as the CRC input.
        Bytes typed(c.type.begin(), c.type.end());
        typed.insert(typed.end(), c.data.begin(), c.data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        // crc32 seeded with 0 starts a fresh CRC for each chunk.
        putBE32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    }
    return out;
}

// Skips the signature without checking it and does not read or check CRCs. Trailing bytes too few
// to hold a chunk's 12 framing bytes are ignored.
std::vector<Chunk> split(const Bytes& png) {
    std::vector<Chunk> chunks;
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t n = getBE32(&png[pos]);
        chunks.push_back({std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                          Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + n)});
        // Moves past 4 length bytes, 4 type bytes, n data bytes and 4 CRC bytes.
        pos += 12 + n;
    }
    return chunks;
}

// Joins the IDAT payloads in file order into the single zlib stream they form together; other
// chunk types are skipped.
Bytes concatenatedImageData(const std::vector<Chunk>& chunks) {
    Bytes out;
    for (const Chunk& c : chunks) {
        if (c.type == "IDAT") out.insert(out.end(), c.data.begin(), c.data.end());
    }
    return out;
}

// The 13-byte IHDR payload: width, height, depth, colour type, compression 0, filter 0, then
// interlace. header(1, 1, 8, 2) gives 00000001 00000001 08 02 00 00 00. Offsets 0, 4, 8, 9, 10, 11
// and 12 are the ones setHeader patches below.
Bytes header(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType, uint8_t interlace = 0) {
    Bytes b;
    putBE32(b, w);
    putBE32(b, h);
    b.insert(b.end(), {depth, colourType, 0, 0, interlace});
    return b;
}

Bytes zlibCompress(const Bytes& raw) {
    // compressBound gives the worst-case size, so one compress call always has room; the vector is
    // then cut to the size actually written.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    out.resize(size);
    return out;
}

// Inflates a whole zlib stream in 4096-byte steps and appends what each step wrote, up to
// next_out. The loop runs while inflate reports Z_OK. It ends on Z_STREAM_END or on an error, and
// the expectation fails on a cut or damaged stream.
Bytes zlibInflate(const Bytes& data) {
    Bytes out;
    z_stream zs{};
    inflateInit(&zs);
    // zlib declares next_in as non-const; inflate only reads through it.
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    std::array<uint8_t, 4096> buf;
    int r;
    do {
        zs.next_out = buf.data();
        zs.avail_out = buf.size();
        r = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buf.data(), zs.next_out);
    } while (r == Z_OK);
    inflateEnd(&zs);
    EXPECT_EQ(r, Z_STREAM_END);
    return out;
}

// A PNG of the given header whose image data is `scanlines` (filter bytes
// included), plus any chunks to put between the header and the data.
Bytes handMade(const Bytes& ihdr, const Bytes& scanlines, const std::vector<Chunk>& before = {}) {
    // Chunk order is IHDR, the extra chunks, a single IDAT, then IEND. The scanlines must already
    // carry one filter byte per row.
    std::vector<Chunk> chunks = {{"IHDR", ihdr}};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back({"IDAT", zlibCompress(scanlines)});
    chunks.push_back({"IEND", {}});
    return assemble(chunks);
}

// Copies the four RGBA bytes into an array so gtest can compare and print them.
std::array<uint8_t, 4> pixel(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// ---- Files from an outside encoder ------------------------------------------
//
// Made with ImageMagick 6.9 (libpng) from the 7 × 5 patterns below, which it
// reproduces exactly when reading them back. Seven columns leave a partial
// last byte at every sub-byte depth, and 7 × 5 gives every Adam7 pass at
// least one pixel. Between them the files use all five row filters.

enum class Pattern {
    // Each value picks one formula in expectedPixel. Fixtures of different depth share a pattern
    // where their decoded 8-bit values agree: grey16 and rgb16 use the 8-bit patterns, since
    // 16-bit samples decode to their high byte.
    Grey1,
    Grey2,
    Grey4,
    Grey8,
    GreyAlpha,
    GreyKey,
    Rgb,
    Rgba,
    RgbKey,
    TwoColours,
    FourColours,
    SixteenColours
};

// Equal red, green and blue; opaque unless an alpha is given.
std::array<uint8_t, 4> grey(int v, int a = 255) { return {uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(a)}; }

// r and g are shared by Rgb, Rgba and RgbKey. Sub-byte greys are scaled to 0–255: 1-bit levels
// become 0 or 255, 2-bit levels are multiplied by 85, 4-bit levels by 17. For Grey2 at (2, 1), (2
// + 2 + 2) % 4 = 2, which gives 170.
std::array<uint8_t, 4> expectedPixel(Pattern p, int x, int y) {
    const int r = (x * 41 + y * 7) % 256, g = (x * 11 + y * 67 + 30) % 256;
    switch (p) {
        case Pattern::Grey1:
            // At (0, 0) the sum is 0, which is below 3, so the pixel is white.
            return grey((x * 3 + y * 5 + x * y) % 7 < 3 ? 255 : 0);
        case Pattern::Grey2:
            return grey((x + 2 * y + x * y) % 4 * 85);
        case Pattern::Grey4:
            return grey((x * 5 + y * 3 + 7) % 16 * 17);
        case Pattern::Grey8:
            return grey((x * 37 + y * 91 + x * y * 13 + 5) % 256);
        case Pattern::GreyAlpha:
            return grey((x * 37 + y * 91 + 5) % 256, (x * 50 + y * 23 + 17) % 256);
        case Pattern::GreyKey: {
            // tRNS marks grey 200 as clear; no opaque pixel has that value.
            if ((x + y) % 3 == 0) return grey(200, 0);
            const int v = (x * 37 + y * 91 + 5) % 256;
            // The computed grey is moved off 200 so that an opaque pixel never equals the key and
            // turns clear.
            return grey(v == 200 ? 201 : v);
        }
        case Pattern::Rgb:
            return {uint8_t(r), uint8_t(g), uint8_t((x * x * 9 + y * 29 + 100) % 256), 255};
        case Pattern::Rgba:
            return {uint8_t(r), uint8_t(g), uint8_t((x * x * 9 + y * 29 + 100) % 256),
                    uint8_t((x * 31 + y * 53 + 9) % 256)};
        case Pattern::RgbKey:
            // (x * y) % 4 == 1 holds at (1, 1), (1, 5) and similar points; these pixels read back
            // as the key colour with alpha 0.
            if (x * y % 4 == 1) return {10, 200, 30, 0};
            return {uint8_t(r), uint8_t(g), uint8_t((x * 19 + 100) % 256), 255};
        case Pattern::TwoColours:
            return (x + y * 2) % 3 == 0 ? std::array<uint8_t, 4>{220, 40, 60, 255}
                                        : std::array<uint8_t, 4>{20, 90, 200, 255};
        case Pattern::FourColours: {
            // Four entries, so each 2-bit index has a colour; the last one is fully clear black.
            static const std::array<uint8_t, 4> colours[] = {
                {220, 40, 60, 255}, {20, 90, 200, 255}, {250, 250, 10, 128}, {0, 0, 0, 0}};
            return colours[(x + y * 3 + x * y) % 4];
        }
        case Pattern::SixteenColours: {
            // k runs over 0..15. The indices 0, 5, 10 and 15 map to the four translucent or clear
            // entries of partly; the rest are opaque. Example: k = 7 gives {119, 136, 220, 255},
            // since 7 * 68 = 476 and 476 % 256 = 220.
            const int k = (x * 3 + y * 5) % 16;
            static const std::array<uint8_t, 4> partly[] = {
                {0, 0, 0, 0}, {255, 0, 0, 85}, {0, 0, 255, 170}, {255, 255, 255, 255}};
            if (k % 5 == 0) return partly[k / 5];
            return {uint8_t(k * 17), uint8_t(255 - k * 17), uint8_t(k * 68 % 256), 255};
        }
    }
    // Gives every path through the switch a return value.
    return {};
}

struct Fixture {
    const char* name;  // colour type, depth, and Adam7 where interlaced
    Pattern pattern;
    // A whole PNG file in hex, signature included, turned into bytes by fromHex.
    const char* hex;
};

// Tests look these up by name through fixture(), so names here and in the tests must agree.
// expectPattern requires each one to decode to 7 × 5. RejectsDamagedOrImpossibleFiles depends on
// palette2Alpha keeping its chunk order.
const Fixture kFixtures[] = {
    {"grey1", Pattern::Grey1,
     "89504e470d0a1a0a0000000d4948445200000007000000050100000000a1e1cb75000000124944415408d76398c2e0c5"
     "e0c370888101000b0601edafff06810000000049454e44ae426082"},
    {"grey2", Pattern::Grey2,
     "89504e470d0a1a0a0000000d4948445200000007000000050200000000e641b1a5000000174944415408d763909660e8"
     "e860b0b46058b582415a02001779033a57df9ace0000000049454e44ae426082"},
    {"grey4", Pattern::Grey4,
     "89504e470d0a1a0a0000000d494844520000000700000005040000000069014405000000204944415408d763a811db10"
     "c0b0def37103c32520938175bde703068b4b350200783709754b4189620000000049454e44ae426082"},
    {"grey8", Pattern::Grey8,
     "89504e470d0a1a0a0000000d4948445200000007000000050800000000acf1a904000000314944415408d76364555555"
     "555555658936323232323262d8fdcbb262fb375306b1a475bfdc26dd63898e8c3cd71ff91500db0b0e4ad03e37400000"
     "000049454e44ae426082"},
    {"grey16", Pattern::Grey8,
     "89504e470d0a1a0a0000000d4948445200000007000000051000000000fc617547000000424944415408d76364655545"
     "022cd1d146488061f7ee5fbf2c2d2b2ab66ffff6cdd494414c2c2969ddba5fbfdcdc264dba778f253a3a323232f2dcb9"
     "fefec8c8af5f01330d1c8aaa8b70180000000049454e44ae426082"},
    {"greyKey", Pattern::GreyKey,
     "89504e470d0a1a0a0000000d4948445200000007000000050800000000acf1a9040000000274524e5300c8e32c87ba00"
     "0000314944415408d7633c91a45a7951958bf98f431cbbc3fb32c6ddbcb6aaf3d6a8329e2856cd78a4fa93b150d54842"
     "f5703b002b9f0ec6ac3d628e0000000049454e44ae426082"},
    {"greyAlpha8", Pattern::GreyAlpha,
     "89504e470d0a1a0a0000000d494844520000000700000005080400000023933e53000000224944415408d76364155435"
     "4240966871552488c48d368272a3b1c81aa98aab8a0300859e0a3c1be540a30000000049454e44ae426082"},
    {"greyAlpha16", Pattern::GreyAlpha,
     "89504e470d0a1a0a0000000d49484452000000070000000510040000007303e2100000002e4944415408d76364651514"
     "54553532c28659a2a3c5c55555b163ac92d1d146462892d81461d109d1a5aa2a2e0e00dd6714666b884a2e0000000049"
     "454e44ae426082"},
    {"rgb8", Pattern::Rgb,
     "89504e470d0a1a0a0000000d494844520000000700000005080200000006f8618f0000003f4944415408d76364904bd1"
     "e4e6d4e496d6e4d6d5e4b6d7e40ed4e44e6661779665e7e664e79666e79665e79665e70e64e796c51495c514b5c71075"
     "46a805003afb094aa18c262e0000000049454e44ae426082"},
    {"rgb16", Pattern::Rgb,
     "89504e470d0a1a0a0000000d49484452000000070000000510020000005668bdcc000000564944415408d78d8ab109c0"
     "20140513087ce446f868ff0a67f885133883ee3f430ab14893a4398ee3cee328654e095292c05d825a258890a07709c6"
     "b8cc5acbd90c52320377335865b1f7e53fd6cdd735e273dde5c91baf7a128201f9536c0000000049454e44ae426082"},
    {"rgbKey8", Pattern::RgbKey,
     "89504e470d0a1a0a0000000d494844520000000700000005080200000006f8618f0000000674524e53000a00c8001e41"
     "a5e5ab000000484944415408d76364904bd1e41646434cecce0c0fe72f6777668020dbe26876670616766706cde791ec"
     "ce0cecdc0cecdc0c17b997b2cb3130c155353237c2d92c7055bddcf57036008c2c0f598e64a7630000000049454e44ae"
     "426082"},
    {"rgbKey16", Pattern::RgbKey,
     "89504e470d0a1a0a0000000d49484452000000070000000510020000005668bdcc0000000674524e530a0ac8c81e1e87"
     "863ffb000000614944415408d763646090934b49d1d4e4e61616c64f32b1b33b3b33303c7c387ffef2e5103632696b5b"
     "5c1c1d0d61b340284dcde7cf2323618ab8b961e4c58bdcdc4b97b2b3cbc9313030619ad4d8c8ccdcd88829ce8269526f"
     "2f37777d3da63800d8f01ea44be5e1b40000000049454e44ae426082"},
    {"rgba8", Pattern::Rgba,
     "89504e470d0a1a0a0000000d4948445200000007000000050806000000899af6d80000004d4944415408d76364904be1"
     "d4e4e694d7e49696d7e4d695d7e4b697d7e40e94d7e44e96676177963565e7e69467e7969667e79685e24079766e595c"
     "92b2b824ede5d9b9654d31259d2182300c0032bd0df57c8a55590000000049454e44ae426082"},
    {"rgba16", Pattern::Rgba,
     "89504e470d0a1a0a0000000d4948445200000007000000051006000000d90a2a9b0000005e4944415418d36364609093"
     "4b49e1e4d4d4e4e6e6e49497d7d4e4e6969686d0baba10dade1e42070642e8e464797916767667675959535376768846"
     "7676884676766e6e5959543a3010c1274923324d94467b7b181fa28e80468438361b0175a31bd8cdb9e6e20000000049"
     "454e44ae426082"},
    {"palette1", Pattern::TwoColours,
     "89504e470d0a1a0a0000000d4948445200000007000000050103000000b354649b00000006504c5445dc283c145ac845"
     "13b2b7000000114944415408d763c861d8c6708b014802000f0c031f8f73f5680000000049454e44ae426082"},
    {"palette2Alpha", Pattern::FourColours,
     "89504e470d0a1a0a0000000d4948445200000007000000050203000000f4f41e4b0000000c504c5445000000fafa0adc"
     "283c145ac81c9e22260000000274524e5300809b2b4e18000000174944415408d763d8b285c1d880a1a282e1ff1f862d"
     "5b00292b061fc91979a00000000049454e44ae426082"},
    {"palette4Alpha", Pattern::SixteenColours,
     "89504e470d0a1a0a0000000d49484452000000070000000504030000007bb4ebeb00000030504c5445000000ff000000"
     "00ff33cccc669998996664cc3330ffffff22dd88887720bb44ecee11b811ee4444bb107788dcdd22749800b820000000"
     "0374524e530055aa0bb92739000000214944415408d76360764d6f60905c7df601833eb36b024385e4ea030cf7f4991d"
     "005ff907c4feb2891a0000000049454e44ae426082"},
    {"palette8", Pattern::Rgb,
     "89504e470d0a1a0a0000000d4948445200000007000000050803000000be4406ea00000069504c5445001e6429296d52"
     "34887b3fb5a44af4cd5545f660a8076181306c8a5977a58282d2ab8d11d49862fda3c50ea49e37afa760bac289c5efb2"
     "d02edbdb7f04e6e215e7bb3ef2c467fddf90080cb9134be21e9c0b29ff1c2ad84535e16e40fc974b29c05668e961b912"
     "6c1c65ec6aae000000304944415408d763606064626661656360e7e0e4e2e6e165e0e317101412166110151397909492"
     "669091959357505402001ec8025475453a770000000049454e44ae426082"},
    {"rgba8Adam7", Pattern::Rgba,
     "89504e470d0a1a0a0000000d4948445200000007000000050806000001fe9dc64e000000984944415408d76360904be1"
     "6458e2f5a5955946ebc6dd4d8e7f5e33049974b87f4b5871984586a7e48a0c8fc21506be25f38a13761ddab8e982de7b"
     "96678f74193535733582c43cec82c426d8b1f0b55965f18959d9f1899db26374357df80726c3c89ed868a7c9cd29afc9"
     "2d2dafc9ad2bafc96d2fafc91d28afc99d2c0fd1c6cd29cfc72d2dcfc7ad2bcfc76d2fcfc76d25cfc76d250f0031b529"
     "d307c45b9a0000000049454e44ae426082"},
    {"grey1Adam7", Pattern::Grey1,
     "89504e470d0a1a0a0000000d4948445200000007000000050100000001d6e6fbe3000000164944415408d76368608001"
     "058604860540da8be11000155602ad22744c240000000049454e44ae426082"},
    {"palette2Adam7", Pattern::FourColours,
     "89504e470d0a1a0a0000000d494844520000000700000005020300000183f32edd0000000c504c5445000000fafa0adc"
     "283c145ac81c9e22260000000274524e5300809b2b4e180000001b4944415408d7636860686058c0100084690c67c0d0"
     "d880e1ff1f004b6307696d1ee3b40000000049454e44ae426082"},
    {"rgb16Adam7", Pattern::Rgb,
     "89504e470d0a1a0a0000000d4948445200000007000000051002000001216f8d5a000000bf4944415408d7658b210e83"
     "40140597948490b7f9720d9b06fb1b405561485d53c79ea00d581c17a821484e80da1320919528241ad1132011154d6a"
     "6a46cc648410c763590a6b6fb76d3b687d3a2dcb305c2efbee18733eb7adb5511486aed652d6b5d65286a120b2b6efef"
     "f7717cbd86619e93c475dfef75759899abca18a5ae576394ea3a97a869d29448a92fa7e94f759de3798fc7f3c90cf83e"
     "331004cc401c330359c60ce439335014bf1bf07d2220088880382602b28c08f8d634fd00cd8636699892d3cf00000000"
     "49454e44ae426082"},
    {"greyAlpha8Adam7", Pattern::GreyAlpha,
     "89504e470d0a1a0a0000000d494844520000000700000005080400000154940ec5000000484944415408d76360156498"
     "7993b930f7ec7f66ffd23dcc8cbb2f4e39c1b0db9e75b13ffbcc6c062de792e5fbb859b6e979e931e8316dd3dba6b74d"
     "8f314143d5080119c5c290b90050791738e911fa660000000049454e44ae426082"},
    {"rgb8Ancillary", Pattern::Rgb,
     "89504e470d0a1a0a0000000d494844520000000700000005080200000006f8618f0000000467414d410000b18f0bfc61"
     "05000000206348524d00007a26000080840000fa00000080e8000075300000ea6000003a98000017709cba513c000000"
     "06624b474400ff00ff00ffa0bda7930000000774494d4507ea0c0f070b395f2628550000003f4944415408d76364904b"
     "d1e4e6d4e496d6e4d6d5e4b6d7e40ed4e44e6661779665e7e664e79666e79665e79665e70e64e796c51495c514b5c710"
     "7546a805003afb094aa18c262e0000002574455874646174653a63726561746500323032362d31322d31355430373a31"
     "313a35372b30303a30304c3995dc0000002574455874646174653a6d6f6469667900323032362d31322d31355430373a"
     "31313a35372b30303a30303d642d600000000049454e44ae426082"},
};

// Linear search by name. An unknown name throws, which gtest reports as a failure of the calling
// test.
const Fixture& fixture(std::string_view name) {
    for (const Fixture& f : kFixtures) {
        if (name == f.name) return f;
    }
    throw std::runtime_error("no fixture " + std::string(name));
}

// The ASSERTs in this void helper end only the helper, not the caller's loop. The size check comes
// before the pixel loop so that pixel() never reads past the 7 × 5 × 4 = 140 bytes.
void expectPattern(const Result<RgbaImage>& decoded, Pattern p) {
    // gtest evaluates the streamed message only on failure, so error() is reached only for a
    // result that is not ok.
    ASSERT_TRUE(decoded.ok()) << decoded.error().text;
    ASSERT_EQ(decoded->width, 7);
    ASSERT_EQ(decoded->height, 5);
    ASSERT_EQ(decoded->pixels.size(), 7u * 5u * 4u);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            ASSERT_EQ(pixel(*decoded, x, y), expectedPixel(p, x, y)) << "at " << x << "," << y;
        }
    }
}

TEST(PngDecode, ReadsEveryColourTypeAndDepthOfAnOutsideEncoder) {
    for (const Fixture& f : kFixtures) {
        // Labels any failure with the fixture it came from.
        SCOPED_TRACE(f.name);
        expectPattern(DecodePNG(fromHex(f.hex)), f.pattern);
    }
}

TEST(PngDecode, ImageDataMaySpreadOverManyChunks) {
    // Covers an interlaced file, a palette file with transparency and a 16-bit file, each with
    // IDAT data in 1-byte and 5-byte pieces.
    for (const char* name : {"rgba8Adam7", "palette2Alpha", "grey16"}) {
        for (size_t piece : {1, 5}) {
            SCOPED_TRACE(std::string(name) + " in pieces of " + std::to_string(piece));
            const Fixture& f = fixture(name);
            std::vector<Chunk> in = split(fromHex(f.hex)), out;
            for (const Chunk& c : in) {
                if (c.type != "IDAT") {
                    out.push_back(c);
                    continue;
                }
                out.push_back({"IDAT", {}});  // empty data chunks are legal too
                for (size_t at = 0; at < c.data.size(); at += piece) {
                    // The last piece may be shorter: 23 bytes in pieces of 5 give 5, 5, 5, 5 and
                    // 3.
                    const size_t n = std::min(piece, c.data.size() - at);
                    out.push_back({"IDAT", Bytes(c.data.begin() + at, c.data.begin() + at + n)});
                }
            }
            // assemble writes fresh CRCs for the new chunks.
            expectPattern(DecodePNG(assemble(out)), f.pattern);
        }
    }
}

TEST(PngDecode, SubByteRowsFilterWithAOneByteStride) {
    // 2-bit grey, 12 pixels a row (3 bytes). The outside encoder never
    // filters sub-byte rows, so these were filtered by hand. Row 2 holds both
    // Paeth ties: at byte 1 up and upper-left tie (up wins), at byte 2 left
    // and upper-left tie (left wins).
    //   row 0  Sub      1b e4 55  ->  1b c9 71
    //   row 1  Average  0a 1e 0a  ->  fd a7 d1
    //   row 2  Paeth    00 46 c3  ->  f6 28 7d
    const uint8_t rows[3][3] = {{0x1b, 0xe4, 0x55}, {0x0a, 0x1e, 0x0a}, {0x00, 0x46, 0xc3}};
    // Each row starts with its filter type: 1 Sub, 3 Average, 4 Paeth. For Sub with a one-byte
    // stride, each byte adds the byte before it: 1b stays, c9 + 1b = e4, and 71 + e4 = 155, which
    // wraps to 55.
    const Bytes scanlines = {1, 0x1b, 0xc9, 0x71, 3, 0xfd, 0xa7, 0xd1, 4, 0xf6, 0x28, 0x7d};
    // 2-bit grey at 12 pixels a row fills exactly 3 bytes, so the filter stride is one byte.
    auto img = DecodePNG(handMade(header(12, 3, 2, 0), scanlines));
    ASSERT_TRUE(img.ok()) << img.error().text;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 12; ++x) {
            // Four samples per byte, the first pixel in the top two bits. At x = 5 in row 0, byte
            // e4 is shifted right by 4 and masked to 2, which gives grey 170.
            const int v = (rows[y][x / 4] >> (6 - 2 * (x % 4))) & 3;
            EXPECT_EQ(pixel(*img, x, y), grey(v * 85)) << "at " << x << "," << y;
        }
    }
}

TEST(PngDecode, SinglePixelCases) {
    // Filter byte 0, then one 8-bit red, green and blue.
    const Bytes oneRgbPixel = {0, 10, 20, 30};
    // Filter byte 0, then 16-bit red 0x1234, green 0x5678 and blue 0x9abc.
    const Bytes rgb16 = {0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
    struct Case {
        const char* name;
        Bytes png;
        std::array<uint8_t, 4> pixel;
    };
    // Worked cases: the tRNS copy of rgb16's six sample bytes equals the pixel, so alpha is 0,
    // while 0x35 in place of 0x34 leaves it opaque. For the 2-bit grey, 0x80 holds level 2, so it
    // reads as 170 and matches key 2. The palette case's index 3 (0xc0) lies past a one-entry
    // palette.
    const Case cases[] = {
        // 16-bit samples: the high byte counts, but a colour key matches
        // all 16 bits.
        {"16-bit grey", handMade(header(1, 1, 16, 0), {0, 0x12, 0x34}), grey(0x12)},
        {"16-bit grey and alpha", handMade(header(1, 1, 16, 4), {0, 0x12, 0x34, 0x56, 0x78}), grey(0x12, 0x56)},
        {"16-bit colour and alpha", handMade(header(1, 1, 16, 6), {0, 1, 2, 3, 4, 5, 6, 7, 8}), {1, 3, 5, 7}},
        {"16-bit colour matching its key",
         handMade(header(1, 1, 16, 2), rgb16, {{"tRNS", Bytes(rgb16.begin() + 1, rgb16.end())}}),
         {0x12, 0x56, 0x9a, 0}},
        {"16-bit colour off its key in a low byte",
         handMade(header(1, 1, 16, 2), rgb16, {{"tRNS", {0x12, 0x35, 0x56, 0x78, 0x9a, 0xbc}}}),
         {0x12, 0x56, 0x9a, 255}},
        {"16-bit grey off its key in a low byte",
         handMade(header(1, 1, 16, 0), {0, 0x12, 0x34}, {{"tRNS", {0x12, 0x35}}}), grey(0x12)},
        {"2-bit grey matching its key", handMade(header(1, 1, 2, 0), {0, 0x80}, {{"tRNS", {0, 2}}}), grey(170, 0)},
        // Oddities that other readers accept.
        {"unknown ancillary chunk",
         handMade(header(1, 1, 8, 2), oneRgbPixel, {{"zzZz", {1, 2, 3}}}),
         {10, 20, 30, 255}},
        {"bytes after the end chunk",
         [&] {
             Bytes png = handMade(header(1, 1, 8, 2), oneRgbPixel);
             // Two stray bytes after IEND's CRC.
             png.insert(png.end(), {0xde, 0xad});
             return png;
         }(),
         {10, 20, 30, 255}},
        {"surplus image data", handMade(header(1, 1, 8, 2), {0, 10, 20, 30, 0, 1, 2, 3}), {10, 20, 30, 255}},
        {"transparency chunk in an image with alpha",
         handMade(header(1, 1, 8, 6), {0, 10, 20, 30, 40}, {{"tRNS", {0, 10, 0, 20, 0, 30}}}),
         {10, 20, 30, 40}},
        {"palette index past the palette reads as opaque black",
         handMade(header(1, 1, 2, 3), {0, 0xc0}, {{"PLTE", {10, 20, 30}}, {"tRNS", {7}}}),
         {0, 0, 0, 255}},
        {"suggested palette in a truecolour image",
         handMade(header(1, 1, 8, 2), oneRgbPixel, {{"PLTE", {1, 2, 3}}}),
         {10, 20, 30, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = DecodePNG(c.png);
        ASSERT_TRUE(img.ok()) << img.error().text;
        // Every case describes a single pixel, so only (0, 0) is read.
        ASSERT_EQ(img->width, 1);
        ASSERT_EQ(img->height, 1);
        EXPECT_EQ(pixel(*img, 0, 0), c.pixel);
    }
}

TEST(PngDecode, RejectsDamagedOrImpossibleFiles) {
    // palette2Alpha is chosen because it has both PLTE and tRNS, which several cases alter.
    const Bytes good = fromHex(fixture("palette2Alpha").hex);
    const std::vector<Chunk> goodChunks = split(good);  // IHDR PLTE tRNS IDAT IEND
    const Bytes goodData = concatenatedImageData(goodChunks);
    const Bytes rgbPixel = {0, 10, 20, 30};

    // Changes one chunk's contents and re-seals every CRC.
    auto withChunk = [&](const std::string& type, std::function<void(Bytes&)> change) {
        // Starts from a fresh copy, so each case differs from the good file only by its own
        // change.
        std::vector<Chunk> chunks = goodChunks;
        for (Chunk& c : chunks) {
            // The change applies to every chunk of that type, and assemble then writes fresh CRCs.
            if (c.type == type) change(c.data);
        }
        return assemble(chunks);
    };
    // Drops every chunk of the given type and writes fresh CRCs for the rest.
    auto without = [&](const std::string& type) {
        std::vector<Chunk> chunks;
        for (const Chunk& c : goodChunks) {
            if (c.type != type) chunks.push_back(c);
        }
        return assemble(chunks);
    };
    // Puts a chunk at index at, so 0 lands before IHDR and 3 lands just before the image data.
    auto inserted = [&](size_t at, Chunk chunk) {
        std::vector<Chunk> chunks = goodChunks;
        chunks.insert(chunks.begin() + at, chunk);
        return assemble(chunks);
    };
    // Flips one bit of the finished file without touching any CRC, so the change is caught by the
    // signature or CRC check.
    auto flipped = [&](size_t at) {
        Bytes b = good;
        b[at] ^= 0x01;
        return b;
    };
    // Overwrites IHDR payload bytes from offset at, using the offsets laid out in header(), and
    // reseals the CRC so the value checks themselves are reached.
    auto setHeader = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        return withChunk("IHDR", [=](Bytes& d) { std::copy(bytes.begin(), bytes.end(), d.begin() + at); });
    };
    // 8 signature bytes, 4 length bytes, 4 type bytes and 13 header bytes put the first byte of
    // the IHDR CRC at 29.
    const size_t ihdrCrc = 8 + 8 + 13;
    // The file ends with IEND's 12 bytes, and before them the last IDAT's 4-byte CRC. For a file
    // of S bytes this is S - 17, the last compressed byte, whose change the CRC catches.
    const size_t lastByteOfData = good.size() - 12 - 4 - 1;

    struct Case {
        const char* name;
        Bytes png;
    };
    // 2^30 pixels: bytes 0–7 set width and height to 0x8000 each, which is 32768 × 32768. 16-bit
    // palette: the fixture is colour type 3 with its depth set to 16. The tRNS case lists one
    // entry more than PLTE holds.
    const Case cases[] = {
        {"empty input", {}},
        {"signature only", Bytes(good.begin(), good.begin() + 8)},
        {"wrong signature", flipped(1)},
        {"header CRC wrong", flipped(ihdrCrc)},
        {"image data byte changed under its CRC", flipped(lastByteOfData)},
        {"zero width", setHeader(0, {0, 0, 0, 0})},
        {"zero height", setHeader(4, {0, 0, 0, 0})},
        {"width beyond 2^31-1", setHeader(0, {0x80, 0, 0, 0})},
        {"2^30 pixels", setHeader(0, {0, 0, 0x80, 0, 0, 0, 0x80, 0})},
        {"bit depth 3", setHeader(8, {3})},
        {"16-bit palette", setHeader(8, {16})},
        {"colour type 5", setHeader(9, {5})},
        {"compression method 1", setHeader(10, {1})},
        {"filter method 1", setHeader(11, {1})},
        {"interlace method 2", setHeader(12, {2})},
        {"header one byte long", withChunk("IHDR", [](Bytes& d) { d.push_back(0); })},
        {"header not first", inserted(0, {"tEXt", {'a', 0, 'b'}})},
        {"second header", inserted(1, goodChunks[0])},
        {"palette missing", without("PLTE")},
        {"image data missing", without("IDAT")},
        {"end missing", without("IEND")},
        {"palette of no entries", withChunk("PLTE", [](Bytes& d) { d.clear(); })},
        {"palette length not a multiple of 3", withChunk("PLTE", [](Bytes& d) { d.pop_back(); })},
        {"palette of 257 entries", withChunk("PLTE", [](Bytes& d) { d.resize(257 * 3); })},
        {"transparency for more entries than the palette has",
         withChunk("tRNS", [&](Bytes& d) { d.resize(goodChunks[1].data.size() / 3 + 1, 0); })},
        {"transparency before the palette",
         [&] {
             std::vector<Chunk> c = goodChunks;
             // Swaps PLTE and tRNS so that transparency arrives first.
             std::swap(c[1], c[2]);
             return assemble(c);
         }()},
        {"unknown critical chunk", inserted(3, {"ZZZZ", {}})},
        {"chunk type with a digit", inserted(3, {"z1zz", {}})},
        {"image data interrupted by another chunk",
         [&] {
             std::vector<Chunk> c = goodChunks;
             Chunk first = {"IDAT", Bytes(goodData.begin(), goodData.begin() + 10)};
             Chunk rest = {"IDAT", Bytes(goodData.begin() + 10, goodData.end())};
             c[3] = first;
             c.insert(c.begin() + 4, rest);
             // Inserted at the same index as rest, so the order becomes IHDR PLTE tRNS IDAT tEXt
             // IDAT IEND.
             c.insert(c.begin() + 4, Chunk{"tEXt", {'a', 0, 'b'}});
             return assemble(c);
         }()},
        {"compressed stream cut short", withChunk("IDAT", [](Bytes& d) { d.erase(d.end() - 6, d.end()); })},
        {"compressed stream damaged", withChunk("IDAT", [](Bytes& d) { d[d.size() / 2] ^= 0x55; })},
        {"image data not compressed", withChunk("IDAT", [](Bytes& d) { d.assign(d.size(), 0); })},
        {"one scanline byte short", handMade(header(1, 1, 8, 2), {0, 10, 20})},
        {"filter type 5", handMade(header(1, 1, 8, 2), {5, 10, 20, 30})},
        {"grey key of wrong length", handMade(header(1, 1, 8, 0), {0, 10}, {{"tRNS", {0, 10, 0}}})},
        {"colour key of wrong length", handMade(header(1, 1, 8, 2), rgbPixel, {{"tRNS", {0, 10}}})},
        {"palette in a grey image", handMade(header(1, 1, 8, 0), {0, 10}, {{"PLTE", {1, 2, 3}}})},
        // Declares 2^28 pixels, the most allowed, but carries a few bytes: the
        // decoder must fail without first allocating a gigabyte.
        {"huge image with almost no data", handMade(header(16384, 16384, 8, 6), Bytes(64, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = DecodePNG(c.png);
        // Only failure is required here; the error text is not checked.
        EXPECT_FALSE(img.ok());
    }
}

TEST(PngDecode, RejectsEveryTruncation) {
    for (const char* name : {"palette2Adam7", "rgb8Ancillary"}) {
        const Bytes png = fromHex(fixture(name).hex);
        // Every prefix length from 0 to one byte short of the whole file. Even the file without
        // the last byte of IEND's CRC must be rejected.
        for (size_t n = 0; n < png.size(); ++n) {
            // A span over the first n bytes, so each prefix is tested without copying.
            auto img = DecodePNG(std::span<const uint8_t>(png.data(), n));
            EXPECT_FALSE(img.ok()) << name << " cut to " << n << " bytes";
        }
    }
}

TEST(PngDecode, SurvivesDamageBehindValidCrcs) {
    // Every byte of every chunk is changed in turn and the CRCs recomputed,
    // so the damage reaches the parser and the pixel code. Any answer is
    // acceptable except a crash or a result that does not match its size.
    for (const char* name : {"palette2Adam7", "rgbKey16", "grey1Adam7"}) {
        const std::vector<Chunk> chunks = split(fromHex(fixture(name).hex));
        for (size_t i = 0; i < chunks.size(); ++i) {
            for (size_t at = 0; at < chunks[i].data.size(); ++at) {
                // Flips the lowest bit, one bit of the high nibble, or all eight bits.
                for (uint8_t mask : {0x01, 0x10, 0xff}) {
                    // A fresh copy per change, so each file differs from the fixture in exactly
                    // one byte.
                    std::vector<Chunk> changed = chunks;
                    changed[i].data[at] ^= mask;
                    auto img = DecodePNG(assemble(changed));
                    if (img.ok()) {
                        // A successful decode must still pass RgbaImage's own valid() and empty()
                        // checks. ASSERT stops at the first such result instead of reporting it
                        // thousands of times.
                        ASSERT_TRUE(img->valid()) << name << " chunk " << i << " byte " << at;
                        ASSERT_FALSE(img->empty());
                    }
                }
            }
        }
    }
}

// ---- Encoding ---------------------------------------------------------------

enum class Alpha { Opaque, Translucent, ClearPixelsWithColour };

// Flat areas, gradients and noise side by side, so that rows favour
// different filters.
RgbaImage testImage(int w, int h, Alpha alpha) {
    RgbaImage img(w, h);
    // A fixed seed makes the noise, and so each test image, the same on every run.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            // A linear congruential step. Only its upper bytes feed the noise band.
            seed = seed * 1664525u + 1013904223u;
            // Bands of 7 rows cycle flat, gradient, noise, checks. Images under 7 rows, such as
            // the 300 × 1 row case, are flat only.
            const int band = (y / 7) % 4;
            if (band == 0) {
                p[0] = 40, p[1] = 44, p[2] = 52;  // flat
            } else if (band == 1) {
                p[0] = uint8_t(x * 3), p[1] = uint8_t(y * 5), p[2] = uint8_t(x + y);  // gradient
            } else if (band == 2) {
                p[0] = uint8_t(seed >> 24), p[1] = uint8_t(seed >> 16), p[2] = uint8_t(seed >> 8);  // noise
            } else {
                // 4 × 4 squares alternating between 250 and 10.
                p[0] = p[1] = p[2] = ((x / 4 + y / 4) % 2) ? 250 : 10;  // checks
            }
            switch (alpha) {
                case Alpha::Opaque:
                    p[3] = 255;
                    break;
                case Alpha::Translucent:
                    // (x * 7 + y * 3) % 200 lies in 0..199, so alpha runs from 56 to 255 and is
                    // never fully clear. At (0, 0) it is 255.
                    p[3] = uint8_t(255 - (x * 7 + y * 3) % 200);
                    break;
                case Alpha::ClearPixelsWithColour:
                    // Half the pixels are fully clear but keep their colour. The round trip
                    // compares all four bytes, so an encoder that changed a clear pixel's colour
                    // would fail.
                    p[3] = (x + y) % 2 ? 255 : 0;
                    break;
            }
        }
    }
    return img;
}

TEST(PngEncode, RoundTripsAndKeepsAlphaOnlyWhenNeeded) {
    struct Case {
        const char* name;
        int width, height;
        Alpha alpha;
        uint8_t colourType;
    };
    // The expected colour type is 2 (RGB) when every pixel is opaque, else 6 (RGBA).
    const Case cases[] = {
        {"one opaque pixel", 1, 1, Alpha::Opaque, 2},
        {"opaque column", 1, 40, Alpha::Opaque, 2},
        {"opaque row", 300, 1, Alpha::Opaque, 2},
        {"opaque", 97, 61, Alpha::Opaque, 2},
        {"translucent", 97, 61, Alpha::Translucent, 6},
        {"clear pixels keep their colour", 33, 20, Alpha::ClearPixelsWithColour, 6},
        {"larger than one data chunk", 1280, 1024, Alpha::Translucent, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbaImage img = testImage(c.width, c.height, c.alpha);
        const Bytes png = EncodePNG(img);
        // 33 bytes is the signature plus the whole IHDR chunk; a file that short would carry no
        // image data.
        ASSERT_GT(png.size(), 33u);

        const std::vector<Chunk> chunks = split(png);
        ASSERT_GE(chunks.size(), 3u);
        ASSERT_EQ(chunks.front().type, "IHDR");
        // The encoder is expected to write depth 8 and interlace 0 every time.
        EXPECT_EQ(chunks.front().data, header(c.width, c.height, 8, c.colourType));
        EXPECT_EQ(chunks.back().type, "IEND");
        // Everything between IHDR and IEND must be IDAT, so the image data may span several chunks
        // but no other chunk may appear.
        for (size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT") << "no other chunks";

        auto back = DecodePNG(png);
        ASSERT_TRUE(back.ok()) << back.error().text;
        EXPECT_EQ(back->width, c.width);
        EXPECT_EQ(back->height, c.height);
        // Compares all pixel bytes, alpha included, so clear pixels must keep their colour.
        EXPECT_TRUE(back->pixels == img.pixels);
    }
}

TEST(PngEncode, WritesScanlinesOfTheRightLength) {
    // Checked on the raw stream, apart from our own decoder: a row of 5
    // opaque pixels is a filter byte and 15 bytes; with alpha, 20.
    for (Alpha alpha : {Alpha::Opaque, Alpha::Translucent}) {
        // Encode, split, join the IDAT payloads and inflate with zlib, without DecodePNG.
        const Bytes raw = zlibInflate(concatenatedImageData(split(EncodePNG(testImage(5, 9, alpha)))));
        // 1 filter byte plus 5 × 3 bytes is 16; plus 5 × 4 bytes is 21.
        const size_t row = alpha == Alpha::Opaque ? 16 : 21;
        ASSERT_EQ(raw.size(), 9 * row);
        // Filter types 0 to 4 are the only ones defined.
        for (size_t y = 0; y < 9; ++y) EXPECT_LE(raw[y * row], 4) << "filter type of row " << y;
    }
}

TEST(PngEncode, RefusesImagesWithoutPixels) {
    // A 4 × 4 image whose pixel buffer is one byte short.
    RgbaImage shortBuffer(4, 4);
    shortBuffer.pixels.pop_back();
    RgbaImage noRows(5, 0);
    // Zero rows, though 20 bytes, a 5-pixel RGBA row's worth, are supplied.
    noRows.pixels.assign(20, 255);
    for (const RgbaImage& img : {RgbaImage(), RgbaImage(0, 3), noRows, shortBuffer}) {
        // Each of the four images must produce no bytes at all.
        EXPECT_TRUE(EncodePNG(img).empty());
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
