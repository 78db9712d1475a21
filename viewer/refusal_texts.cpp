#include "viewer/refusal_texts.h"

#include "net/opening_records.h"

namespace vorlyn {

RefusalTexts DescribeRefusal(std::uint8_t reason, bool joining, RefusedPassword password) {
    switch (reason) {
        case kReasonDeclined:
            if (joining) return {L"[!] The meeting host did not let you in.", "The meeting host did not let you in."};
            return {L"[!] The person at the remote PC declined the connection.",
                    "The person at the remote PC declined the connection."};
        case kReasonWrongPassword:
            switch (password) {
                case RefusedPassword::Saved:
                    return {L"[!] The saved password for that PC no longer works and was forgotten. Connect again "
                            L"to type the new one.",
                            "The saved password no longer works - connect again to type the new one."};
                case RefusedPassword::RestartPass:
                    return {L"[!] The one-time restart pass has already been used on that PC. Connect again to sign "
                            L"in with its password.",
                            "The restart pass was already used - connect again to enter the password."};
                case RefusedPassword::CarriedOver:
                    return {L"[!] The password from the last session is no longer accepted. Connect again to enter "
                            L"it.",
                            "The previous password is no longer accepted - connect again to enter it."};
                case RefusedPassword::Other:
                    break;
            }
            return {L"[!] Wrong password for that PC.", "Wrong password for that PC."};
        case kReasonTooManyAttempts:
            return {L"[!] Too many wrong passwords - that PC has locked out attempts. Try again shortly.",
                    "Too many wrong passwords - try again shortly."};
        case kReasonNoAnswer:
            if (joining) return {L"[!] The meeting host did not answer.", "The meeting host did not answer."};
            return {L"[!] Nobody at that PC answered the request.", "Nobody at that PC answered the request."};
        case kReasonNoMeeting:
            return {L"[!] This meeting has ended or is not open yet.", "This meeting has ended or is not open yet."};
        case kReasonBannedFromMeeting:
            return {L"[!] The host has removed you from this meeting.", "The host has removed you from this meeting."};
        case kReasonCallBusy:
            return {L"[!] The remote PC refused the connection.", "This person is already in a call or meeting."};
        case kReasonCallUnavailable:
            return {L"[!] The remote PC refused the connection.", "This call is no longer available."};
        case kReasonNoScreenRecording:
            return {
                L"[!] The remote computer needs Screen Recording permission. Grant it and restart that app, then "
                L"reconnect.",
                "The remote computer needs Screen Recording permission and an app restart."};
        default:
            return {L"[!] The remote PC refused the connection.", "They declined the connection."};
    }
}

}  // namespace vorlyn
