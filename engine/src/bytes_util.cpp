/*
 * Byte-string helpers that mirror the system library's bytes.split(), strip(), int() and float()
 * for the kernel's text files. Field splitting uses is_space and the shared text run helpers.
 * to_int and to_float try plain_integer first, before and after stripping, and pass only the
 * harder forms on. to_float otherwise cleans underscores, handles sign and the inf/nan spellings
 * itself, and leaves the digits to std::from_chars.
 */
#include "bytes_util.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "vyr/engine/text.hpp"

namespace vyr::engine::bytes {

std::vector<std::string_view> split(std::string_view s) { return text::split_at_blanks(s, is_space); }

std::size_t split_into(std::string_view s, std::string_view* out, std::size_t max) {
    std::size_t n = 0;
    text::for_each_run(s, is_space, [&](std::string_view run) {
        if (n == max) {
            // Example: max 2 and "a b c d" store "a" and "b", then stop at "c" and return 3, so a
            // caller can tell "exactly max fields" from "more than max".
            ++n;  // one more than there is room for: no further count
            return false;
        }
        out[n++] = run;
        return true;
    });
    return n;
}

// Adjacent, leading or trailing separators give empty fields: "a,,b" gives "a", "", "b", and an
// empty input gives one empty field.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string_view strip(std::string_view s) {
    // The a < b bound makes an all-blank input end with a == b and return an empty view.
    std::size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) ++a;
    while (b > a && is_space(s[b - 1])) --b;
    return s.substr(a, b - a);
}

namespace {

// A sign and at most 18 ASCII digits, the kernel's usual figure, read at once:
// such a value cannot leave the 64-bit range. None for anything else.
std::optional<long long> plain_integer(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // A lone sign leaves s empty and is refused. 18 digits top out at 999999999999999999, below
    // the 64-bit limit of about 9.22e18.
    if (s.empty() || s.size() > 18) return std::nullopt;
    long long value = 0;
    for (const char c : s) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

}  // namespace

std::optional<long long> to_int(std::string_view s) {
    if (!s.empty() && is_digit(s.back()))  // nothing to strip at the end: a plain number, often
        if (const auto plain = plain_integer(s)) return plain;
    // Reached when the last byte is not a digit, or when the fast path failed, for example on a
    // leading blank.
    s = strip(s);
    if (const auto plain = plain_integer(s)) return plain;
    if (!text::is_ascii(s)) return std::nullopt;
    // Whatever is still ASCII after stripping, such as a form with underscores or more than 18
    // digits, is widened byte by byte to UTF-32 for text::parse_int.
    return text::parse_int(std::u32string(s.begin(), s.end()));
}

std::optional<double> to_float(std::string_view s) {
    if (s.size() <= 15 && !s.empty() && is_digit(s.front()))
        if (const auto plain = plain_integer(s)) return static_cast<double>(*plain);
    s = strip(s);
    // Whole numbers of up to 15 digits are exact doubles: float() gives the integer's value.
    if (s.size() <= 15)
        if (const auto plain = plain_integer(s)) return s[0] == '-' && *plain == 0 ? -0.0 : static_cast<double>(*plain);
    std::string clean;
    clean.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            // only between two digits
            if (i == 0 || i + 1 >= s.size() || !is_digit(s[i - 1]) ||
                !is_digit(s[i + 1]))
                return std::nullopt;
            continue;
        }
        // Parentheses are refused before from_chars can read a "nan(...)" form.
        if (c == '(' || c == ')') return std::nullopt;
        clean += c;
    }
    std::string_view v = clean;
    bool negative = false;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    // A second sign, as in "+-1", is refused.
    if (v.empty() || v[0] == '+' || v[0] == '-') return std::nullopt;
    std::string lowered(v);
    for (char& c : lowered) c = lower(c);
    double value = 0.0;
    if (lowered == "inf" || lowered == "infinity") {
        value = INFINITY;
    } else if (lowered == "nan") {
        value = NAN;
    } else {
        // An x, n or i here could only begin a hex or inf/nan spelling other than the three
        // accepted above, so it is refused before from_chars sees it.
        if (lowered.find('x') != std::string::npos || lowered.find('n') != std::string::npos ||
            lowered.find('i') != std::string::npos)
            return std::nullopt;
        auto res = std::from_chars(v.data(), v.data() + v.size(), value);
        if (res.ec == std::errc::result_out_of_range) {
            // the runtime gives inf for too large and 0.0 for too small magnitudes
            const auto e = lowered.find('e');
            // from_chars leaves value untouched on out_of_range. A negative exponent, as in
            // "1e-400", gives 0.0, and anything else, as in "1e400", gives infinity.
            const bool tiny = e != std::string::npos && lowered.size() > e + 1 && lowered[e + 1] == '-';
            value = tiny ? 0.0 : INFINITY;
        } else if (res.ec != std::errc() || res.ptr != v.data() + v.size()) {
            return std::nullopt;
        }
    }
    // The sign is applied last, so "-inf" gives negative infinity and "-0.5" gives -0.5.
    return negative ? -value : value;
}

std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // An empty input gives no lines, and a final "\n" adds no empty line after it. "a\n\nb" gives
    // "a", "", "b".
    while (start < s.size()) {
        std::size_t pos = s.find('\n', start);
        if (pos == std::string_view::npos) {
            out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
    return out;
}

}  // namespace vyr::engine::bytes
