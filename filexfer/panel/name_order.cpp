/*
 * Compares two names in one pass, taking a run of digits on both sides as one number and other
 * characters one by one in lower case. The first real difference decides; leading zeros count only
 * when there is none.
 */
#include "filexfer/panel/name_order.h"

#include <cwctype>

namespace vorlyn::files {

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

std::size_t DigitRunEnd(std::wstring_view text, std::size_t from) {
    while (from < text.size() && IsDigit(text[from])) ++from;
    return from;
}

}  // namespace

int CompareNames(std::wstring_view a, std::wstring_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    int zeros = 0;  // the first difference in leading zeros, for equal names otherwise
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const std::size_t endA = DigitRunEnd(a, i);
            const std::size_t endB = DigitRunEnd(b, j);
            std::size_t startA = i;
            std::size_t startB = j;
            while (startA + 1 < endA && a[startA] == L'0') ++startA;
            while (startB + 1 < endB && b[startB] == L'0') ++startB;
            // Without leading zeros a longer run is a bigger number; runs of one length compare digit by digit.
            const std::wstring_view numberA = a.substr(startA, endA - startA);
            const std::wstring_view numberB = b.substr(startB, endB - startB);
            // "file2" against "file10" has runs of 1 and 2 digits, so "file2" goes first without
            // any conversion that could overflow.
            if (numberA.size() != numberB.size()) return numberA.size() < numberB.size() ? -1 : 1;
            if (const int c = numberA.compare(numberB); c != 0) return c < 0 ? -1 : 1;
            // Only remembered, as later text weighs more: "a01b2" goes before "a1b3", yet "a01"
            // after "a1".
            if (zeros == 0 && endA - i != endB - j) zeros = endA - i < endB - j ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        const auto lowerA = std::towlower(static_cast<std::wint_t>(a[i]));
        const auto lowerB = std::towlower(static_cast<std::wint_t>(b[j]));
        if (lowerA != lowerB) return lowerA < lowerB ? -1 : 1;
        ++i;
        ++j;
    }
    // The name that ends first is a prefix of the other and goes first.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return zeros;
}

}  // namespace vorlyn::files
