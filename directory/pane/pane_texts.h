#pragma once

// The Company pane's fixed texts: the message of each workspace status, the table's columns and cells, and the
// footer that says why a selected computer can or cannot be dialled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "directory/company/directory_records.h"

namespace vorlyn::company {

struct StatusMessage {
    std::string_view heading;
    std::string_view body;
};

// What the pane shows in place of the workspace for a status other than kDecoded.
StatusMessage MessageForStatus(std::int32_t status);

struct Column {
    std::string_view identifier;
    std::string_view header;
    double width = 0;
};

inline constexpr double kMinColumnWidth = 75;
inline constexpr std::array<Column, 7> kComputerColumns = {{
    {"name", "Computer", 210},
    {"customer", "Customer", 180},
    {"id", "VorlYn-Remote ID", 165},
    {"status", "Status", 95},
    {"platform", "System", 110},
    {"version", "Version", 90},
    {"lastSeen", "Last seen (UTC)", 180},
}};
inline constexpr std::array<Column, 4> kTechnicianColumns = {{
    {"name", "Technician", 190},
    {"email", "Email", 260},
    {"role", "Role", 130},
    {"status", "Status", 100},
}};

// The text of a computer's cell in the column at `column` of kComputerColumns.
std::string ComputerCell(const Directory& directory, const Device& device, std::size_t column);
// The text of a technician's cell in the column at `column` of kTechnicianColumns.
std::string TechnicianCell(const Technician& technician, std::size_t column);

// The footer under the table for a selected computer (null: none selected), or while refreshing.
std::string_view FooterText(bool refreshing, const Device* selected, std::string_view ownId);

// "N customers   /   M computers".
std::string SummaryText(const Directory& directory);

}  // namespace vorlyn::company
