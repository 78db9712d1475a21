/*
 * Supplies the wording of the Company pane as plain functions of the data passed in: the message
 * for a status, the cells of both tables, the footer and the counts. Nothing is stored between
 * calls, so the view can ask again on each repaint.
 */
#include "directory/pane/pane_texts.h"

#include "app/prompt/group_id.h"

namespace vorlyn::company {

// A decoded workspace has no case here and would get the default text; the view asks only when the
// status is something else.
StatusMessage MessageForStatus(std::int32_t status) {
    switch (status) {
        case kNothingFetched:
            return {"Your company, in one place",
                    "Sign in with your VorlYn-Remote account to see your customers, computers and team."};
        case kFirstFetch: return {"Loading your company", "Loading your company\xE2\x80\xA6"};
        case kNoCompany:
            return {"No company assigned yet", "Ask your company administrator to add your account to their team."};
        case kTechnicianRefused:
            return {"Company access is unavailable", "Your account does not have permission to view this company."};
        case kSignInRejected:
            return {"Please sign in again", "Your sign-in has expired or was revoked. Sign out and sign in again."};
        case kDirectoryUnavailable:
            return {"Company directory is not available yet", "The company service is currently unavailable."};
        case kFetchFailed:
            return {"Could not refresh your company",
                    "Cannot reach the company service. Check your connection and refresh."};
        case kInvalidWorkspace:
            return {"Company information could not be loaded",
                    "The company response could not be verified. Refresh or contact your administrator."};
        default: return {"Company", "Sign in with the email code used by your VorlYn-Remote account."};
    }
}

// The column numbers must follow the order of kComputerColumns, since the view draws header and
// cell by the same index. An unknown column gives an empty text.
std::string ComputerCell(const Directory& directory, const Device& device, std::size_t column) {
    switch (column) {
        case 0: return device.name;
        case 1:
            // A device whose customer is not in the directory gets an empty cell.
            for (const Customer& customer : directory.customers) {
                if (customer.id == device.customerId) return customer.name;
            }
            return {};
        case 2: return ui::GroupId(device.remoteId);
        case 3: return device.status;
        case 4: return device.platform;
        case 5: return device.version;
        case 6: return device.lastSeenAt.empty() ? std::string("Not reported") : device.lastSeenAt;
        default: return {};
    }
}

std::string TechnicianCell(const Technician& technician, std::size_t column) {
    switch (column) {
        case 0: return technician.name;
        case 1: return technician.email;
        case 2: return technician.role;
        case 3: return technician.status;
        default: return {};
    }
}

// The first matching reason wins: a computer that is offline and also without access shows the
// access text. Every result is a literal, so the returned view stays valid.
std::string_view FooterText(bool refreshing, const Device* selected, std::string_view ownId) {
    if (refreshing) return "Refreshing company information\xE2\x80\xA6";
    if (selected != nullptr) {
        if (!selected->canConnect) return "Your company has not granted access to this computer.";
        // Compares the plain ids, not the grouped form shown in the table.
        if (selected->status == "online" && selected->remoteId == ownId) {
            return "This is the computer you are currently using.";
        }
        // Anything but exactly "online" counts here, an empty status included.
        if (selected->status != "online") return "This computer is offline or its online status is unknown.";
    }
    return "Remote password or approval is required to connect.";
}

// Counts the whole directory, whatever the filter or search leaves in the table: 3 customers and
// 12 devices give "3 customers   /   12 computers".
std::string SummaryText(const Directory& directory) {
    return std::to_string(directory.customers.size()) + " customers   /   " +
           std::to_string(directory.devices.size()) + " computers";
}

}  // namespace vorlyn::company
