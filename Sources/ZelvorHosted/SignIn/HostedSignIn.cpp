/*
 * Gives each sign-in status the text spelled like its enumerator; a value outside the three reads
 * as "signedOut".
 */
#include "ZelvorHosted/SignIn/HostedSignIn.hpp"

namespace zelvor {

std::string_view name(HostedSignInStatus status) {
    switch (status) {
    case HostedSignInStatus::signedOut:
        return "signedOut";
    case HostedSignInStatus::pending:
        return "pending";
    case HostedSignInStatus::approved:
        return "approved";
    }
    return "signedOut";
}

} // namespace zelvor
