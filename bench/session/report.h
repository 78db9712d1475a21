#pragma once

// The table the benchmark prints: one row per measure, a column per product.

#include <optional>
#include <string>
#include <vector>

#include "bench/session/workloads.h"

namespace vorlyn::sessionbench {

// One product's results; a product that did not run leaves its column empty.
struct ProductResults {
    WorkloadResult typing;
    WorkloadResult square;
    WorkloadResult scroll;
    WorkloadResult motion;
    WorkloadResult still;
};

// The value at quantile `q` (0..1) of `values`, by the nearest rank; none for no values.
std::optional<double> Quantile(std::vector<double> values, double q);

std::string FormatTable(const std::optional<ProductResults>& product, const std::optional<ProductResults>& baseline);

}  // namespace vorlyn::sessionbench
