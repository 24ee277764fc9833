/*
 * Reads and writes PNG using zlib only for inflate, deflate and CRC. Decoding runs in three
 * stages. First, readChunks walks and checks every chunk (CRC, order, palette and transparency
 * rules) into a Parsed. Next, DecodePNG works out the exact filtered size of every pass and
 * inflates into one buffer of that size. Then each row is unfiltered in place against the row
 * above it in the same pass, and RowConverter writes its pixels at that pass's positions in the
 * RGBA image. Encoding drops alpha for opaque images, picks the cheapest filter per row, deflates
 * row by row and cuts the stream into IDAT chunks of at most 1 MiB.
 */
#include "core/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace mivra {

namespace {

// The standard PNG file signature; readChunks refuses input that does not start with these eight
// bytes.
constexpr std::array<uint8_t, 8> kSignature = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};

// Far above any screen the program captures (7680 × 2160 is about 2^24), and
// it caps one decoded picture at 1 GiB of RGBA.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// The encoder splits its compressed stream so that no chunk needs a huge
// contiguous CRC run; readers do not care where the cuts are.
constexpr size_t kIdatChunk = size_t(1) << 20;

// zlib counts in uInt; larger buffers are fed in slices of this size.
constexpr size_t kZlibSlice = size_t(1) << 30;

// The values are the colour-type codes of the IHDR byte, so parseHeader can store that byte as it
// is.
enum ColourType : uint8_t { Grey = 0, Truecolour = 2, Indexed = 3, GreyAlpha = 4, TruecolourAlpha = 6 };

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int colourType = 0;
    bool interlaced = false;

    // Samples per pixel; Grey and Indexed fall to the default of one, since a palette index counts
    // as one sample.
    int channels() const {
        switch (colourType) {
            case Truecolour:
                return 3;
            case GreyAlpha:
                return 2;
            case TruecolourAlpha:
                return 4;
            default:
                return 1;
        }
    }
    int bitsPerPixel() const { return channels() * depth; }
    // Distance in bytes to the corresponding byte of the previous pixel, as
    // the filters define it (at least one for sub-byte pixels).
    size_t filterStride() const { return static_cast<size_t>(std::max(1, bitsPerPixel() / 8)); }
    // Bytes for `pixels` pixels, rounded up to whole bytes: 3 Grey pixels at depth 2 are 6 bits,
    // so 1 byte; 5 pixels of 8-bit RGBA are 20 bytes.
    uint64_t rowBytes(uint64_t pixels) const { return (pixels * bitsPerPixel() + 7) / 8; }
};

// One Adam7 pass: its first column and first row, then the step between columns and the step
// between rows.
struct Pass {
    uint32_t x0, y0, dx, dy;
};

// A non-interlaced image is read as a single pass covering every pixel, so decoding uses one loop
// for both cases.
constexpr Pass kWholeImage = {0, 0, 1, 1};
constexpr std::array<Pass, 7> kAdam7 = {{
    {0, 0, 8, 8},
    {4, 0, 8, 8},
    {0, 4, 4, 8},
    {2, 0, 4, 4},
    {0, 2, 2, 4},
    {1, 0, 2, 2},
    {0, 1, 1, 2},
}};

// Pixels a pass covers along one axis, ceil((size - start) / step), or zero when the image ends
// before `start`. Width 10, start 4, step 8 gives (10 - 4 + 7) / 8 = 1 column.
uint32_t passExtent(uint32_t size, uint32_t start, uint32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

uint32_t readBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t readBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void appendBE32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// CRC over the four type bytes and then the data; the data is fed in slices so that sizes beyond
// uInt are counted correctly.
uint32_t chunkCrc(const uint8_t* type, const uint8_t* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, type, 4);
    while (size > 0) {
        const size_t n = std::min(size, kZlibSlice);
        crc = crc32(crc, data, static_cast<uInt>(n));
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(crc);
}

bool isChunkType(const uint8_t* t, std::string_view name) { return std::memcmp(t, name.data(), 4) == 0; }

// The allowed pairs of colour type and bit depth; any other colour type fails.
bool validDepth(int colourType, int depth) {
    switch (colourType) {
        case Grey:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case Indexed:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case Truecolour:
        case GreyAlpha:
        case TruecolourAlpha:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

// Checks the 13-byte IHDR body. Both sides must be non-zero and within 2^31 - 1, with at most
// kMaxPixels in all. The depth must suit the colour type, compression and filter method must be 0,
// and interlace must be 0 or 1.
Result<Header> parseHeader(const uint8_t* p, size_t size) {
    if (size != 13) return Error{"bad PNG header"};
    Header h;
    h.width = readBE32(p);
    h.height = readBE32(p + 4);
    h.depth = p[8];
    h.colourType = p[9];
    if (h.width == 0 || h.height == 0) return Error{"PNG has no pixels"};
    if (h.width > 0x7fffffffu || h.height > 0x7fffffffu || uint64_t(h.width) * h.height > kMaxPixels) {
        return Error{"PNG too large"};
    }
    if (!validDepth(h.colourType, h.depth)) return Error{"bad PNG colour type or bit depth"};
    if (p[10] != 0 || p[11] != 0 || p[12] > 1) return Error{"unsupported PNG method"};
    h.interlaced = p[12] == 1;
    return h;
}

// Everything the chunks say, gathered before any pixel is produced.
struct Parsed {
    Header header;
    std::array<uint8_t, 256 * 4> palette{};  // RGBA, alpha 255 unless tRNS says otherwise
    size_t paletteSize = 0;
    bool hasKey = false;  // tRNS of gray or truecolour images
    // The transparent colour in sample units of the image's depth; for Grey only key[0] is set and
    // compared.
    std::array<uint16_t, 3> key{};
    std::vector<uint8_t> compressed;
};

// Walks the chunks from just after the signature until IEND, checking each chunk's bounds and CRC
// before looking at its body. Ancillary chunks with other names are skipped, and IDAT bodies are
// concatenated into `compressed`.
Result<Parsed> readChunks(std::span<const uint8_t> data) {
    if (data.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), data.begin())) {
        return Error{"not a PNG file"};
    }
    Parsed out;
    bool seenHeader = false, seenPalette = false, seenTransparency = false;
    bool inImageData = false, imageDataDone = false;
    size_t pos = kSignature.size();
    for (;;) {
        // `pos` never passes data.size(), so this subtraction cannot wrap; the 12 bytes are
        // length, type and CRC.
        if (data.size() - pos < 12) return Error{"truncated PNG"};
        const uint32_t length = readBE32(&data[pos]);
        if (length > 0x7fffffffu) return Error{"bad PNG chunk length"};
        // The length is compared after subtracting, so no sum can overflow.
        if (data.size() - pos - 12 < length) return Error{"truncated PNG"};
        const uint8_t* type = &data[pos + 4];
        const uint8_t* body = type + 4;
        if (readBE32(body + length) != chunkCrc(type, body, length)) return Error{"PNG CRC mismatch"};
        for (int i = 0; i < 4; ++i) {
            // Setting bit 5 folds upper case to lower case, so only ASCII letters pass.
            const uint8_t c = type[i] | 0x20;
            if (c < 'a' || c > 'z') return Error{"bad PNG chunk type"};
        }
        pos += 12 + size_t(length);

        const bool isHeader = isChunkType(type, "IHDR");
        // Makes IHDR the first chunk and the only one: any chunk before it fails as a missing
        // header, and any IHDR after it fails as a second one.
        if (seenHeader == isHeader) return Error{isHeader ? "second PNG header" : "PNG header missing"};
        const bool isData = isChunkType(type, "IDAT");
        // The first non-IDAT chunk after image data ends the run; any later IDAT is then refused
        // as split.
        if (inImageData && !isData) {
            inImageData = false;
            imageDataDone = true;
        }
        // Bound before the header may be set, but it is only read in branches that run after IHDR
        // was seen.
        const Header& h = out.header;

        if (isHeader) {
            auto parsed = parseHeader(body, length);
            if (!parsed) return parsed.error();
            out.header = *parsed;
            seenHeader = true;
        } else if (isChunkType(type, "PLTE")) {
            if (seenPalette || inImageData || imageDataDone || seenTransparency) return Error{"misplaced PNG palette"};
            if (h.colourType == Grey || h.colourType == GreyAlpha) return Error{"palette in a gray PNG"};
            if (length == 0 || length % 3 != 0 || length > 256 * 3) return Error{"bad PNG palette"};
            seenPalette = true;
            out.paletteSize = length / 3;
            for (size_t i = 0; i < out.paletteSize; ++i) {
                std::memcpy(&out.palette[i * 4], body + i * 3, 3);
                out.palette[i * 4 + 3] = 255;
            }
        } else if (isChunkType(type, "tRNS")) {
            if (seenTransparency || inImageData || imageDataDone) return Error{"misplaced PNG transparency"};
            seenTransparency = true;
            // Each tRNS byte becomes the alpha of the palette entry with the same index; entries
            // beyond its length stay opaque.
            if (h.colourType == Indexed) {
                if (!seenPalette || length > out.paletteSize) return Error{"bad PNG transparency"};
                for (size_t i = 0; i < length; ++i) out.palette[i * 4 + 3] = body[i];
            } else if (h.colourType == Grey) {
                if (length != 2) return Error{"bad PNG transparency"};
                out.hasKey = true;
                out.key = {readBE16(body), 0, 0};
            } else if (h.colourType == Truecolour) {
                if (length != 6) return Error{"bad PNG transparency"};
                out.hasKey = true;
                out.key = {readBE16(body), readBE16(body + 2), readBE16(body + 4)};
            }
            // Images with an alpha channel have no use for tRNS; like other
            // readers, ignore it rather than refuse the picture.
        } else if (isData) {
            if (imageDataDone) return Error{"PNG image data split"};
            if (h.colourType == Indexed && !seenPalette) return Error{"PNG palette missing"};
            inImageData = true;
            out.compressed.insert(out.compressed.end(), body, body + length);
        } else if (isChunkType(type, "IEND")) {
            // IEND before any IDAT is refused, so a returned Parsed has seen image data, though
            // its bodies may be empty.
            if (!inImageData && !imageDataDone) return Error{"PNG image data missing"};
            return out;
        } else if ((type[0] & 0x20) == 0) {
            return Error{"unknown critical PNG chunk"};
        }
    }
}

// No deflate stream expands by more than this factor (1032:1 plus headers);
// image data that would need more is too short, whatever it holds.
constexpr uint64_t kMaxInflateRatio = 1032;

// Inflates exactly `expected` bytes into `out`. Anything beyond is surplus
// and ignored, as other readers do.
Status inflateAll(const std::vector<uint8_t>& in, uint8_t* out, size_t expected) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return Error{"inflateInit failed"};
    struct Guard {
        z_stream* zs;
        ~Guard() { inflateEnd(zs); }
    } guard{&zs};

    size_t produced = 0;
    size_t consumed = 0;
    while (produced < expected) {
        // New input is handed over only when zlib has used up the previous slice, at most
        // kZlibSlice bytes at a time.
        if (zs.avail_in == 0 && consumed < in.size()) {
            const size_t n = std::min(in.size() - consumed, kZlibSlice);
            zs.next_in = const_cast<Bytef*>(in.data() + consumed);
            zs.avail_in = static_cast<uInt>(n);
            consumed += n;
        }
        // Output room is capped at what is still missing, so inflate never writes past `expected`
        // even if the stream holds more.
        const size_t room = std::min(expected - produced, kZlibSlice);
        zs.next_out = out + produced;
        zs.avail_out = static_cast<uInt>(room);
        const int r = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (r == Z_STREAM_END) break;
        // Z_BUF_ERROR with all input handed over means the stream needs more than the file holds.
        // With input still pending, it only means no progress this round, and the loop goes on.
        if (r == Z_BUF_ERROR && zs.avail_in == 0 && consumed == in.size()) return Error{"PNG image data truncated"};
        if (r != Z_OK && r != Z_BUF_ERROR) return Error{"corrupt PNG image data"};
    }
    // Reached when the stream ends with Z_STREAM_END before filling `expected` bytes.
    if (produced < expected) return Error{"PNG image data too short"};
    return {};
}

// The Paeth predictor: it returns whichever of left, up and upper-left is nearest to left + up -
// upper-left, preferring a, then b, on ties. With a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so c
// is returned.
uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

// Reverses the row filter in place; `prev` is the previous unfiltered row of
// the same pass, or all zeros for its first row.
bool unfilterRow(int filter, uint8_t* row, const uint8_t* prev, size_t size, size_t bpp) {
    switch (filter) {
        case 0:
            return true;
        case 1:
            // The first bpp bytes have no left neighbour; their left value counts as zero, so they
            // stay as they are.
            for (size_t i = bpp; i < size; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
            return true;
        case 2:
            for (size_t i = 0; i < size; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
            return true;
        case 3:
            for (size_t i = 0; i < size; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                // Computed in int so the sum of two bytes does not wrap before it is halved.
                row[i] = static_cast<uint8_t>(row[i] + ((left + prev[i]) >> 1));
            }
            return true;
        case 4:
            for (size_t i = 0; i < size; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                const int upLeft = i >= bpp ? prev[i - bpp] : 0;
                row[i] = static_cast<uint8_t>(row[i] + paeth(left, prev[i], upLeft));
            }
            return true;
        default:
            // Filter types above 4 are undefined; DecodePNG turns false into an Error.
            return false;
    }
}

// Turns one unfiltered row of a pass into RGBA pixels of the image.
class RowConverter {
public:
    // maxSample_ is the largest sample at depths up to 8 (1 at depth 1, 15 at depth 4); depth 16
    // never uses the bit-packed path.
    RowConverter(const Parsed& p, RgbaImage& img) : p_(p), h_(p.header), img_(img) {
        maxSample_ = (1u << std::min(h_.depth, 8)) - 1;
    }

    // Writes `count` pixels into image row y, starting at column x0 and stepping dx columns, which
    // places each Adam7 pass's pixels.
    void convert(const uint8_t* row, uint32_t count, uint32_t y, uint32_t x0, uint32_t dx) {
        uint8_t* dst = img_.at(static_cast<int>(x0), static_cast<int>(y));
        const size_t step = size_t(dx) * 4;
        // Our own files and most others are 8-bit truecolour; spare them the
        // general sample-by-sample path.
        if (h_.depth == 8 && h_.colourType == TruecolourAlpha) {
            for (uint32_t i = 0; i < count; ++i, dst += step, row += 4) std::memcpy(dst, row, 4);
            return;
        }
        if (h_.depth == 8 && h_.colourType == Truecolour && !p_.hasKey) {
            for (uint32_t i = 0; i < count; ++i, dst += step, row += 3) {
                std::memcpy(dst, row, 3);
                dst[3] = 255;
            }
            return;
        }
        const int channels = h_.channels();
        for (uint32_t i = 0; i < count; ++i, dst += step) {
            const size_t first = size_t(i) * channels;
            switch (h_.colourType) {
                case Grey: {
                    const unsigned g = sample(row, first);
                    dst[0] = dst[1] = dst[2] = to8(g);
                    // The key is compared with the raw sample before scaling, at the image's own
                    // depth.
                    dst[3] = p_.hasKey && g == p_.key[0] ? 0 : 255;
                    break;
                }
                case Truecolour: {
                    const unsigned r = sample(row, first), g = sample(row, first + 1), b = sample(row, first + 2);
                    dst[0] = to8(r);
                    dst[1] = to8(g);
                    dst[2] = to8(b);
                    dst[3] = p_.hasKey && r == p_.key[0] && g == p_.key[1] && b == p_.key[2] ? 0 : 255;
                    break;
                }
                case Indexed: {
                    const unsigned index = sample(row, first);
                    if (index < p_.paletteSize) {
                        std::memcpy(dst, &p_.palette[size_t(index) * 4], 4);
                    } else {
                        // Some encoders emit indices past a short palette;
                        // other readers show them as opaque black, so do we.
                        dst[0] = dst[1] = dst[2] = 0;
                        dst[3] = 255;
                    }
                    break;
                }
                case GreyAlpha:
                    dst[0] = dst[1] = dst[2] = to8(sample(row, first));
                    dst[3] = to8(sample(row, first + 1));
                    break;
                default:
                    for (int c = 0; c < 4; ++c) dst[c] = to8(sample(row, first + c));
                    break;
            }
        }
    }

private:
    // Returns sample `index` of the row, counting samples, not pixels. Sub-byte samples are packed
    // from the high bit: at depth 2, index 5 is bit 10, so byte 1 with shift 8 - 2 - 2 = 4.
    unsigned sample(const uint8_t* row, size_t index) const {
        switch (h_.depth) {
            case 16:
                return readBE16(row + index * 2);
            case 8:
                return row[index];
            default: {
                const size_t bit = index * h_.depth;
                const int shift = 8 - h_.depth - static_cast<int>(bit % 8);
                return (row[bit / 8] >> shift) & maxSample_;
            }
        }
    }

    // Scales a sample to 8 bits. At depth 16 the high byte is kept, and palette indices pass
    // through unchanged. Lower depths stretch to 0..255, so at depth 4 the value 15 gives 255 and
    // 5 gives 85.
    uint8_t to8(unsigned v) const {
        if (h_.depth == 16) return static_cast<uint8_t>(v >> 8);
        if (h_.depth == 8 || h_.colourType == Indexed) return static_cast<uint8_t>(v);
        return static_cast<uint8_t>(v * 255 / maxSample_);
    }

    const Parsed& p_;
    const Header& h_;
    RgbaImage& img_;
    unsigned maxSample_ = 255;
};

// Fills `out` with `row` under the given filter and returns the sum of the
// filtered bytes taken as signed values: the usual estimate of how well a
// row will compress. One loop per filter keeps the switch out of the
// per-byte work, which matters at 50 MB a screenshot.
uint64_t filterRow(int filter, const uint8_t* row, const uint8_t* prev, size_t size, size_t bpp, uint8_t* out) {
    out[0] = static_cast<uint8_t>(filter);
    uint8_t* dst = out + 1;
    // Subtracts each byte's prediction mod 256. The cost counts v and 256 - v alike, so a result
    // of 255 (that is, -1) costs 1.
    auto run = [&](auto predict) {
        uint64_t cost = 0;
        for (size_t i = 0; i < size; ++i) {
            const uint8_t v = static_cast<uint8_t>(row[i] - predict(i));
            dst[i] = v;
            cost += v < 128 ? v : 256 - v;
        }
        return cost;
    };
    auto left = [&](size_t i) -> int { return i >= bpp ? row[i - bpp] : 0; };
    switch (filter) {
        case 0:
            return run([](size_t) { return 0; });
        case 1:
            return run(left);
        case 2:
            return run([&](size_t i) { return prev[i]; });
        case 3:
            return run([&](size_t i) { return (left(i) + prev[i]) >> 1; });
        default:
            // Filter 4 and any higher value use Paeth; EncodePNG passes only 0 to 4.
            return run([&](size_t i) { return paeth(left(i), prev[i], i >= bpp ? prev[i - bpp] : 0); });
    }
}

// Writes length, type, data and CRC. The CRC is computed over the type and data just appended to
// `out`.
void appendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
    appendBE32(out, static_cast<uint32_t>(size));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    appendBE32(out, chunkCrc(&out[typeAt], &out[typeAt + 4], size));
}

}  // namespace

Result<RgbaImage> DecodePNG(std::span<const uint8_t> data) {
    auto parsed = readChunks(data);
    if (!parsed) return parsed.error();
    const Parsed& p = *parsed;
    const Header& h = p.header;

    // Interlaced images are read as the seven Adam7 passes, all others as one whole-image pass.
    std::span<const Pass> passes =
        h.interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(&kWholeImage, 1);
    uint64_t expected = 0;
    for (const Pass& pass : passes) {
        const uint32_t w = passExtent(h.width, pass.x0, pass.dx), rows = passExtent(h.height, pass.y0, pass.dy);
        // Each row carries a filter byte before its pixel bytes, and passes with no pixels have no
        // rows in the stream. A 1×1 interlaced 8-bit RGBA image has only the first pass: 1 × (1 +
        // 4) = 5 bytes.
        if (w > 0 && rows > 0) expected += uint64_t(rows) * (1 + h.rowBytes(w));
    }
    // Checked before allocating, so a small file cannot claim a huge image
    // and have the memory reserved for it.
    if (expected > (p.compressed.size() + 64) * kMaxInflateRatio) return Error{"PNG image data too short"};
    // Keeps the size within size_t on 32-bit builds before the casts below.
    if (expected > SIZE_MAX / 2) return Error{"PNG too large"};

    // Uninitialised on purpose: inflating fills every byte, and clearing
    // tens of megabytes first costs as much as the inflating itself.
    std::unique_ptr<uint8_t[]> raw(new uint8_t[static_cast<size_t>(expected)]);
    if (Status s = inflateAll(p.compressed, raw.get(), static_cast<size_t>(expected)); !s) return s.error();

    RgbaImage img(static_cast<int>(h.width), static_cast<int>(h.height));
    RowConverter converter(p, img);
    const size_t bpp = h.filterStride();
    // A row of zeros per pass stands in for the row above that pass's first row, as the filters
    // define it.
    std::vector<uint8_t> zeros;
    uint8_t* pos = raw.get();
    for (const Pass& pass : passes) {
        const uint32_t w = passExtent(h.width, pass.x0, pass.dx), rows = passExtent(h.height, pass.y0, pass.dy);
        if (w == 0 || rows == 0) continue;
        const size_t rowBytes = static_cast<size_t>(h.rowBytes(w));
        zeros.assign(rowBytes, 0);
        const uint8_t* prev = zeros.data();
        for (uint32_t r = 0; r < rows; ++r) {
            // The filter byte comes first; the row is unfiltered in place, so the next row can use
            // it as `prev` without a copy.
            uint8_t* row = pos + 1;
            if (!unfilterRow(pos[0], row, prev, rowBytes, bpp)) return Error{"bad PNG filter type"};
            converter.convert(row, w, pass.y0 + r * pass.dy, pass.x0, pass.dx);
            prev = row;
            pos += 1 + rowBytes;
        }
    }
    return img;
}

std::vector<uint8_t> EncodePNG(const RgbaImage& img) {
    // The size limit keeps every row within what zlib takes in one call and
    // the result within what DecodePNG accepts back.
    if (img.empty() || !img.valid() || uint64_t(img.width) * uint64_t(img.height) > kMaxPixels) return {};
    // Opaque images are written as RGB, which saves a quarter of the uncompressed data.
    const bool opaque = img.isOpaque();
    const size_t channels = opaque ? 3 : 4;
    const size_t rowBytes = size_t(img.width) * channels;

    z_stream zs{};
    if (deflateInit(&zs, 6) != Z_OK) return {};
    struct Guard {
        z_stream* zs;
        ~Guard() { deflateEnd(zs); }
    } guard{&zs};

    std::vector<uint8_t> compressed;
    std::array<uint8_t, 1 << 16> buffer;
    // Feeds one block and drains deflate's output through the 64 KiB buffer. With Z_NO_FLUSH it
    // stops once output room is left over, meaning all input was taken; with Z_FINISH it stops at
    // the stream's end.
    auto feed = [&](const uint8_t* data, size_t size, int flush) {
        zs.next_in = const_cast<Bytef*>(data);
        zs.avail_in = static_cast<uInt>(size);
        for (;;) {
            zs.next_out = buffer.data();
            zs.avail_out = static_cast<uInt>(buffer.size());
            const int r = deflate(&zs, flush);
            if (r == Z_STREAM_ERROR) return false;
            compressed.insert(compressed.end(), buffer.data(), zs.next_out);
            if (flush == Z_FINISH ? r == Z_STREAM_END : zs.avail_out != 0) return true;
        }
    };

    // `prev` starts as zeros, standing for the row above the first; swapping after each row keeps
    // the last raw row as `prev`.
    std::vector<uint8_t> row(rowBytes), prev(rowBytes, 0);
    std::array<std::vector<uint8_t>, 5> candidates;
    for (auto& c : candidates) c.resize(rowBytes + 1);
    for (int y = 0; y < img.height; ++y) {
        const uint8_t* src = img.at(0, y);
        if (opaque) {
            for (int x = 0; x < img.width; ++x) std::memcpy(&row[size_t(x) * 3], src + size_t(x) * 4, 3);
        } else {
            std::memcpy(row.data(), src, rowBytes);
        }
        int best = 0;
        uint64_t bestCost = UINT64_MAX;
        // Tries all five filters and keeps the first with the lowest cost, so ties go to the lower
        // filter number.
        for (int f = 0; f < 5; ++f) {
            const uint64_t cost = filterRow(f, row.data(), prev.data(), rowBytes, channels, candidates[f].data());
            if (cost < bestCost) {
                bestCost = cost;
                best = f;
            }
        }
        if (!feed(candidates[best].data(), rowBytes + 1, Z_NO_FLUSH)) return {};
        row.swap(prev);
    }
    if (!feed(nullptr, 0, Z_FINISH)) return {};

    std::vector<uint8_t> out(kSignature.begin(), kSignature.end());
    // Reserves room for the data, plus 12 bytes of framing per IDAT and some slack for the
    // signature, IHDR and IEND.
    out.reserve(compressed.size() + compressed.size() / kIdatChunk * 12 + 64);
    std::array<uint8_t, 13> header{};
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<uint8_t>(uint32_t(img.width) >> (24 - 8 * i));
        header[4 + i] = static_cast<uint8_t>(uint32_t(img.height) >> (24 - 8 * i));
    }
    // Bit depth 8; bytes 10 to 12 stay zero: deflate compression, standard filtering, no
    // interlace.
    header[8] = 8;
    header[9] = opaque ? Truecolour : TruecolourAlpha;
    appendChunk(out, "IHDR", header.data(), header.size());
    for (size_t at = 0; at < compressed.size(); at += kIdatChunk) {
        appendChunk(out, "IDAT", compressed.data() + at, std::min(kIdatChunk, compressed.size() - at));
    }
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace mivra
