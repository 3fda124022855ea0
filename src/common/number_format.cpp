#include "common/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ch {
namespace {

// Significant digits and the decimal exponent of the first of them: value = 0.d1d2... * 10^(exp+1).
struct Decimal {
    char digits[24];
    int count = 0;
    int exponent = 0;
};

// The fewest significant digits (1 to 17) that read back as `value`; printf rounds correctly,
// so the first precision that round-trips gives the shortest digits.
Decimal shortestDecimal(double value) {
    char text[40];
    for (int precision = 0; precision <= 16; ++precision) {
        std::snprintf(text, sizeof text, "%.*e", precision, value);
        // strtod reads the same locale's decimal point that snprintf wrote.
        if (precision == 16 || std::strtod(text, nullptr) == value) break;
    }
    Decimal d;
    const char* p = text;
    while (*p && *p != 'e') {
        if (*p >= '0' && *p <= '9') d.digits[d.count++] = *p;
        ++p;
    }
    d.exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    // "%.16e" may end in zeros that are not significant.
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
    return d;
}

std::string fixedForm(const Decimal& d) {
    std::string s;
    if (d.exponent < 0) {
        s = "0.";
        s.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        s.append(d.digits, static_cast<std::size_t>(d.count));
    } else if (d.exponent + 1 >= d.count) {
        s.append(d.digits, static_cast<std::size_t>(d.count));
        s.append(static_cast<std::size_t>(d.exponent + 1 - d.count), '0');
    } else {
        s.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
        s += '.';
        s.append(d.digits + d.exponent + 1, static_cast<std::size_t>(d.count - d.exponent - 1));
    }
    return s;
}

std::string scientificForm(const Decimal& d) {
    std::string s(1, d.digits[0]);
    if (d.count > 1) {
        s += '.';
        s.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
    }
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "e%c%02d", d.exponent < 0 ? '-' : '+',
                  std::abs(d.exponent));
    return s + exponent;
}

}  // namespace

void appendShortestDouble(std::string& out, double value) {
    if (std::signbit(value)) out += '-';
    value = std::fabs(value);
    if (value == 0) {
        out += '0';
        return;
    }
    const Decimal d = shortestDecimal(value);
    const std::string fixed = fixedForm(d);
    const std::string scientific = scientificForm(d);
    if (scientific.size() < fixed.size()) {
        out += scientific;
    } else if (d.exponent + 1 > d.count) {
        // A whole number with more digits than it needs: like to_chars, all of its exact
        // digits rather than zeros (the same length).
        char digits[320];
        std::snprintf(digits, sizeof digits, "%.0f", value);
        out += digits;
    } else {
        out += fixed;
    }
}

}  // namespace ch
