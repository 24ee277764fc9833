// Messages a page posts to the native side: a call and its arguments, decoded
// into native parameter types before a binding runs.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "web/bindings.h"

namespace {

// A record a page may pass as an argument, with one field each of integer, floating, boolean, text
// and list type.
struct edit {
    int64_t x = 0;
    double t = 0;
    bool muted = false;
    std::string name;
    std::vector<int> marks;
};

// Names the JSON key of each field of the record in turn.
mivra::Status DecodeRecord(const mivra::WebJson& j, edit& out) {
    using mivra::Field;
    return mivra::DecodeFields(j, Field("x", out.x), Field("t", out.t), Field("muted", out.muted),
                               Field("name", out.name), Field("marks", out.marks));
}

const mivra::Bindings& bindings() {
    // Built once on the first call; every later input reuses the same table.
    static const mivra::Bindings b = [] {
        mivra::Bindings all;
        all.Add("mivraNone", mivra::MakeBinding([] {}));
        // Three integer parameters of different widths, one of them 8-bit.
        all.Add("mivraInt", mivra::MakeBinding([](int a, uint8_t b, int64_t c) { return a + b + c; }));
        all.Add("mivraText", mivra::MakeBinding([](std::string s, bool b) { return b ? s : std::string(); }));
        all.Add("mivraList", mivra::MakeBinding([](std::vector<std::string> v) { return v.size(); }));
        all.Add("mivraMap", mivra::MakeBinding([](std::map<std::string, double> m) { return m.size(); }));
        // A record and a list of records, so decoding nests objects inside arrays.
        all.Add("mivraRecord", mivra::MakeBinding([](edit e, std::vector<edit> more) {
                    return e.name + std::to_string(e.x + e.marks.size() + more.size());
                }));
        return all;
    }();
    return b;
}

}  // namespace

// The raw input is the whole posted message; the result is dropped, so only a crash or sanitizer
// report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    (void)bindings().Handle(message);
    return 0;
}
