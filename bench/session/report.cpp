/*
 * Turns the results of the two products into one Markdown table. Each row pairs a label with a
 * pointer to one workload's result and a function that formats it, and FormatTable applies the
 * same row to both products, so their cells are always built alike. The text helpers above it each
 * produce one kind of cell, and latencies go through Quantile first.
 */
#include "bench/session/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace vorlyn::sessionbench {

namespace {

// Formats with one or two numbers; a format with a single conversion ignores `b`. Text beyond 63
// characters is cut off.
std::string Format(const char* format, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

std::string LatencyText(const WorkloadResult& r) {
    const auto median = Quantile(r.latencyMs, 0.5);
    const auto p95 = Quantile(r.latencyMs, 0.95);
    // Both quantiles come from the same list, so p95 exists whenever the median does and can be
    // dereferenced below.
    if (!median) return "none seen";
    std::string text = Format("%.1f / %.1f", *median, *p95);
    // The missed count appears only when the result has no frame rate.
    if (r.framesPerSecond == 0 && r.missed > 0) text += " (" + std::to_string(r.missed) + " missed)";
    return text;
}

std::string CpuText(const WorkloadResult& r) {
    return Format("%.0f %% / %.0f %%", r.costs.hostCpuPercent, r.costs.viewerCpuPercent);
}

// Units are decimal: 1500000 bytes per second prints as 1.50 MB/s, 1500 as 1.5 kB/s.
std::string BytesText(const WorkloadResult& r) {
    const double bytes = r.costs.bytesPerSecond;
    if (bytes >= 1e6) return Format("%.2f MB/s", bytes / 1e6);
    if (bytes >= 1e3) return Format("%.1f kB/s", bytes / 1e3);
    return Format("%.0f B/s", bytes);
}

std::string SettledText(const std::optional<Settled>& s) {
    if (!s) return "-";
    // From 99 dB up the picture is reported as equal, and that format leaves the PSNR argument
    // unused. Below that, 0.5 percent at 40 dB prints as "0.50 % (40.0 dB)".
    return Format(s->psnr >= 99 ? "%.2f %% (equal)" : "%.2f %% (%.1f dB)", s->differingPercent, s->psnr);
}

struct Row {
    std::string measure;
    // A member pointer rather than a result, so one row can read the same workload from either
    // product.
    std::optional<WorkloadResult> ProductResults::*workload;
    std::function<std::string(const WorkloadResult&)> value;
};

}  // namespace

// Nearest-rank quantile, which returns a measured value and never interpolates. `values` is a
// copy, so sorting leaves the caller's order alone.
std::optional<double> Quantile(std::vector<double> values, double q) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * double(values.size())));
    // With 10 values the median has rank 5, index 4, and q = 0.95 gives 9.5, rounded up to rank
    // 10, index 9. The lower clamp keeps q = 0 from making the index wrap below zero.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::string FormatTable(const std::optional<ProductResults>& product, const std::optional<ProductResults>& baseline) {
    // The table prints rows in this order.
    const std::vector<Row> rows = {
        {"typing 20 chars/s: key to viewer screen, median / p95 ms", &ProductResults::typing, [](auto& r) { return LatencyText(r); }},
        {"typing: CPU host / viewer (% of a core)", &ProductResults::typing, [](auto& r) { return CpuText(r); }},
        {"typing: host to viewer", &ProductResults::typing, [](auto& r) { return BytesText(r); }},
        {"64x64 square, 2 changes/s: median / p95 ms", &ProductResults::square, [](auto& r) { return LatencyText(r); }},
        {"square: CPU host / viewer", &ProductResults::square, [](auto& r) { return CpuText(r); }},
        {"square: host to viewer", &ProductResults::square, [](auto& r) { return BytesText(r); }},
        {"scrolling 40 px/frame at 30 fps: viewer frames/s", &ProductResults::scroll, [](auto& r) { return Format("%.1f", r.framesPerSecond); }},
        {"scrolling: frame latency median / p95 ms", &ProductResults::scroll, [](auto& r) { return LatencyText(r); }},
        {"scrolling: CPU host / viewer", &ProductResults::scroll, [](auto& r) { return CpuText(r); }},
        {"scrolling: host to viewer", &ProductResults::scroll, [](auto& r) { return BytesText(r); }},
        {"scrolling stopped: pixels differing after 1 s (PSNR)", &ProductResults::scroll, [](auto& r) { return SettledText(r.after1s); }},
        {"scrolling stopped: pixels differing after 5 s (PSNR)", &ProductResults::scroll, [](auto& r) { return SettledText(r.after5s); }},
        {"full-screen motion at 30 fps: viewer frames/s", &ProductResults::motion, [](auto& r) { return Format("%.1f", r.framesPerSecond); }},
        {"motion: frame latency median / p95 ms", &ProductResults::motion, [](auto& r) { return LatencyText(r); }},
        {"motion: CPU host / viewer", &ProductResults::motion, [](auto& r) { return CpuText(r); }},
        {"motion: host to viewer", &ProductResults::motion, [](auto& r) { return BytesText(r); }},
        {"motion stopped: pixels differing after 1 s (PSNR)", &ProductResults::motion, [](auto& r) { return SettledText(r.after1s); }},
        {"motion stopped: pixels differing after 5 s (PSNR)", &ProductResults::motion, [](auto& r) { return SettledText(r.after5s); }},
        {"still screen: CPU host / viewer", &ProductResults::still, [](auto& r) { return CpuText(r); }},
        {"still screen: host to viewer", &ProductResults::still, [](auto& r) { return BytesText(r); }},
    };
    std::string table = "| workload | this product | TigerVNC |\n|---|---|---|\n";
    for (const Row& row : rows) {
        const auto cell = [&row](const std::optional<ProductResults>& results) {
            // A dash stands both for a product without results and for a workload without a
            // result, so the column stays in place either way.
            return results && (*results).*row.workload ? row.value(*((*results).*row.workload)) : std::string("-");
        };
        table += "| " + row.measure + " | " + cell(product) + " | " + cell(baseline) + " |\n";
    }
    return table;
}

}  // namespace vorlyn::sessionbench
