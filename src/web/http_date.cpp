/*
 * Formats times in the IMF-fixdate form and parses all three HTTP date forms. Each parser runs a
 * scanner over the whole text and fills one fields record. parseHttpDate tries the forms in turn,
 * takes the first one that reads to the end, then checks the calendar date and clock ranges. The
 * weekday is read but never compared with the date.
 */
#include "web/http_date.h"

#include <array>

namespace mivra::http {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Only the last two decimal digits are written: 7 gives "07", and 123 gives "23".
std::string twoDigits(unsigned v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// A strict left-to-right reader of one date text.
class scanner {
public:
    explicit scanner(std::string_view s) : s_(s) {}

    bool literal(std::string_view text) {
        // A mismatch consumes nothing, so a failed alternative leaves the position unchanged for
        // the next one.
        if (s_.substr(0, text.size()) != text) return false;
        s_.remove_prefix(text.size());
        return true;
    }

    bool number(size_t digits, int& out) {
        // Exactly `digits` digits, with no sign or spaces. On a non-digit, out may be partly set,
        // but nothing is consumed.
        if (s_.size() < digits) return false;
        out = 0;
        for (size_t i = 0; i < digits; ++i) {
            if (s_[i] < '0' || s_[i] > '9') return false;
            out = out * 10 + (s_[i] - '0');
        }
        s_.remove_prefix(digits);
        return true;
    }

    // A day of the month as two digits or as a space and one digit.
    bool paddedDay(int& out) {
        if (literal(" ")) return number(1, out);
        return number(2, out);
    }

    template <size_t N>
    bool oneOf(const std::array<std::string_view, N>& words, int& index) {
        // The first matching word wins, so no word may be a prefix of a later one in the same
        // list.
        for (size_t i = 0; i < N; ++i) {
            if (literal(words[i])) {
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }

    bool clock(int& h, int& m, int& s) {
        return number(2, h) && literal(":") && number(2, m) && literal(":") && number(2, s);
    }

    bool atEnd() const { return s_.empty(); }

private:
    std::string_view s_;
};

struct fields {
    int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

bool imfFixdate(std::string_view text, fields& f) {
    scanner s(text);
    return s.oneOf(kDays, f.weekday) && s.literal(", ") && s.number(2, f.day) && s.literal(" ") &&
           s.oneOf(kMonths, f.month) && s.literal(" ") && s.number(4, f.year) && s.literal(" ") &&
           s.clock(f.hour, f.minute, f.second) && s.literal(" GMT") && s.atEnd();
}

bool rfc850(std::string_view text, fields& f) {
    scanner s(text);
    int shortYear = 0;
    bool ok = s.oneOf(kLongDays, f.weekday) && s.literal(", ") && s.number(2, f.day) && s.literal("-") &&
              s.oneOf(kMonths, f.month) && s.literal("-") && s.number(2, shortYear) && s.literal(" ") &&
              s.clock(f.hour, f.minute, f.second) && s.literal(" GMT") && s.atEnd();
    // Two-digit years 00–68 become 2000–2068, and 69–99 become 1969–1999; for example, 94 gives
    // 1994.
    f.year = shortYear + (shortYear < 69 ? 2000 : 1900);
    return ok;
}

bool asctime(std::string_view text, fields& f) {
    scanner s(text);
    // In "Sun Nov  6 08:49:37 1994", the first space after the month is the literal and the second
    // belongs to paddedDay.
    return s.oneOf(kDays, f.weekday) && s.literal(" ") && s.oneOf(kMonths, f.month) && s.literal(" ") &&
           s.paddedDay(f.day) && s.literal(" ") && s.clock(f.hour, f.minute, f.second) && s.literal(" ") &&
           s.number(4, f.year) && s.atEnd();
}

}  // namespace

std::string formatHttpDate(system_clock::time_point time) {
    auto secs = floor<seconds>(time);
    // floor, not truncation, so times before the epoch still land on the right day.
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss hms{secs - day};
    // c_encoding counts from Sunday as 0, matching the order of kDays.
    std::string out(kDays[weekday{day}.c_encoding()]);
    out += ", " + twoDigits(static_cast<unsigned>(ymd.day())) + " ";
    out += kMonths[static_cast<unsigned>(ymd.month()) - 1];
    out += " " + std::to_string(static_cast<int>(ymd.year())) + " ";
    out += twoDigits(hms.hours().count()) + ":" + twoDigits(hms.minutes().count()) + ":" +
           twoDigits(static_cast<unsigned>(hms.seconds().count())) + " GMT";
    return out;
}

std::optional<sys_seconds> parseHttpDate(std::string_view text) {
    fields f;
    if (!imfFixdate(text, f) && !rfc850(text, f) && !asctime(text, f)) return std::nullopt;
    // oneOf gives a 0-based month, hence the +1; ymd.ok() then rejects days such as 31 Feb.
    year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month + 1)}, day{static_cast<unsigned>(f.day)}};
    // A second of 60 is accepted, so 23:59:60 becomes the first second of the next day.
    if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    return sys_days{ymd} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

}  // namespace mivra::http
