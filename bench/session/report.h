#pragma once

// The table the benchmark prints: one row per measure, a column per product.

#include <optional>
#include <string>
#include <vector>

#include "bench/session/workloads.h"

namespace vorlyn::sessionbench {

// One product's results; a product that did not run leaves its column empty.
// One product's results; a workload that was not run has none.
struct ProductResults {
    std::optional<WorkloadResult> typing;
    std::optional<WorkloadResult> square;
    std::optional<WorkloadResult> scroll;
    std::optional<WorkloadResult> motion;
    std::optional<WorkloadResult> still;
};

// The value at quantile `q` (0..1) of `values`, by the nearest rank; none for no values.
std::optional<double> Quantile(std::vector<double> values, double q);

std::string FormatTable(const std::optional<ProductResults>& product, const std::optional<ProductResults>& baseline);

}  // namespace vorlyn::sessionbench
