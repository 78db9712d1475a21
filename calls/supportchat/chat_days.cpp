/*
 * Turns message times into day labels and puts a divider wherever the label changes along a list
 * of lines. Times become local calendar dates, which are compared with today and the day before
 * it. The overloads without a time read the clock once and pass it on, so a whole list is labelled
 * against the same today.
 */
#include "calls/supportchat/chat_days.h"

#include <time.h>

#include <array>
#include <chrono>
#include <string_view>

namespace vorlyn::supportchat {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November",
                                                      "December"};

struct Date {
    int year = 0;
    int month = 0;  // 0 to 11
    int day = 0;    // 1 to 31
    bool operator==(const Date&) const = default;
};

Date LocalDate(std::uint64_t ms) {
    const auto seconds = static_cast<time_t>(ms / 1000);
    struct tm local{};
    // A time that cannot be converted gives the zero date, whose month 0 is still a valid index
    // into kMonths.
    if (::localtime_r(&seconds, &local) == nullptr) return {};
    return {local.tm_year + 1900, local.tm_mon, local.tm_mday};
}

// The calendar day before `date`; noon keeps a day's clock change from moving the result.
Date DayBefore(const Date& date) {
    struct tm noon{};
    noon.tm_year = date.year - 1900;
    noon.tm_mon = date.month;
    // On the 1st this is day 0, which mktime normalises: 1 March 2024 becomes 29 February, and 1
    // January becomes 31 December of the year before.
    noon.tm_mday = date.day - 1;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    if (::mktime(&noon) == static_cast<time_t>(-1)) return {};
    return {noon.tm_year + 1900, noon.tm_mon, noon.tm_mday};
}

std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

std::string DayLabel(std::uint64_t ms, std::uint64_t nowMs) {
    const Date date = LocalDate(ms);
    const Date today = LocalDate(nowMs);
    if (date == today) return "Today";
    if (date == DayBefore(today)) return "Yesterday";
    std::string label = std::to_string(date.day) + " " + std::string(kMonths[static_cast<std::size_t>(date.month)]);
    if (date.year != today.year) label += " " + std::to_string(date.year);
    return label;
}

std::string DayLabel(std::uint64_t ms) { return DayLabel(ms, NowMs()); }

std::vector<Line> WithDayDividers(std::span<const Line> lines, std::uint64_t nowMs) {
    std::vector<Line> out;
    out.reserve(lines.size());
    std::string previous;
    for (const Line& line : lines) {
        std::string label = DayLabel(line.id, nowMs);
        // Only the preceding label is compared, so a day that comes back later in unordered lines
        // gets a second divider.
        if (label != previous) {
            out.push_back(
                Line{.outgoing = 0, .sender = {}, .text = label, .id = line.id, .state = kStateNone, .divider = 1});
            previous = std::move(label);
        }
        out.push_back(line);
    }
    return out;
}

std::vector<Line> WithDayDividers(std::span<const Line> lines) { return WithDayDividers(lines, NowMs()); }

}  // namespace vorlyn::supportchat
